#pragma once
// The page shown when the product's factory content file was not found. It
// names the file, shows the folder on record, lets the user choose another
// one with a folder dialog, stores it in the user settings under
// "ContentLocation" and then returns to the default page. Like every
// full-screen page it shows the screen it covers, first sharp and then
// fading over to the blurred copy.
//
// Registered in the page factory under "MissingContentPage" while the
// library is loaded. GUI thread only.

#include <functional>

#include <QImage>
#include <QString>
#include <QTimeLine>

#include "shell/gui/Page.h"

class QGridLayout;
class QSpacerItem;
class zpPushButton;

// The page's form, as the form compiler writes it.
class Ui_MissingContent {
public:
    QGridLayout* gridLayout = nullptr;
    QSpacerItem* verticalSpacer = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    zpFrame* zpFrame_1 = nullptr;
    zpFrame* Label = nullptr;
    zpPushButton* browseButton = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QSpacerItem* verticalSpacer_2 = nullptr;

    void setupUi(zpFrame* MissingContent);
    void retranslateUi(zpFrame* MissingContent);
};

class MissingContentPage : public FullScreenPage, public SetControllerInterface, public Ui_MissingContent {
    Q_OBJECT
public:
    // The folder question: a folder, or empty when cancelled.
    using FolderDialog =
        std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder)>;

    explicit MissingContentPage(QWidget* parent = nullptr);
    ~MissingContentPage() override;

    // Names the content file in the request line and shows the folder on
    // record.
    void setController(CCorvexSuiteController* controller) override;

    // Shows path in the label's middle line, shortened in the middle to the
    // label's width.
    void setLocationText(const QString& path);
    QString currentLocation() const { return location; }
    // The fade of the sharp snapshot.
    QTimeLine* fadeTimeLine() { return &fadeLine; }

    static QString settingsKey();
    // The value of "ProgramFiles" when the environment has it (backslashes
    // made slashes), else the user's data folder.
    static QString defaultContentFolder();
    // The folder on record when the settings hold none: the maker's folder
    // below defaultContentFolder().
    static QString defaultLocation();
    // The file the page asks for.
    static QString contentFileName();

    // Replaces the folder dialog of every page (tests script it); an empty
    // function restores the system's dialog.
    static void setFolderDialog(FolderDialog dialog);

public slots:
    void browse();
    void locationUpdated();
    void onTimeLine(qreal value);
    void setBackground(QImage px) override;
    void setUnalteredBackground(QImage px) override;

private:
    QString location;
    CCorvexSuiteController* controller = nullptr;
    QTimeLine fadeLine;
    bool fadeEnabled = true;
};
