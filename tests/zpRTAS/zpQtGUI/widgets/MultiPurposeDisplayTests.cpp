// The multi-purpose display: a touched parameter's text, held and faded
// through the timer and the time line; the host's description through the
// toolkit's host-index interface; texts dropped while disabled.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>

#include "framework/zpDSP.h"
#include "framework/zpParameterTypes.h"
#include "tests/zpRTAS/zpQtGUI/ToolkitTestApp.h"
#include "zpRTAS/zpQtGUI/Dispatcher.h"
#include "zpRTAS/zpQtGUI/HostParameterIndex.h"
#include "zpRTAS/zpQtGUI/widgets/MultiPurposeDisplay.h"
#include "zpRTAS/zpQtGUI/zpUtilities.h"

namespace {

// 0 Volume (published to the host), 1 Drive (internal).
const ParameterInfo kDisplayTable[2] = {
    {0, "Volume", 0, 0.75f, "Volume", &zpTypes::percent, "", 0, nullptr},
    {1, "Drive", 0, 0.0f, "Drive", &zpTypes::percent, "", 0, nullptr},
};

class DisplayDsp : public zpDSP {
public:
    DisplayDsp() : zpDSP(nullptr, nullptr) { setParameterTable(kDisplayTable, 1, 2); }
};

const ParameterInfo kHostVolume = {0, "Volume", 0, 0.75f, "Host Volume", &zpTypes::percent, "", 0, nullptr};

// Publishes the root's parameter 0 under a description of its own.
class HostIndex : public HostParameterIndex {
public:
    int32_t hostIndexOf(ruxPlugin::IDSPInterface* module, int32_t index) override {
        return module == root && index == 0 ? 0 : -1;
    }
    const ParameterInfo* hostParameterInfo(int32_t hostIndex) override {
        return hostIndex == 0 ? &kHostVolume : nullptr;
    }
    ruxPlugin::IDSPInterface* root = nullptr;
};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        toolkitTestApplication();
        root = std::make_unique<DisplayDsp>();
        hostIndex.root = root.get();
        frame = std::make_unique<QWidget>();
        frame->setProperty("hostParameterIndex",
                           QVariant::fromValue<void*>(static_cast<HostParameterIndex*>(&hostIndex)));
        frame->setProperty("dispatcher", QVariant::fromValue<void*>(static_cast<void*>(&dispatcher)));
        auto* inner = new QWidget(frame.get());
        display = new MultiPurposeDisplay(inner);
        display->setTextFormat(QStringLiteral("%n: %v %u"));
        display->setDisplayEnabled(true);
    }

    QString text() const { return display->layer(1).text(); }
    int intensity() const { return display->layer(1).drawIntensity(); }
    void touch(ruxPlugin::IDSPInterface* dsp, long index) { emit dispatcher.valueChanged(dsp, index, 0.9f); }

    Dispatcher dispatcher;
    HostIndex hostIndex;
    std::unique_ptr<DisplayDsp> root;
    std::unique_ptr<QWidget> frame;
    MultiPurposeDisplay* display = nullptr;
};

TEST_F(DisplayTest, ATouchedParameterHoldsForThreeSecondsAndFadesOverOne) {
    root->setParameter(1, 0.25f);
    touch(root.get(), 1);
    // The DSP's current value, not the one the signal carried.
    EXPECT_EQ(text(), formatParameterText(&kDisplayTable[1], QStringLiteral("%n: %v %u"), 0.25f));
    EXPECT_TRUE(text().startsWith(QStringLiteral("Drive: "))) << text().toStdString();
    EXPECT_EQ(intensity(), 255);
    EXPECT_TRUE(display->holdTimer().isActive());
    EXPECT_TRUE(display->holdTimer().isSingleShot());
    EXPECT_EQ(display->holdTimer().interval(), 3000);
    EXPECT_EQ(display->fadeTimeLine().state(), QTimeLine::NotRunning);

    // The hold ends: the fade starts and runs one second.
    display->onTimer();
    EXPECT_EQ(display->fadeTimeLine().state(), QTimeLine::Running);
    EXPECT_EQ(display->fadeTimeLine().duration(), 1000);
    EXPECT_EQ(display->fadeTimeLine().loopCount(), 1);
    struct Step {
        int ms;
        int intensity;
    };
    // The time line's sine ease: half-way at 500 ms.
    for (const Step& s : {Step{0, 255}, Step{500, 127}, Step{1000, 0}}) {
        display->fadeTimeLine().setCurrentTime(s.ms);
        EXPECT_EQ(intensity(), s.intensity) << s.ms << " ms";
    }
    EXPECT_TRUE(text().startsWith(QStringLiteral("Drive: "))) << "the text stays in the layer";

    // A new text during the fade stops it at full intensity and holds again.
    display->onTimer();
    display->onTimeLine(0.4);
    EXPECT_EQ(intensity(), 153);
    display->showText(QStringLiteral("Saved"));
    EXPECT_EQ(text(), QStringLiteral("Saved"));
    EXPECT_EQ(intensity(), 255);
    EXPECT_EQ(display->fadeTimeLine().state(), QTimeLine::NotRunning);
    EXPECT_TRUE(display->holdTimer().isActive());
    EXPECT_EQ(display->holdTimer().remainingTime() > 2000, true);
}

TEST_F(DisplayTest, TheHostsDescriptionWinsWhenTheHostKnowsTheParameter) {
    DisplayDsp child;
    struct Case {
        ruxPlugin::IDSPInterface* dsp;
        long index;
        const char* name;
    };
    const Case cases[] = {
        {root.get(), 0, "Host Volume: "},  // published: the host's name
        {root.get(), 1, "Drive: "},        // internal: the DSP's own
        {&child, 0, "Volume: "},     // not the root: the DSP's own
    };
    for (const Case& c : cases) {
        touch(c.dsp, c.index);
        EXPECT_TRUE(text().startsWith(QLatin1String(c.name))) << c.name << " got " << text().toStdString();
    }
    // displayValueRequested reaches the display too.
    emit dispatcher.displayValueRequested(root.get(), 0, 0.f);
    EXPECT_TRUE(text().startsWith(QStringLiteral("Host Volume: ")));
}

TEST_F(DisplayTest, TextsAndValuesWhileDisabledOrWithoutDescriptionAreDropped) {
    display->setDisplayEnabled(false);
    display->showText(QStringLiteral("theVorla"));
    touch(root.get(), 0);
    EXPECT_TRUE(text().isEmpty());
    EXPECT_FALSE(display->holdTimer().isActive());

    display->setDisplayEnabled(true);
    display->showText(QStringLiteral("theVorla"));
    EXPECT_EQ(text(), QStringLiteral("theVorla"));
    for (long index : {-1L, 7L, 1L << 40}) touch(root.get(), index);
    touch(nullptr, 0);
    EXPECT_EQ(text(), QStringLiteral("theVorla")) << "no description, no DSP: nothing shown";

    // A press is consumed: no clicked().
    QSignalSpy clicked(display, &zpFrame::clicked);
    QTest::mouseClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    EXPECT_EQ(clicked.count(), 0);

    // Outside any frame the display stays unconnected and shows given texts.
    MultiPurposeDisplay lone;
    lone.setDisplayEnabled(true);
    lone.setTextFormat(QStringLiteral("%n"));
    EXPECT_EQ(lone.hostParameterIndex(), nullptr);
    touch(root.get(), 0);
    EXPECT_TRUE(lone.layer(1).text().isEmpty());
    lone.showText(QStringLiteral("hello"));
    EXPECT_EQ(lone.layer(1).text(), QStringLiteral("hello"));
}

} // namespace
