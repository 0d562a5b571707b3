/*
 * Shows a full-screen page telling the user the factory content file was not found and lets them
 * choose the folder holding it. browse starts the folder dialog at the stored location, or its
 * nearest existing ancestor or the default folder, shows the chosen path and, after a short delay,
 * locationUpdated saves it to the user settings and asks the controller to switch to the default
 * page, which deletes this page. setController must run first: it fills the file name into the
 * message and shows the stored location. setBackground starts a fade time line whose values drive
 * fadeSharpLayer when fading is enabled.
 */
#include "shell/gui/MissingContentPage.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QEasingCurve>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSettings>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QTimer>
#include <QVariant>

#include "framework/ruxFactory.h"
#include "shell/gui/CCorvexSuiteController.h"
#include "zpRTAS/zpQtGUI/widgets/zpPushButton.h"
#include "zpRTAS/zpQtGUI/zpStandardFolders.h"

namespace {

// How far browse() climbs from a folder that no longer exists.
constexpr int kMaxParentSteps = 9;
// Paths this short are roots ("C:/", "/ab"): the climb stops there.
constexpr int kShortestClimbablePath = 4;
// The delay between choosing a folder and leaving the page.
constexpr int kLeaveDelayMs = 100;
// The fade time line's length, in milliseconds.
constexpr int kFadeMs = 1000;

QString systemFolderDialog(QWidget* parent, const QString& caption, const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, caption, startFolder, QFileDialog::ShowDirsOnly);
}

MissingContentPage::FolderDialog& folderDialog() {
    // A function-local static, so setFolderDialog can swap the dialog for every page from the
    // first use onward.
    static MissingContentPage::FolderDialog dialog = systemFolderDialog;
    return dialog;
}

QSettings userSettings() {
    // Settings are keyed by the application's organization and application names in the user
    // scope.
    return QSettings(QSettings::UserScope, QCoreApplication::organizationName(),
                     QCoreApplication::applicationName());
}

// The folder stored under the page's key, or the default location.
QString storedLocation() {
    return userSettings().value(MissingContentPage::settingsKey(), MissingContentPage::defaultLocation()).toString();
}

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

// The path without its last component; empty when it has only one.
QString parentPath(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    // Trailing slashes are dropped first. Examples: "/a/b/" gives "/a", "/a" gives "/", "abc"
    // gives an empty string.
    return slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
}

Page* createMissingContentPage(QWidget* parent) { return new MissingContentPage(parent); }

// The registrar runs at static initialisation and makes the page creatable by the name
// "MissingContentPage".
const rux::ClassRegistrar<PageFactory> kPageRegistrar("MissingContentPage", &createMissingContentPage);

} // namespace

void Ui_MissingContent::setupUi(zpFrame* MissingContent) {
    if (MissingContent->objectName().isEmpty()) MissingContent->setObjectName(QString::fromUtf8("MissingContent"));
    // The frame is centred in a grid between expanding spacers; the label and button keep fixed
    // geometry inside it.
    MissingContent->resize(694, 434);
    gridLayout = new QGridLayout(MissingContent);
    gridLayout->setObjectName(QString::fromUtf8("gridLayout"));
    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(verticalSpacer, 0, 1, 1, 1);

    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(horizontalSpacer, 1, 0, 1, 1);

    zpFrame_1 = new zpFrame(MissingContent);
    zpFrame_1->setObjectName(QString::fromUtf8("zpFrame_1"));
    zpFrame_1->setMinimumSize(QSize(450, 300));
    QFont font;
    font.setFamily(QString::fromUtf8("Arial"));
    zpFrame_1->setFont(font);
    Label = new zpFrame(zpFrame_1);
    Label->setObjectName(QString::fromUtf8("Label"));
    Label->setGeometry(QRect(33, 81, 383, 83));
    Label->setMinimumSize(QSize(0, 33));
    QFont font1;
    font1.setFamily(QString::fromUtf8("Arial"));
    font1.setPointSize(10);
    font1.setBold(true);
    font1.setWeight(75);
    font1.setStyleStrategy(QFont::PreferAntialias);
    Label->setFont(font1);
    browseButton = new zpPushButton(zpFrame_1);
    browseButton->setObjectName(QString::fromUtf8("browseButton"));
    browseButton->setGeometry(QRect(175, 194, 100, 25));
    browseButton->setMinimumSize(QSize(100, 0));

    gridLayout->addWidget(zpFrame_1, 1, 1, 2, 1);

    horizontalSpacer_2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(horizontalSpacer_2, 2, 2, 1, 1);

    verticalSpacer_2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(verticalSpacer_2, 3, 1, 1, 1);

    retranslateUi(MissingContent);

    // Connects any slots of MissingContent named by the on_<object>_<signal> pattern.
    QMetaObject::connectSlotsByName(MissingContent);
}

void Ui_MissingContent::retranslateUi(zpFrame* MissingContent) {
    MissingContent->setWindowTitle(QCoreApplication::translate("MissingContent", "Content Missing", nullptr));
    // Each render string goes through the translator under the context "MissingContent" before
    // being stored as a widget property.
    zpFrame_1->setProperty(
        "renderData",
        QVariant(QCoreApplication::translate(
            "MissingContent",
            "#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;bumpLeft[int]=27;bumpTop[int]=27;"
            "bumpRight[int]=27;bumpBottom[int]=27;colorTL[QColor]=0xffbbff00;colorBR[QColor]=0xffbbff00;",
            nullptr)));
    Label->setProperty("renderData",
                       QVariant(QCoreApplication::translate(
                           "MissingContent",
                           "#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS NOT FOUND:;"
                           "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;",
                           nullptr)));
    Label->setProperty("render2Data",
                       QVariant(QCoreApplication::translate(
                           "MissingContent",
                           "#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE CONTENT FILE \"%s\";"
                           "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffdcdcdc;",
                           nullptr)));
    Label->setProperty("render3Data",
                       QVariant(QCoreApplication::translate(
                           "MissingContent",
                           "#OBJECT#RenderData:text[QString]=c:/test/blah;textAlignment[Alignment]=Center;"
                           "textColor[QColor]=0xffdcdcdc;",
                           nullptr)));
    browseButton->setProperty("renderOffData",
                              QVariant(QCoreApplication::translate(
                                  "MissingContent",
                                  "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;"
                                  "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                  "textAlignment[Alignment]=Center;",
                                  nullptr)));
    browseButton->setProperty("renderOnData",
                              QVariant(QCoreApplication::translate(
                                  "MissingContent",
                                  "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;"
                                  "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                  "textAlignment[Alignment]=Center;textColor[QColor]=0xff323232;",
                                  nullptr)));
}

// The time line runs for kFadeMs, 1000 ms.
MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent, nullptr), fadeLine(kFadeMs) {
    setupUi(this);
    connect(browseButton, SIGNAL(clicked()), this, SLOT(browse()));
    // Without fadeEnabled nothing is connected to the time line, so setBackground starts it but
    // its values go nowhere.
    if (fadeEnabled) {
        fadeLine.setEasingCurve(QEasingCurve::OutCurve);  // the time line's ease-out shape
        connect(&fadeLine, SIGNAL(valueChanged(qreal)), this, SLOT(onTimeLine(qreal)));
    }
}

// Stopping the time line first means no valueChanged reaches onTimeLine while the page is torn
// down.
MissingContentPage::~MissingContentPage() { fadeLine.stop(); }

QString MissingContentPage::settingsKey() { return QStringLiteral("ContentLocation"); }

QString MissingContentPage::contentFileName() { return QStringLiteral("theVorla.big"); }

QString MissingContentPage::defaultContentFolder() {
    static const char kPrefix[] = "ProgramFiles=";
    const std::size_t prefixLength = std::strlen(kPrefix);
    // The first environment entry starting with "ProgramFiles=" wins; backslashes become slashes,
    // so "C:\Apps" gives "C:/Apps".
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kPrefix, prefixLength) != 0) continue;
        QString folder = QString::fromLocal8Bit(*entry + prefixLength);
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return folder;
    }
    // The user's data folder ($XDG_DATA_HOME); the home folder when even
    // that cannot be found.
    const QString userData = standardFolderBases(5).value(0);
    return userData.isEmpty() ? QDir::homePath() : userData;
}

QString MissingContentPage::defaultLocation() {
    return defaultContentFolder() + QLatin1Char('/') + QString::fromLatin1(kMakerFolderName);
}

void MissingContentPage::setFolderDialog(FolderDialog dialog) {
    // A null dialog restores the system folder dialog.
    folderDialog() = dialog ? std::move(dialog) : FolderDialog(systemFolderDialog);
}

void MissingContentPage::setController(CCorvexSuiteController* c) {
    controller = c;
    RenderData& request = Label->layer(2);
    QString text = request.text();
    // Once "%s" is replaced the text no longer contains it, so a later call changes nothing and
    // skips the repaint.
    text.replace(QStringLiteral("%s"), contentFileName(), Qt::CaseSensitive);
    if (text != request.text()) {
        request.setText(text);
        Label->requestRepaint();
    }
    setLocationText(storedLocation());
}

void MissingContentPage::setLocationText(const QString& path) {
    location = path;
    RenderData& folderLine = Label->layer(3);
    // The full path is kept in location for saving; the label shows it elided in the middle to fit
    // its current width, so only the display is shortened.
    const QString shown = QFontMetrics(Label->font()).elidedText(path, Qt::ElideMiddle, Label->width());
    if (shown != folderLine.text()) {
        folderLine.setText(shown);
        Label->requestRepaint();
    }
}

void MissingContentPage::browse() {
    QString start = storedLocation();
    // Climbs at most kMaxParentSteps levels while the path is not a folder and has at least 4
    // characters. Example: stored "/data/x/y" with only "/data" existing: "/data/x", then "/data".
    for (int step = 0; step < kMaxParentSteps && !isFolder(start) && start.size() >= kShortestClimbablePath; ++step)
        start = parentPath(start);
    if (!isFolder(start)) start = defaultContentFolder();

    const QString chosen = folderDialog()(this, tr("Choose Content Location"), start);
    // An empty result, as when the dialog is cancelled, leaves the location and settings
    // unchanged.
    if (chosen.isEmpty()) return;
    setLocationText(chosen);
    // The page is left only after the delay, once the dialog's call has returned.
    QTimer::singleShot(kLeaveDelayMs, this, &MissingContentPage::locationUpdated);
}

void MissingContentPage::locationUpdated() {
    {
        // The block ends the QSettings object, flushed by sync, before triggerAction runs.
        QSettings settings = userSettings();
        settings.setValue(settingsKey(), location);
        settings.sync();
    }
    // Switching to the default page deletes this page: nothing may follow.
    if (controller) controller->triggerAction(QStringLiteral("_defaultpage_"));
}

// Each time-line step passes its eased value, between 0 and 1, to fadeSharpLayer.
void MissingContentPage::onTimeLine(qreal value) { fadeSharpLayer(value); }

void MissingContentPage::setBackground(QImage px) {
    // The fade restarts for each new background, which is shown on layer 2; setUnalteredBackground
    // uses layer 1 and starts no fade.
    fadeLine.start();
    showOnLayer(2, px);
}

void MissingContentPage::setUnalteredBackground(QImage px) { showOnLayer(1, px); }
