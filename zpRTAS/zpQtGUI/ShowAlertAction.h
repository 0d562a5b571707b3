#pragma once
// An action that shows a warning message box with its caption and text:
// without parent, non-modal, on top of other windows, its top-left corner
// 150 pixels left of and 50 pixels above the centre of its screen. The box
// deletes itself when closed, so it may outlive the action.

#include <QPoint>
#include <QRect>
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

    // Where the box's top-left corner goes on a screen of that geometry.
    static QPoint boxPosition(const QRect& screen);

public slots:
    // Emits triggerStart, shows the box, emits triggerEnd; true.
    bool trigger() override;

private:
    QString caption_;
    QString text_;
};
