// Where and how the alert box stands: position on its screen, window flags,
// and that it deletes itself when closed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include "zpRTAS/zpQtGUI/ShowAlertAction.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// Creates the application once on the offscreen platform, unless a platform is already chosen.
// argc and argv are static because QApplication requires them to stay valid for its lifetime.
void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "Example";
    static char* argv[] = {name, nullptr};
    new zpApplication(argc, argv);
}

// First visible message box among the top-level widgets, or null if there is none.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

} // namespace

TEST(ShowAlertPlacement, CornerIsOffsetFromTheInclusiveCentre) {
    struct Case {
        QRect screen;
        QPoint corner;
    };
    // The expected corner is QRect::center minus (150, 50). That centre is (left+right)/2 with
    // right = left+width-1 and integer division toward zero. For 800 wide this gives 799/2 = 399;
    // for the screen at -1280 it gives (-1280 + -1)/2 = -640. A screen smaller than the box gives
    // a negative corner, for example (-100, -30).
    for (const Case& k : {Case{QRect(0, 0, 800, 600), QPoint(399 - 150, 299 - 50)},
                          Case{QRect(0, 0, 1920, 1080), QPoint(959 - 150, 539 - 50)},
                          Case{QRect(-1280, 0, 1280, 1024), QPoint(-640 - 150, 511 - 50)},
                          Case{QRect(0, 0, 101, 41), QPoint(50 - 150, 20 - 50)}}) {
        // The screen width is printed to show which case failed.
        EXPECT_EQ(ShowAlertAction::boxPosition(k.screen), k.corner) << k.screen.width();
    }
}

TEST(ShowAlertPlacement, TheBoxStaysOnTopWithoutParentAndGoesWhenClosed) {
    ensureApplication();
    // The guarded pointer becomes null when the box is deleted. This lets the test see the box
    // outlive the action and then go once it is closed.
    QPointer<QMessageBox> box;
    {
        ShowAlertAction action(QStringLiteral("incompatible settings"), QStringLiteral("text"));
        EXPECT_TRUE(action.trigger());
        box = shownBox();
    }
    ASSERT_FALSE(box.isNull());  // outlives the action
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->pos(), ShowAlertAction::boxPosition(box->screen()->geometry()));
    box->close();
    // With WA_DeleteOnClose, closing queues a deferred delete. Sending the posted DeferredDelete
    // events runs it without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}
