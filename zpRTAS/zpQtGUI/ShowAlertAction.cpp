#include "zpRTAS/zpQtGUI/ShowAlertAction.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

ShowAlertAction::ShowAlertAction(const QString& caption, const QString& text, QObject* parent)
    : Action(parent), caption_(caption), text_(text) {}

ShowAlertAction::~ShowAlertAction() = default;

bool ShowAlertAction::trigger() {
    emit triggerStart();
    QWidget* active = QApplication::activeWindow();
    // The box outlives this action: it deletes itself when the user closes it.
    auto* box = new QMessageBox(QMessageBox::Warning, caption_, text_, QMessageBox::Ok, active);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->adjustSize();
    if (active) {
        const QPoint centre = active->mapToGlobal(active->rect().center());
        box->move(centre - box->rect().center());
    }
    box->show();
    emit triggerEnd();
    return true;
}
