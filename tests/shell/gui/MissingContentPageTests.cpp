// The missing-content page, opened the way the controller opens it: the
// form's texts, the folder on record, the folder dialog (scripted), the
// stored setting and the return to the default page, and the fade.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

#include "shell/gui/BlurThread.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "shell/gui/MissingContentPage.h"
#include "tests/shell/ShellTestSupport.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"

namespace {

// Restores an environment variable (or its absence) when it goes.
class ScopedEnv {
public:
    // Captures both whether the variable was set and its value at construction, so the destructor
    // can put back exactly that state even after set() or unset() ran in between.
    explicit ScopedEnv(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~ScopedEnv() {
        // had_ is needed because qgetenv returns an empty array both for an unset variable and for
        // one set to the empty string; only had_ tells the two apart.
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    void set(const QByteArray& value) { qputenv(name_, value); }
    void unset() { qunsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Records the names it is asked to trigger, then triggers them as usual.
class RecordingController : public CCorvexSuiteController {
public:
    RecordingController() : CCorvexSuiteController(nullptr, nullptr, nullptr, nullptr, false) {}
    // Stores the name with the time read from clock before delegating, so a test can check both
    // which action the page asked for and how many milliseconds after clock.start() it came.
    bool triggerAction(const QString& name) override {
        triggered.push_back({name, clock.elapsed()});
        return CCorvexSuiteController::triggerAction(name);
    }
    struct Call {
        QString name;
        qint64 atMs;
    };
    std::vector<Call> triggered;
    QElapsedTimer clock;
};

// Matches the 694×434 geometry that open() gives the page, so the image covers every pixel the
// tests sample.
QImage filled(QRgb colour) {
    QImage image(694, 434, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Settings and the user's data folder in temporary folders; the folder
// dialog answers from a script and records its questions.
class MissingContent : public ::testing::Test {
protected:
    // Points the XDG variables at the temporary folders and unsets ProgramFiles, so
    // defaultContentFolder falls back to data.path() unless a test sets a variable itself. The
    // organisation and application names match the ones stored() and store() pass to QSettings.
    void SetUp() override {
        // Stops the test before anything is pointed at a folder that could not be made.
        ASSERT_TRUE(config.isValid() && data.isValid() && work.isValid());
        configHome.set(config.path().toUtf8());
        configDirs.set((config.path() + "/system").toUtf8());
        dataHome.set(data.path().toUtf8());
        programFiles.unset();
        // Settings paths are read once per process: point them here as well.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        // The system scope lives in a subfolder of config, matching XDG_CONFIG_DIRS above, so no
        // setting outside the test folders is read.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, config.path() + "/system");
        oldOrganisation = QCoreApplication::organizationName();
        oldApplication = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(QStringLiteral("RuxWorks"));
        QCoreApplication::setApplicationName(QStringLiteral("theVorla"));
        // The scripted dialog logs parent, caption and start folder, then returns answer; an empty
        // answer stands for a cancelled dialog, as CancellingTheDialogChangesNothing relies on.
        MissingContentPage::setFolderDialog([this](QWidget* parent, const QString& caption, const QString& start) {
            asked.push_back({parent, caption, start});
            return answer;
        });
    }
    void TearDown() override {
        // Removes the hook and puts the names back, so later tests in the same process see the
        // earlier values.
        MissingContentPage::setFolderDialog({});
        QCoreApplication::setOrganizationName(oldOrganisation);
        QCoreApplication::setApplicationName(oldApplication);
    }

    // Opens the page as the controller does.
    std::unique_ptr<MissingContentPage> open() {
        pageParent.resize(694, 434);
        // The parent is shown so the page itself can report isVisible(); a widget counts as
        // visible only when its ancestors are.
        pageParent.show();
        auto page = std::make_unique<MissingContentPage>(&pageParent);
        // The sharp snapshot is opaque red; the fade test samples pixel (2, 2) against 0xffff0000
        // before the blurred copy arrives.
        page->setUnalteredBackground(filled(0xffff0000));
        page->setGeometry(0, 0, 694, 434);
        // setController is the call that fills the content file name into the request line, as the
        // form-texts test shows.
        page->setController(&controller);
        page->show();
        return page;
    }

    QVariant stored() const {
        // Reads the same user-scope key the page writes; an invalid QVariant means nothing has
        // been stored.
        return QSettings(QSettings::UserScope, "RuxWorks", "theVorla").value("ContentLocation");
    }
    void store(const QString& folder) {
        QSettings settings(QSettings::UserScope, "RuxWorks", "theVorla");
        settings.setValue("ContentLocation", folder);
        // Writes to storage before the object goes, so the page opened next reads the value.
        settings.sync();
    }

    struct Question {
        QWidget* parent;
        QString caption, start;
    };
    // The application comes before the widgets below.
    const bool applicationMade = (shelltest::ensureApplication(), true);
    // work holds the folders that tests store, choose or create.
    QTemporaryDir config, data, work;
    // Each ScopedEnv captures the outside value when the fixture is built and restores it when the
    // fixture is destroyed, after TearDown.
    ScopedEnv configHome{"XDG_CONFIG_HOME"}, configDirs{"XDG_CONFIG_DIRS"}, dataHome{"XDG_DATA_HOME"},
        programFiles{"ProgramFiles"};
    QString oldOrganisation, oldApplication;
    QWidget pageParent;
    RecordingController controller;
    // Empty until a test sets it, so a dialog asked without a script change acts as cancelled.
    QString answer;
    std::vector<Question> asked;
};

TEST_F(MissingContent, FormTextsAndTheRequestLineNamingTheContentFile) {
    // Built without a parent or controller, so the texts are the form's own: layer 2 still holds
    // the "%s" placeholder and layer 3 the form's sample path.
    MissingContentPage page;
    EXPECT_EQ(page.objectName(), "MissingContent");
    EXPECT_EQ(page.windowTitle(), "Content Missing");
    EXPECT_EQ(page.Label->layer(1).text(), "THE FACTORY CONTENT WAS NOT FOUND:");
    EXPECT_EQ(page.Label->layer(1).textAlignment(), RenderData::TopCenter);
    EXPECT_EQ(page.Label->layer(2).text(), "PLEASE LOCATE THE CONTENT FILE \"%s\"");
    EXPECT_EQ(page.Label->layer(3).text(), "c:/test/blah");
    EXPECT_EQ(page.Label->layer(3).textColor(), QColor(0xdc, 0xdc, 0xdc));
    EXPECT_EQ(page.zpFrame_1->layer(1).bumpLeft(), 27);
    EXPECT_EQ(page.browseButton->layer(1).text(), "Browse");
    EXPECT_EQ(page.Label->font().pointSize(), 10);
    EXPECT_TRUE(page.Label->font().bold());

    page.setController(&controller);
    // The placeholder becomes the content file name; because the replaced text no longer contains
    // "%s", the second setController leaves it as it is.
    EXPECT_EQ(page.Label->layer(2).text(), "PLEASE LOCATE THE CONTENT FILE \"theVorla.big\"");
    // A second call finds nothing left to replace.
    page.setController(&controller);
    EXPECT_EQ(page.Label->layer(2).text(), "PLEASE LOCATE THE CONTENT FILE \"theVorla.big\"");
}

TEST_F(MissingContent, PageFactoryMakesThePageByName) {
    // The registry name is the class name; create returns a raw pointer that the unique_ptr takes
    // over.
    std::unique_ptr<Page> page(PageFactory::instance().create("MissingContentPage", &pageParent));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(dynamic_cast<MissingContentPage*>(page.get()), nullptr);
    EXPECT_NE(dynamic_cast<SetControllerInterface*>(page.get()), nullptr);
    EXPECT_EQ(page->parentWidget(), &pageParent);
}

TEST_F(MissingContent, DefaultFolderFromTheEnvironmentOrTheUserDataFolder) {
    struct Case {
        const char* name;
        const char* value;  // null: not set
        QString expected;
    };
    // Backslashes become forward slashes ("C:\\Program Files" gives "C:/Program Files"); a
    // variable set but empty gives an empty folder, not the fallback; unset, or set under any
    // other spelling, falls back to data.path().
    const Case cases[] = {
        {"ProgramFiles", nullptr, data.path()},
        {"ProgramFiles", "C:\\Program Files", "C:/Program Files"},
        {"ProgramFiles", "", ""},
        // Only the exact name counts.
        {"ProgramFiles(x86)", "C:\\Other", data.path()},
        {"PROGRAMFILES", "C:\\Other", data.path()},
    };
    for (const Case& c : cases) {
        // Scoped to each iteration, so every row starts from SetUp's environment and leaves it as
        // it found it.
        ScopedEnv variable(c.name);
        if (c.value) variable.set(c.value);
        EXPECT_EQ(MissingContentPage::defaultContentFolder(), c.expected) << c.name << "=" << (c.value ? c.value : "-");
    }

    // Nothing stored: the page shows the maker's folder below the default.
    auto page = open();
    // Unlike defaultContentFolder, the shown location adds a "/RuxWorks" level below the default
    // folder.
    EXPECT_EQ(page->currentLocation(), data.path() + "/RuxWorks");
    EXPECT_EQ(page->Label->layer(3).text(), data.path() + "/RuxWorks");
    EXPECT_FALSE(stored().isValid()) << "showing the default writes nothing";
}

TEST_F(MissingContent, LongFolderIsShortenedInTheMiddle) {
    const QString head = "/start-of-the-path";
    const QString tail = "/end-of-the-path";
    // 80 repeats of "/middle" add 560 characters, far wider than the label, so the label must
    // elide.
    const QString path = head + QString("/middle").repeated(80) + tail;
    store(path);
    auto page = open();
    EXPECT_EQ(page->currentLocation(), path);
    const QString shown = page->Label->layer(3).text();
    // Both ends survive and U+2026 marks the cut, which is how a middle elision looks;
    // currentLocation above still holds the full path.
    EXPECT_TRUE(shown.startsWith("/start")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("of-the-path")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // The shortened text must fit the label's width in its own font.
    EXPECT_LE(QFontMetrics(page->Label->font()).horizontalAdvance(shown), page->Label->width());

    page->setLocationText("/short");
    // A path that fits is shown unchanged.
    EXPECT_EQ(page->Label->layer(3).text(), "/short");
}

TEST_F(MissingContent, ChosenFolderIsStoredAndTheDefaultPageOpensAbout100msLater) {
    store(work.path());
    auto page = open();
    answer = work.path() + "/Chosen";  // not checked for the content file

    // Started just before the click, so triggered[0].atMs counts from the click.
    controller.clock.start();
    // The scripted dialog answers at once, so by the time click() returns the question is logged
    // and the label shows the answer.
    page->browseButton->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].parent, page.get());
    EXPECT_EQ(asked[0].caption, "Choose Content Location");
    // The stored folder exists, so the dialog starts there unchanged.
    EXPECT_EQ(asked[0].start, work.path());
    EXPECT_EQ(page->currentLocation(), answer);
    EXPECT_EQ(page->Label->layer(3).text(), answer);
    // The setting still holds the old folder; the new one is checked again after the default page
    // is triggered.
    EXPECT_EQ(stored().toString(), work.path()) << "stored only when leaving";

    // Not before its 100 ms, however the events are pumped; once they have
    // passed, the next turns of the event loop open it, however late the
    // test itself gets there on a busy machine.
    while (controller.clock.elapsed() < 150) {
        // Pumps in slices of at most 10 ms and leaves the loop as soon as the trigger is recorded.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!controller.triggered.empty()) break;
    }
    if (controller.triggered.empty()) {
        // Up to ten further unbounded turns give a late timer its chance without a fixed sleep.
        for (int turn = 0; turn < 10 && controller.triggered.empty(); ++turn)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    ASSERT_EQ(controller.triggered.size(), 1u) << "not opened in the turns after its time";
    EXPECT_EQ(controller.triggered[0].name, "_defaultpage_");
    // A lower bound of 90 rather than 100 leaves room for timer granularity while still proving
    // the trigger was delayed.
    EXPECT_GE(controller.triggered[0].atMs, 90);
    // The chosen folder is stored by the time the default page is triggered.
    EXPECT_EQ(stored().toString(), answer);
}

TEST_F(MissingContent, CancellingTheDialogChangesNothing) {
    store(work.path());
    auto page = open();
    const QString shown = page->Label->layer(3).text();
    answer.clear();
    page->browse();
    ASSERT_EQ(asked.size(), 1u);
    // 250 ms is well past the 100 ms delay, so a trigger scheduled despite the cancel would have
    // been recorded.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 250) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(controller.triggered.empty());
    EXPECT_EQ(page->currentLocation(), work.path());
    EXPECT_EQ(page->Label->layer(3).text(), shown);
    EXPECT_EQ(stored().toString(), work.path());
    // The page stays open after a cancel.
    EXPECT_TRUE(page->isVisible());
}

TEST_F(MissingContent, DialogStartsAtTheNearestExistingFolderWithinNineLevels) {
    const QString base = work.path();
    // Builds base followed by levels gone0 … gone(n-1), none of which exist.
    auto missingBelow = [&](int levels) {
        QString path = base;
        for (int i = 0; i < levels; ++i) path += "/gone" + QString::number(i);
        return path;
    };
    // Only "kept" exists below base.
    ASSERT_TRUE(QDir(base).mkpath("kept"));
    struct Case {
        const char* what;
        QString storedFolder;
        QString expectedStart;
    };
    // The start climbs parent folders until one exists, over at most nine levels: nine missing
    // levels still reach base, ten fall back to data.path(), the default without the "/RuxWorks"
    // level. A trailing slash does not cost a level, and the relative and empty paths also end at
    // the default.
    const Case cases[] = {
        {"existing folder", base + "/kept", base + "/kept"},
        {"parents removed", base + "/kept/a/b/c", base + "/kept"},
        {"trailing slash", base + "/kept/a/", base + "/kept"},
        {"nine levels gone", missingBelow(9), base},
        {"ten levels gone: the default", missingBelow(10), data.path()},
        {"all parents gone down to a short path: the default", "zq/yq/xq", data.path()},
        {"empty: the default", "", data.path()},
    };
    for (const Case& c : cases) {
        // Each row stores its folder and then opens a fresh page, so the page reads the new
        // setting; the page is destroyed at the end of the iteration.
        store(c.storedFolder);
        auto page = open();
        // Drops earlier questions so asked[0] belongs to this row.
        asked.clear();
        page->browse();
        ASSERT_EQ(asked.size(), 1u) << c.what;
        EXPECT_EQ(asked[0].start, c.expectedStart) << c.what;
    }
}

TEST_F(MissingContent, SnapshotFadesOverToTheBlurredBackground) {
    auto page = open();
    // Before any blurred copy, layer 1 holds exactly one frame, the snapshot set in open().
    ASSERT_EQ(page->layer(1).frameCount(), 1);
    // Nothing else covers the page's corner.
    ASSERT_TRUE(page->updateCache());
    EXPECT_EQ(page->cache().pixel(2, 2), 0xffff0000u) << "the sharp snapshot before the blurred copy arrives";

    // The spy is made before setBackground starts the timeline, so the finished signal cannot be
    // missed.
    QSignalSpy finished(page->fadeTimeLine(), &QTimeLine::finished);
    // The blue image stands for the blurred copy; receiving it starts a fade of 1000 ms.
    page->setBackground(filled(0xff0000ff));
    EXPECT_EQ(page->fadeTimeLine()->state(), QTimeLine::Running);
    EXPECT_EQ(page->fadeTimeLine()->duration(), 1000);
    EXPECT_GE(page->layer(1).drawIntensity(), 255) << "first frame at full intensity";
    // Calling onTimeLine with 0.0 reproduces the first frame directly: layer 1 at full intensity,
    // so the cache is still red; the ≥0xfe and ≤0x01 bounds allow for rounding.
    page->onTimeLine(0.0);
    EXPECT_EQ(page->layer(1).drawIntensity(), 255);
    page->updateCache();
    EXPECT_GE(qRed(page->cache().pixel(2, 2)), 0xfe);
    EXPECT_LE(qBlue(page->cache().pixel(2, 2)), 0x01);

    // Three seconds leave room for the one-second timeline; at its end layer 1 is at intensity 0
    // and only blue remains.
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(page->layer(1).drawIntensity(), 0);
    page->updateCache();
    EXPECT_EQ(page->cache().pixel(2, 2), 0xff0000ffu) << "only the blurred background shows";
}

TEST_F(MissingContent, BlurredCopyFromTheWorkerStartsTheFade) {
    auto page = open();
    // The worker blurs a grey image of the page's size; its result should land in layer 2.
    auto* worker = new BlurThread(filled(0xff808080));
    // The string-based connect needs setBackground declared as a slot; the loop below pumps events
    // until the result appears.
    QObject::connect(worker, SIGNAL(imageGenerated(QImage)), page.get(), SLOT(setBackground(QImage)));
    worker->start();
    QElapsedTimer wait;
    wait.start();
    // A minute guards against a hang only: the worker's pace is the machine's.
    while (page->layer(2).frameCount() == 0 && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(page->layer(2).frameCount(), 1);
    // The blurred copy keeps the page size.
    EXPECT_EQ(page->layer(2).frames().first().size(), QSize(694, 434));
    EXPECT_EQ(page->fadeTimeLine()->state(), QTimeLine::Running);
    // Waits for the worker and pumps events until the count reaches zero, so it does not outlive
    // the page or the test.
    BlurThread::waitForWorkers();
    while (BlurThread::workerCount() > 0 && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace
