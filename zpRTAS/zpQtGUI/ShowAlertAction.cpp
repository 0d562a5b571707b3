#include "zpRTAS/zpQtGUI/ShowAlertAction.h"

#include <QMessageBox>
#include <QScreen>

ShowAlertAction::ShowAlertAction(const QString& caption, const QString& text, QObject* parent)
    : Action(parent), caption_(caption), text_(text) {}

ShowAlertAction::~ShowAlertAction() = default;

QPoint ShowAlertAction::boxPosition(const QRect& screen) {
    // Right and bottom are inclusive; the halves truncate toward zero.
    return QPoint((screen.left() + screen.right()) / 2 - 150, (screen.top() + screen.bottom()) / 2 - 50);
}

bool ShowAlertAction::trigger() {
    emit triggerStart();
    // The box outlives this action: it deletes itself when the user closes it.
    auto* box = new QMessageBox(QMessageBox::Warning, caption_, text_, QMessageBox::NoButton, nullptr,
                                Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (QScreen* screen = box->screen()) box->move(boxPosition(screen->geometry()));
    box->setModal(false);
    box->show();
    emit triggerEnd();
    return true;
}
