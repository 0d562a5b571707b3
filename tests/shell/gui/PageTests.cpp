// The shell controller's pages and page actions, its built-in actions and
// the editor's state block, with small pages registered in the page factory.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtEndian>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/ruxTypes.h"
#include "framework/zpDSP.h"
#include "shell/gui/BlurThread.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/Page.h"
#include "shell/gui/PageActions.h"
#include "shell/ruxBqx.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"

namespace {

// What the test pages and actions report, in order.
std::vector<std::string>& events() {
    // A function-local static shared by every test in this file; Pages::SetUp clears it so each
    // test sees only its own events.
    static std::vector<std::string> log;
    return log;
}
void note(const std::string& e) { events().push_back(e); }

// Keeps a text across switches: saveState writes `kept`, restoreState reads
// it back.
class NotePage : public Page {
public:
    explicit NotePage(QWidget* parent) : Page(parent) { ++made; }
    // The bytes written here are what pageBytes builds, so tests can compare cached page states
    // byte for byte.
    bool saveState(QDataStream& out) override {
        out << kept;
        note("save " + kept.toStdString());
        return true;
    }
    // The note places the restore in the event log, where tests expect it between "leave" and
    // "enter".
    bool restoreState(QDataStream& in) override {
        in >> kept;
        note("restore " + kept.toStdString());
        return true;
    }
    QString kept;
    static int made;
};
int NotePage::made = 0;

// Records what the controller hands a full-screen page: itself through setController, the sharp
// snapshot and the blurred copy.
class BackdropPage : public FullScreenPage, public SetControllerInterface {
    Q_OBJECT
public:
    explicit BackdropPage(QWidget* parent) : FullScreenPage(parent) {}
    void setController(CCorvexSuiteController* c) override { controller = c; }
public slots:
    void setBackground(QImage px) override { blurred = px; }
    void setUnalteredBackground(QImage px) override {
        sharp = px;
        // hadSharp tells "never called" apart from "called with a null image", which is what a
        // first page gets when nothing was open before it.
        hadSharp = true;
    }

public:
    QImage sharp, blurred;
    bool hadSharp = false;
    CCorvexSuiteController* controller = nullptr;
};

// Logs both its restore and the root it receives, so DspPagesGetTheRootAfterTheirCachedState can
// check that the root comes after the restore and after "enter".
class DspPage : public PageWithRootDSP {
public:
    explicit DspPage(QWidget* parent) : PageWithRootDSP(parent) {}
    void setRootDSP(ruxPlugin::IDSPInterface* root) override {
        this->root = root;
        note("root");
    }
    bool restoreState(QDataStream&) override {
        note("restore dsp page");
        return true;
    }
    ruxPlugin::IDSPInterface* root = nullptr;
};

// Factory functions, called with the parent the controller passes to the factory.
Page* makeNote(QWidget* p) { return new NotePage(p); }
Page* makeBackdrop(QWidget* p) { return new BackdropPage(p); }
Page* makeDsp(QWidget* p) { return new DspPage(p); }

// Registered during static initialisation, before any test runs; PgNote and PgOther share
// makeNote, so each name gets its own NotePage and its own cache entry.
const rux::ClassRegistrar<PageFactory> kNotes("PgNote", makeNote);
const rux::ClassRegistrar<PageFactory> kOther("PgOther", makeNote);
const rux::ClassRegistrar<PageFactory> kBackdrop("PgBackdrop", makeBackdrop);
const rux::ClassRegistrar<PageFactory> kDsp("PgDsp", makeDsp);

// Counts its triggers.
class CountingAction : public Action {
public:
    bool trigger() override {
        ++count;
        note("trigger " + getName().toStdString());
        return true;
    }
    int count = 0;
};

// Every helper here uses the Qt_4_3 stream version, so saved blocks and hand-built ones serialise
// strings and arrays the same way; EXPECT is used because a fatal assertion cannot stop a function
// that returns a value.
QByteArray saved(CCorvexSuiteController& c) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_3);
    EXPECT_TRUE(c.saveState(out));
    return bytes;
}

// isPreset is passed straight to restoreState; it defaults to false.
bool restore(CCorvexSuiteController& c, const QByteArray& bytes, bool isPreset = false) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_3);
    return c.restoreState(in, isPreset);
}

// A state block written field by field.
QByteArray block(const QString& last, quint32 count, const QList<QPair<QString, QByteArray>>& entries) {
    // Writes the layout SavedStateRoundTrips reads back: action name, a quint32 count, then name
    // and state pairs. count is not checked against entries, so malformed blocks can be built on
    // purpose.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_3);
    out << last << count;
    for (const auto& [name, state] : entries) out << name << state;
    return bytes;
}

QByteArray pageBytes(const QString& kept) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_3);
    out << kept;
    return bytes;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        // Each controller gets two page actions it owns; the lambdas log "leave" before a page is
        // destroyed and "enter" after a switch, which the tests read next to the pages' own save
        // and restore notes.
        shelltest::ensureApplication();
        events().clear();
        area.resize(200, 120);
        c = std::make_unique<CCorvexSuiteController>(nullptr, nullptr, nullptr, nullptr, false);
        c->setPageParent(&area);
        c->addAction("NoteAction", new CreatePageAction(c.get(), "PgNote"));
        c->addAction("OtherAction", new CreatePageAction(c.get(), "PgOther"));
        QObject::connect(c.get(), &CCorvexSuiteController::pageAboutToBeDestroyed, [] { note("leave"); });
        QObject::connect(c.get(), &CCorvexSuiteController::pageCreated, [] { note("enter"); });
    }
    void TearDown() override {
        // The controller goes first, then blur workers started by full-screen pages are waited for
        // and posted events, deferred deletes included, are delivered, so nothing from this test
        // reaches the next.
        c.reset();
        BlurThread::waitForWorkers();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    NotePage* notePage() const { return dynamic_cast<NotePage*>(c->currentPage()); }

    struct ApplicationFirst {
        // Built before area and c by declaration order, so the application exists before any
        // widget.
        ApplicationFirst() { shelltest::ensureApplication(); }
    } application;
    // The area is never shown; tests check pages with isVisibleTo(&area) instead.
    QWidget area;
    std::unique_ptr<CCorvexSuiteController> c;
};

TEST_F(Pages, ReopeningAPageMakesANewOneThatGetsTheOldOnesState) {
    ASSERT_TRUE(c->triggerAction("NoteAction"));
    QPointer<Page> first = c->currentPage();
    ASSERT_NE(notePage(), nullptr);
    EXPECT_TRUE(first->isVisibleTo(&area));
    EXPECT_EQ(first->parentWidget(), &area);
    notePage()->kept = "hello";
    events().clear();

    // Reopening the same name saves the current page into the cache, destroys it and restores a
    // new page from that state: save, leave, restore, enter. openPage alone leaves lastPageAction
    // as it was.
    Page* second = c->openPage("PgNote");
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, c->currentPage());
    EXPECT_EQ(notePage()->kept, "hello");
    EXPECT_EQ(events(), (std::vector<std::string>{"save hello", "leave", "restore hello", "enter"}));
    EXPECT_EQ(c->lastPageAction(), "NoteAction");
}

TEST_F(Pages, FullScreenPagesGetTheSnapshotAndTheBlurredCopy) {
    auto* first = dynamic_cast<BackdropPage*>(c->openPage("PgBackdrop"));
    ASSERT_NE(first, nullptr);
    // Nothing was open: an empty snapshot.
    EXPECT_TRUE(first->hadSharp);
    EXPECT_TRUE(first->sharp.isNull());
    EXPECT_EQ(first->controller, c.get());
    // A full-screen page covers the whole 200×120 area.
    EXPECT_EQ(first->geometry(), QRect(0, 0, 200, 120));

    auto* second = dynamic_cast<BackdropPage*>(c->openPage("PgBackdrop"));
    ASSERT_NE(second, nullptr);
    // The second page's snapshot shows the first page at the area's size; the blurred copy comes
    // from a BlurThread, so it arrives only once the workers are done and posted events are
    // delivered.
    EXPECT_EQ(second->sharp.size(), QSize(200, 120));
    EXPECT_EQ(second->sharp.format(), QImage::Format_ARGB32_Premultiplied);
    BlurThread::waitForWorkers();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second->blurred.size(), QSize(200, 120));
}

TEST_F(Pages, UnknownNamesAndMissingParents) {
    c->openPage("PgNote");
    QPointer<Page> open = c->currentPage();
    events().clear();
    // An unregistered name closes the page and still takes the name.
    EXPECT_EQ(c->openPage("NoSuchPage"), nullptr);
    EXPECT_TRUE(open.isNull());
    EXPECT_EQ(c->currentPage(), nullptr);
    EXPECT_EQ(c->currentPageName(), "NoSuchPage");
    // The open page still saves (kept is empty) and leaves, and "enter" is emitted although no
    // page was made.
    EXPECT_EQ(events(), (std::vector<std::string>{"save ", "leave", "enter"}));

    // Without a page parent nothing is created, but the switch is announced.
    c->setPageParent(nullptr);
    events().clear();
    EXPECT_EQ(c->openPage("PgNote"), nullptr);
    EXPECT_EQ(c->currentPageName(), "NoSuchPage");
    // Nothing was open, so there is no save or leave, only the announcement.
    EXPECT_EQ(events(), (std::vector<std::string>{"enter"}));

    // An action the controller does not own opens nothing.
    CreatePageAction stray(c.get(), "PgNote");
    c->setPageParent(&area);
    // trigger still returns true although nothing opens and the current name stays.
    EXPECT_TRUE(stray.trigger());
    EXPECT_EQ(c->currentPage(), nullptr);
    EXPECT_EQ(c->currentPageName(), "NoSuchPage");
}

TEST_F(Pages, TheDisplayIsMutedDuringASwitch) {
    MultiPurposeDisplay display(&area);
    c->setDisplay(&display);
    bool enabledDuringSwitch = true;
    QObject::connect(c.get(), &CCorvexSuiteController::pageAboutToBeDestroyed,
                     [&] { enabledDuringSwitch = display.displayEnabled(); });
    c->openPage("PgNote");
    EXPECT_TRUE(display.displayEnabled());
    c->openPage("PgNote");
    EXPECT_FALSE(enabledDuringSwitch);
    // With no page after the switch the display stays disabled.
    c->openPage("");
    EXPECT_FALSE(display.displayEnabled());
}

TEST_F(Pages, DspPagesGetTheRootAfterTheirCachedState) {
    zpDSP root(nullptr, nullptr);
    c->addAction("DspAction", new CreatePageWithDSPAction(c.get(), &root, "PgDsp"));
    c->triggerAction("DspAction");
    c->triggerAction("NoteAction");
    events().clear();
    // Revisiting PgDsp restores its cached state before "enter", and the root is handed over only
    // after that.
    c->triggerAction("DspAction");
    auto* page = dynamic_cast<DspPage*>(c->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->root, &root);
    EXPECT_EQ(events(), (std::vector<std::string>{"save ", "leave", "restore dsp page", "enter", "root"}));
}

TEST_F(Pages, ATogglePageGoesBackToTheActionThatOpenedThePageBefore) {
    auto* toggle = new TogglePageAction(c.get(), "PgOther");
    c->addAction("Setup", toggle);
    int closed = 0;
    QObject::connect(toggle, &TogglePageAction::pageClosed, [&] { ++closed; });

    // With nothing to go back to, the toggle keeps its page open.
    c->triggerAction("Setup");
    EXPECT_EQ(c->currentPageName(), "PgOther");
    c->triggerAction("Setup");
    EXPECT_EQ(c->currentPageName(), "PgOther");
    EXPECT_EQ(closed, 1);

    c->triggerAction("NoteAction");
    // Setup remembers NoteAction as its way back; the next Setup returns there and lastPageAction
    // becomes NoteAction again.
    c->triggerAction("Setup");
    EXPECT_EQ(c->currentPageName(), "PgOther");
    EXPECT_EQ(c->lastPageAction(), "Setup");
    EXPECT_EQ(toggle->getReturnAction(), "NoteAction");
    c->triggerAction("Setup");
    EXPECT_EQ(c->currentPageName(), "PgNote");
    EXPECT_EQ(c->lastPageAction(), "NoteAction");
    EXPECT_EQ(closed, 2);

    // Opened while its own name is the last page action (a page opened
    // directly in between), the toggle keeps its way back instead of
    // returning to itself forever.
    c->triggerAction("Setup");
    c->openPage("PgNote");
    c->triggerAction("Setup");
    EXPECT_EQ(toggle->getReturnAction(), "NoteAction");
    c->triggerAction("Setup");
    EXPECT_EQ(c->currentPageName(), "PgNote");
}

TEST_F(Pages, EveryActionSignalsStartFirstAndEndLast) {
    c->addAction("Toggle", new TogglePageAction(c.get(), "PgOther"));
    zpDSP root(nullptr, nullptr);
    c->addAction("Dsp", new CreatePageWithDSPAction(c.get(), &root, "PgDsp"));
    c->setDefaultPageAction("NoteAction");
    // Covers the three built-in actions and each page action kind; the default page action is
    // NoteAction, so ShowDefaultPage opens a page too.
    for (const char* name : {"ShowVersion", "ShowMissingContentPage", "ShowDefaultPage", "NoteAction", "Toggle",
                             "Dsp"}) {
        SCOPED_TRACE(name);
        Action* action = c->action(name);
        ASSERT_NE(action, nullptr);
        std::vector<std::string> seen;
        auto a = QObject::connect(action, &Action::triggerStart, [&] { seen.push_back("start"); });
        auto b = QObject::connect(action, &Action::triggerEnd, [&] { seen.push_back("end"); });
        // A pageCreated emitted by the action must fall between start and end.
        auto d = QObject::connect(c.get(), &CCorvexSuiteController::pageCreated, [&] { seen.push_back("page"); });
        EXPECT_TRUE(action->trigger());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), "start");
        EXPECT_EQ(seen.back(), "end");
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(d);
    }
    // Dsp ran last, so its page is current.
    EXPECT_EQ(c->currentPageName(), "PgDsp");
    // ShowVersion may have shown a tooltip since no display is set.
    QToolTip::hideText();
}

TEST_F(Pages, TheDefaultPageAliasAndTheBuiltInActions) {
    auto* play = new CountingAction;
    c->addAction("PlayPage", play);
    // With no default set the alias resolves to the empty name, which names no action, so the
    // trigger returns false.
    EXPECT_FALSE(c->triggerAction("_defaultpage_"));  // no default set: the empty name
    c->setDefaultPageAction("PlayPage");
    EXPECT_TRUE(c->triggerAction("_defaultpage_"));
    // The alias matches only in this exact case.
    EXPECT_FALSE(c->triggerAction("_DefaultPage_"));
    c->triggerAction("ShowDefaultPage");
    // Two counts: one from the alias and one from ShowDefaultPage.
    EXPECT_EQ(play->count, 2);

    // A default that names the default page action itself ends.
    c->setDefaultPageAction("ShowDefaultPage");
    EXPECT_TRUE(c->triggerAction("ShowDefaultPage"));

    c->triggerAction("ShowMissingContentPage");
    EXPECT_EQ(c->currentPageName(), "MissingContentPage");
    // Opening it through its action makes ShowMissingContentPage the last page action.
    EXPECT_EQ(c->lastPageAction(), "ShowMissingContentPage");

    // The assignment actions exist only when the last constructor argument is true, as for the
    // full controller further down.
    for (const char* name : {"ShowVersion", "ShowMissingContentPage", "ShowDefaultPage"})
        EXPECT_TRUE(c->hasAttribute(name)) << name;
    for (const char* name : {"LoadAssignments", "SaveAssignments", "ResetAssignments"})
        EXPECT_FALSE(c->hasAttribute(name)) << name;
    EXPECT_TRUE(c->productName().isEmpty());
    // Looking does not add.
    EXPECT_EQ(c->findAttribute("Nothing"), nullptr);
    EXPECT_FALSE(c->hasAttribute("Nothing"));

    // A replacement is found and the replaced action is deleted.
    QPointer<Action> old = c->action("ShowVersion");
    auto* replacement = new CountingAction;
    c->addAction("ShowVersion", replacement);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(c->findAttribute("ShowVersion"), static_cast<rux::INode::IAttribute*>(replacement));
}

TEST_F(Pages, TheVersionGoesToTheDisplayElseToATooltip) {
    EXPECT_EQ(ShowVersionAction::versionText(), "theVorla V1.2.0.15ceeea");
    QToolTip::hideText();
    // With no display set, the version goes to a tooltip.
    c->triggerAction("ShowVersion");
    EXPECT_EQ(QToolTip::text(), "theVorla V1.2.0.15ceeea");
    QToolTip::hideText();

    MultiPurposeDisplay display(&area);
    display.setDisplayEnabled(true);
    c->setDisplay(&display);
    // The placeholder tooltip shows that the display route leaves the tooltip untouched.
    QToolTip::showText(QPoint(0, 0), "placeholder");
    c->triggerAction("ShowVersion");
    EXPECT_EQ(display.layer(1).text(), "theVorla V1.2.0.15ceeea");
    EXPECT_EQ(QToolTip::text(), "placeholder");
    QToolTip::hideText();
    // showText writes to the same display layer.
    c->showText("hello");
    EXPECT_EQ(display.layer(1).text(), "hello");
}

TEST_F(Pages, DelayedTriggersRunOnceEachInOrder) {
    auto* first = new CountingAction;
    auto* second = new CountingAction;
    c->addAction("First", first);
    c->addAction("Second", second);
    // Delayed triggers only post; nothing runs until the posted events are delivered, then each
    // runs once in request order and an unknown name is dropped without a log entry.
    c->triggerActionDelayed("Second");
    c->triggerActionDelayed("First");
    c->triggerActionDelayed("Unknown");
    EXPECT_TRUE(events().empty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(events(), (std::vector<std::string>{"trigger Second", "trigger First"}));
}

TEST_F(Pages, DestructionClosesThePageThenDeletesTheActionsInKeyOrder) {
    c->triggerAction("NoteAction");
    QPointer<Page> page = c->currentPage();
    std::vector<std::string> deleted;
    for (const char* name : {"Zeta", "Alpha", "Mid"}) {
        auto* a = new CountingAction;
        c->addAction(name, a);
        // Logs each action's destruction, so the order of deletion can be compared.
        QObject::connect(a, &QObject::destroyed, [&deleted, name] { deleted.push_back(name); });
    }
    events().clear();
    c.reset();
    EXPECT_TRUE(page.isNull());
    // Destruction first closes the current page (save, leave, then "enter" with no page) and then
    // deletes the actions in name order, whatever order they were added in.
    EXPECT_EQ(events(), (std::vector<std::string>{"save ", "leave", "enter"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
}

// ---- The editor's state block ----

TEST_F(Pages, SavedStateRoundTripsWithTheCacheGreatestNameFirst) {
    // After OtherAction then NoteAction the cache holds both pages: PgOther's saved on leaving,
    // PgNote's saved by saved().
    c->triggerAction("OtherAction");
    notePage()->kept = "other";
    c->triggerAction("NoteAction");
    notePage()->kept = "note";
    const QByteArray bytes = saved(*c);

    // The layout, field by field.
    QDataStream in(bytes);
    // Reads with the stream version used to write, so the fields line up.
    in.setVersion(QDataStream::Qt_4_3);
    QString last, name1, name2;
    quint32 count = 0;
    QByteArray state1, state2;
    in >> last >> count >> name1 >> state1 >> name2 >> state2;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(last, "NoteAction");
    EXPECT_EQ(count, 2u);
    // Entries come in descending key order: "PgOther" sorts after "PgNote", so it is written
    // first.
    EXPECT_EQ(name1, "PgOther");
    EXPECT_EQ(state1, pageBytes("other"));
    EXPECT_EQ(name2, "PgNote");
    EXPECT_EQ(state2, pageBytes("note"));
    EXPECT_TRUE(CCorvexSuiteController::isReadableState(bytes));

    // Into a fresh controller showing another page: the stored action
    // switches with the cache as it was (nothing for the note page), then
    // the stored cache replaces it.
    CCorvexSuiteController other(nullptr, nullptr, nullptr, nullptr, false);
    QWidget otherArea;
    other.setPageParent(&otherArea);
    other.addAction("NoteAction", new CreatePageAction(&other, "PgNote"));
    other.addAction("OtherAction", new CreatePageAction(&other, "PgOther"));
    // The new controller starts on PgOther with an empty cache.
    other.triggerAction("OtherAction");
    // Restoring triggers NoteAction with other's empty cache, so the new NotePage gets ""; the
    // stored cache then replaces other's, and reopening PgOther restores "other".
    EXPECT_TRUE(restore(other, bytes));
    EXPECT_EQ(other.currentPageName(), "PgNote");
    EXPECT_EQ(other.lastPageAction(), "NoteAction");
    EXPECT_EQ(dynamic_cast<NotePage*>(other.currentPage())->kept, "");
    EXPECT_EQ(other.pageStates(), c->pageStates());
    other.openPage("PgOther");
    EXPECT_EQ(dynamic_cast<NotePage*>(other.currentPage())->kept, "other");
}

TEST_F(Pages, APythonReaderAgreesWithTheSavedBlock) {
    c->triggerAction("OtherAction");
    // Non-ASCII text puts multi-byte characters into the page state the script must read.
    notePage()->kept = QString::fromUtf8("\xc3\xa9t\xc3\xa9");
    c->triggerAction("NoteAction");
    const QByteArray bytes = saved(*c);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("state.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // RUX_SOURCE_DIR locates the script in the source tree; stderr joins stdout so a shell's "not
    // found" message can be seen.
    const std::string command = std::string("python3 '") + RUX_SOURCE_DIR +
                                "/tests/shell/gui/editor_state_check.py' '" + file.toStdString() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    // Only a failing exit together with "not found" in the output skips; any other failure is
    // caught by the comparison below.
    if (::pclose(pipe) != 0 && output.find("not found") != std::string::npos) GTEST_SKIP() << "no python3";

    std::string expected = "last NoteAction\ncount 2\n";
    // Walks the cache backwards, giving the descending key order the block is written in.
    for (auto it = c->pageStates().constEnd(); it != c->pageStates().constBegin();) {
        --it;
        expected += "entry " + it.key().toStdString() + " " + it.value().toHex().toStdString() + "\n";
    }
    EXPECT_EQ(output, expected);
}

TEST_F(Pages, NothingIsWrittenWithoutAPageAndAnEmptyBlockOnlyEmptiesTheCache) {
    // With no page ever opened, nothing is written.
    EXPECT_TRUE(saved(*c).isEmpty());
    c->triggerAction("NoteAction");
    // Closing the page leaves its state in the cache, yet the block stays empty because no page is
    // open.
    c->openPage("");
    EXPECT_FALSE(c->pageStates().isEmpty());
    EXPECT_TRUE(saved(*c).isEmpty());

    c->triggerAction("OtherAction");
    events().clear();
    // An empty block is readable and restoring it keeps the page, only empties the cache, and
    // causes no save or leave.
    EXPECT_TRUE(CCorvexSuiteController::isReadableState(QByteArray()));
    EXPECT_TRUE(restore(*c, QByteArray()));
    EXPECT_EQ(c->currentPageName(), "PgOther");
    EXPECT_TRUE(c->pageStates().isEmpty());
    EXPECT_TRUE(events().empty());
}

TEST_F(Pages, PresetsAndTheMissingContentPageKeepTheOpenPage) {
    const QByteArray bytes = block("NoteAction", 1, {{"PgNote", pageBytes("x")}});
    c->triggerAction("OtherAction");
    // A preset restore fills the cache but stays on the open page.
    EXPECT_TRUE(restore(*c, bytes, true));
    EXPECT_EQ(c->currentPageName(), "PgOther");
    EXPECT_EQ(c->pageStates().value("PgNote"), pageBytes("x"));

    c->triggerAction("ShowMissingContentPage");
    // A non-preset restore also keeps the missing-content page open.
    EXPECT_TRUE(restore(*c, bytes, false));
    EXPECT_EQ(c->currentPageName(), "MissingContentPage");
}

TEST_F(Pages, RestoredStatesOnlyTriggerPageActions) {
    auto* counting = new CountingAction;
    c->addAction("Counting", counting);
    c->addAction("Toggle", new TogglePageAction(c.get(), "PgOther"));
    c->setDefaultPageAction("OtherAction");
    struct Case {
        const char* stored;
        const char* pageAfter;
    };
    // Non-page actions and unknown names leave NoteAction's page open; page actions, the toggle,
    // the default page action and its alias open PgOther, the default; ShowMissingContentPage
    // opens its own page.
    for (const Case& k : {Case{"Counting", "PgNote"}, Case{"ShowVersion", "PgNote"}, Case{"Nothing", "PgNote"},
                          Case{"OtherAction", "PgOther"}, Case{"Toggle", "PgOther"},
                          Case{"ShowDefaultPage", "PgOther"}, Case{"_defaultpage_", "PgOther"},
                          Case{"ShowMissingContentPage", "MissingContentPage"}}) {
        SCOPED_TRACE(k.stored);
        c->triggerAction("NoteAction");
        EXPECT_TRUE(restore(*c, block(k.stored, 0, {})));
        EXPECT_EQ(c->currentPageName(), k.pageAfter);
    }
    // A stored name never ran the counting action.
    EXPECT_EQ(counting->count, 0);
    QToolTip::hideText();

    // The assignment actions of a full controller are never run from host data.
    shelltest::ensureApplication();
    // true builds the assignment actions; their dialogs are scripted to count calls, so any run
    // would show in dialogs or in triggered.
    CCorvexSuiteController full(nullptr, nullptr, nullptr, nullptr, true);
    int dialogs = 0;
    CCorvexSuiteController::AssignmentDialogs script;
    script.openFile = script.saveFile = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return QString();
    };
    full.setAssignmentDialogs(script);
    for (const char* name : {"LoadAssignments", "SaveAssignments", "ResetAssignments"}) {
        QPointer<Action> a = full.action(name);
        ASSERT_NE(a, nullptr);
        int triggered = 0;
        QObject::connect(a, &Action::triggerStart, [&] { ++triggered; });
        EXPECT_TRUE(restore(full, block(name, 0, {})));
        EXPECT_EQ(triggered, 0) << name;
    }
    EXPECT_EQ(dialogs, 0);
}

TEST_F(Pages, BadBlocksChangeNeitherThePageNorTheCache) {
    c->triggerAction("NoteAction");
    notePage()->kept = "kept";
    c->savePageState();
    const auto cacheBefore = c->pageStates();
    // Two full entries; isReadableState checks the structure without applying anything.
    const QByteArray good = block("OtherAction", 2, {{"PgOther", pageBytes("a")}, {"PgNote", pageBytes("b")}});
    ASSERT_TRUE(CCorvexSuiteController::isReadableState(good));

    QByteArray oddString = good;
    // "OtherAction" is 11 UTF-16 units, 22 bytes; byte 3 is the low byte of that big-endian
    // length, and setting its low bit gives 23, not a whole number of units.
    oddString[3] = char(oddString[3] | 1);  // a UTF-16 length of odd bytes
    QByteArray hugeEntry = block("OtherAction", 1, {});
    // After count 1: a name of 2 bytes, "\0P" being the UTF-16 'P', then a state length of
    // 0x7ffffff0 with no bytes behind it.
    hugeEntry += QByteArray::fromHex("00000002") + QByteArray("\0P", 2) + QByteArray::fromHex("7ffffff0");
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // 5 bytes cut inside the name; 4 + 2 * 11 = 26 bytes is the length field plus the 22 name
    // bytes, so the count is missing; dropping the last byte cuts the final entry; the last row
    // claims a name of 0x7ffffffe bytes with only 2 following.
    const Case cases[] = {
        {"cut inside the action name", good.left(5)},
        {"cut before the count", good.left(4 + 2 * 11)},
        {"cut inside the entries", good.left(good.size() - 1)},
        {"count larger than the entries", block("OtherAction", 3, {{"PgOther", {}}, {"PgNote", {}}})},
        {"count of four billion", block("OtherAction", 0xFFFFFFF0u, {})},
        {"odd string length", oddString},
        {"entry longer than the data", hugeEntry},
        {"name longer than the data", QByteArray::fromHex("7ffffffe0041")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(CCorvexSuiteController::isReadableState(k.bytes));
        events().clear();
        // A bad block is rejected before anything is applied: page, cache and log all stay as they
        // were.
        EXPECT_FALSE(restore(*c, k.bytes));
        EXPECT_EQ(c->currentPageName(), "PgNote");
        EXPECT_EQ(c->pageStates(), cacheBefore);
        EXPECT_TRUE(events().empty());
    }
    // Null strings and arrays are ordinary values; bytes after the block are
    // left to the caller.
    const QByteArray nulls = block(QString(), 1, {{QString(), QByteArray()}}) + "tail";
    // Null strings and arrays have their own length marker in Qt streams and read back as ordinary
    // values.
    EXPECT_TRUE(CCorvexSuiteController::isReadableState(nulls));
    QDataStream in(nulls);
    in.setVersion(QDataStream::Qt_4_3);
    EXPECT_TRUE(c->restoreState(in, false));
    EXPECT_EQ(c->pageStates().size(), 1);
    // The restore reads exactly the block and leaves "tail" on the device.
    EXPECT_EQ(in.device()->readAll(), QByteArray("tail"));
}

// ---- Settings files ----

class RecordingPlugin : public ruxPlugin::CPlugin {
public:
    void release() override {}
    void idle() override {}
    void guiIdle() override {}
    // Keeps each chunk's id and a copy of its bytes; getChunk reports nothing to save.
    bool setChunk(int32_t id, const char* data, int32_t size) override {
        chunks.push_back({id, QByteArray(data, size)});
        return true;
    }
    const char* getChunk(int32_t, int32_t* size) override {
        *size = 0;
        return nullptr;
    }
    bool hasIncompatibleSettings() override { return false; }
    std::vector<std::pair<int32_t, QByteArray>> chunks;
};

// Four public parameters of eight, recording the data it is sent.
class SettingsDSP : public zpDSP {
public:
    // Eight parameter rows of which the first four are public, which is why index 4 is not applied
    // from a file.
    SettingsDSP() : zpDSP(nullptr, nullptr) { setParameterTable(kRows, 4, 8); }
    // Logs id, size and whether data was null instead of applying anything.
    bool setData(int32_t id, const void* data, int32_t size) override {
        sent.push_back({id, size, data == nullptr});
        return true;
    }
    struct Sent {
        int32_t id, size;
        bool noData;
    };
    std::vector<Sent> sent;

private:
    static constexpr ParameterInfo kRows[8] = {
        {0, "p0", 0, 0.0f, "P0", nullptr, "", 0, nullptr}, {1, "p1", 0, 0.0f, "P1", nullptr, "", 0, nullptr},
        {2, "p2", 0, 0.0f, "P2", nullptr, "", 0, nullptr}, {3, "p3", 0, 0.0f, "P3", nullptr, "", 0, nullptr},
        {4, "p4", 0, 0.0f, "P4", nullptr, "", 0, nullptr}, {5, "p5", 0, 0.0f, "P5", nullptr, "", 0, nullptr},
        {6, "p6", 0, 0.0f, "P6", nullptr, "", 0, nullptr}, {7, "p7", 0, 0.0f, "P7", nullptr, "", 0, nullptr},
    };
};

TEST(LoadItem, AppliesStateChunksPublicValuesAndAnnouncesTheFile) {
    shelltest::ensureApplication();
    RecordingPlugin plugin;
    SettingsDSP dsp;
    CCorvexSuiteController c(nullptr, &plugin, &dsp, nullptr, false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    ruxBqxData data;
    // Three chunks: "Qvem", the same code byte-swapped, and "abcd"; only the first two reach the
    // plugin, both under the "chnk" id.
    data.chunk(rux::fourCC("Qvem")) = {1, 2, 3};
    data.chunk(int32_t(qbswap(quint32(rux::fourCC("Qvem"))))) = {9};
    data.chunk(rux::fourCC("abcd")) = {7};
    // Six values for eight parameters: the first four are public and applied; the 0.125 for index
    // 4 is not.
    data.values = {0.25f, 0.5f, 0.75f, 1.0f, 0.125f, 0.125f};
    const std::string file = dir.filePath("Big Rise.bqx").toStdString();
    ASSERT_TRUE(ruxBqxWriter(rux::fourCC("tVrl")).write(&data, file.c_str()));

    c.loadItem(0, QString::fromStdString(file), 0);
    ASSERT_EQ(plugin.chunks.size(), 2u);  // in id order: the swapped id is the greater
    for (const auto& [id, bytes] : plugin.chunks) EXPECT_EQ(id, rux::fourCC("chnk"));
    EXPECT_EQ(plugin.chunks[0].second, QByteArray("\x01\x02\x03", 3));
    EXPECT_EQ(plugin.chunks[1].second, QByteArray("\x09", 1));
    EXPECT_FLOAT_EQ(dsp.getParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(dsp.getParameter(3), 1.0f);
    EXPECT_FLOAT_EQ(dsp.getParameter(4), 0.0f);  // not public
    ASSERT_EQ(dsp.sent.size(), 1u);
    // After loading, the DSP gets exactly one setData under "plfi" with size 0 and no data.
    EXPECT_EQ(dsp.sent[0].id, rux::fourCC("plfi"));
    EXPECT_EQ(dsp.sent[0].size, 0);
    EXPECT_TRUE(dsp.sent[0].noData);

    // A file that cannot be opened changes nothing.
    c.loadItem(0, dir.filePath("missing.bqx"), 0);
    EXPECT_EQ(plugin.chunks.size(), 2u);
    EXPECT_EQ(dsp.sent.size(), 1u);
}

} // namespace

#include "PageTests.moc"
