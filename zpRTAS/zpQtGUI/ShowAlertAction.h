#pragma once
// An action that shows a warning message box (non-modal) with its caption
// and text near the centre of the active window.

#include <QString>

#include "zpRTAS/zpQtGUI/Action.h"

class QMessageBox;

class ShowAlertAction : public Action {
    Q_OBJECT
public:
    ShowAlertAction(const QString& caption, const QString& text, QObject* parent = nullptr);
    ~ShowAlertAction() override;

    const QString& caption() const { return caption_; }
    const QString& text() const { return text_; }

public slots:
    // Emits triggerStart, shows the box, emits triggerEnd; true.
    bool trigger() override;

private:
    QString caption_;
    QString text_;
};
