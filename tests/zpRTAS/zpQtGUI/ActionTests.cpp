// The toolkit basics the shell uses: the application object on whatever
// platform the process has, and the alert action.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <string>
#include <vector>

#include "zpRTAS/zpQtGUI/ShowAlertAction.h"
#include "zpRTAS/zpQtGUI/zpApplication.h"

namespace {

// Reuses the running application when it is already a zpApplication, so only the first call in the
// process creates one. The offscreen platform is set only when QT_QPA_PLATFORM is empty, which
// lets the tests run without a display while still honouring a platform chosen from outside. argc
// and argv are static because a Qt application keeps referring to them for as long as it lives.
zpApplication* application() {
    if (auto* app = qobject_cast<zpApplication*>(QApplication::instance())) return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "Example";
    static char* argv[] = {name, nullptr};
    return new zpApplication(argc, argv);
}

// Returns 1 only for the code 'ICKD' and 0 for any other code, ignoring every other argument, so a
// result of 1 proves the stored function is the one being called.
intptr_t answerOne(int32_t code, intptr_t, intptr_t, void*, float) { return code == 'ICKD' ? 1 : 0; }

} // namespace

TEST(zpApplicationTest, StoresTheApplicationValueAndTheHostMouseQuery) {
    zpApplication* app = application();
    app->setApplicationValue(42);
    EXPECT_EQ(app->applicationValue(), 42);
    zpApplication::setHostMouseQuery(answerOne);
    ASSERT_NE(zpApplication::hostMouseQuery(), nullptr);
    EXPECT_EQ(zpApplication::hostMouseQuery()('ICKD', 0, 0, nullptr, 0.0f), 1);
    // The query is static, so it is reset here to keep this function from staying installed for
    // later tests.
    zpApplication::setHostMouseQuery(nullptr);
}

TEST(ShowAlertActionTest, ShowsANonModalWarningBetweenTriggerStartAndEnd) {
    application();
    ShowAlertAction action(QStringLiteral("caption"), QStringLiteral("some text"));
    std::vector<std::string> events;
    // Both signals are recorded in order. The end handler also inspects the visible message boxes,
    // so the alert has to be open by the time triggerEnd is emitted.
    QObject::connect(&action, &Action::triggerStart, [&] { events.push_back("start"); });
    QObject::connect(&action, &Action::triggerEnd, [&] {
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++shown;
                EXPECT_EQ(box->windowTitle(), QStringLiteral("caption"));
                EXPECT_EQ(box->text(), QStringLiteral("some text"));
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_FALSE(box->isModal());
                box->close();  // deletes itself
            }
        events.push_back("end, boxes shown: " + std::to_string(shown));
    });
    // trigger must emit both signals before it returns, and exactly one visible, non-modal warning
    // must exist at the end signal; otherwise the events vector differs.
    EXPECT_TRUE(action.trigger());
    EXPECT_EQ(events, (std::vector<std::string>{"start", "end, boxes shown: 1"}));
}
