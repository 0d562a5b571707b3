/*
 * Tests the image blur, the page background made from a snapshot, and the worker thread that
 * builds backgrounds. blurImage is checked against exact expected pixel words on flat images and
 * borders, and on null and 16-bit images, which it leaves alone. makePageBackground gets
 * generators picked for their first draw modulo six, and that draw decides which gradient, if any,
 * is added. BlurThread is started on a snapshot and delivers its image through a signal to a
 * receiver on this thread, and workerCount tracks it until it is gone. pumpUntil runs the event
 * loop so those deliveries and deletions happen inside each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>

#include <array>
#include <cmath>
#include <functional>

#include "shell/gui/BlurThread.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

// Fills every pixel with one word, so any interior probe sees the same full neighbourhood and the
// expected result is a single number.
QImage filled(int w, int h, QRgb word, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    QImage image(w, h, format);
    image.fill(word);
    return image;
}

// A generator whose first draw gives a remainder of want by 6.
rux::platform::Random generatorFor(int want) {
    // Tries seeds in order and returns a fresh generator on the first seed that matches, so its
    // first draw repeats the probe's draw; want must be 0 to 5 for any seed to match.
    for (uint32_t seed = 0;; ++seed) {
        rux::platform::Random probe(seed);
        if (probe.next() % 6 == want) return rux::platform::Random(seed);
    }
}

} // namespace

TEST(BlurImage, FlatAreasAndTheSingleWhitePixel) {
    struct Case {
        const char* what;
        int w, h;
        QRgb input;
        QPoint probe;
        QRgb expected;
    };
    const Case cases[] = {
        {"1x1 white: each channel 255 * 255 / 3283", 1, 1, 0xffffffff, {0, 0}, 0x13131313},
        {"black interior: only the alpha survives, in the blue byte", 9, 9, 0xff000000, {4, 4}, 0x000000FE},
        {"white interior: 3275 / 3283 of 255", 9, 9, 0xffffffff, {4, 4}, 0xFEFEFEFE},
        // Red in, alpha out: the channels move one byte down.
        {"red interior", 9, 9, 0xffff0000, {4, 4}, 0xFE0000FE},
        {"blue interior", 9, 9, 0xff0000ff, {4, 4}, 0x0000FEFE},
    };
    for (const Case& c : cases) {
        QImage image = filled(c.w, c.h, c.input);
        blurImage(image);
        // Premultiplied input comes back as plain ARGB32, so the expected words are compared
        // unpremultiplied.
        EXPECT_EQ(image.format(), QImage::Format_ARGB32) << c.what;
        EXPECT_EQ(image.pixel(c.probe), c.expected) << c.what << std::hex << " got " << image.pixel(c.probe);
    }
}

// Worked value: 255 * 1353 / 3283 is about 105.09, which truncates to 105, so both corners expect
// 105 in each byte (0x69696969); opposite corners get the same value because their tap sets are
// mirror images.
TEST(BlurImage, BordersTakeFewerTapsOverTheFullTotal) {
    QImage image = filled(9, 9, 0xffffffff);
    blurImage(image);
    // Corner taps: 255 + 205 + 138 + 205 + 180 + 116 + 138 + 116 + 0 = 1353.
    const uint32_t corner = static_cast<uint32_t>(255.0f * 1353.0f * (1.0f / 3283.0f));
    EXPECT_EQ(image.pixel(0, 0), corner * 0x01010101u);
    EXPECT_EQ(image.pixel(8, 8), corner * 0x01010101u);
}

// A null image stays null, and a 16-bit RGB image stays byte-for-byte equal to its copy.
TEST(BlurImage, LeavesEmptyAndNarrowImagesAlone) {
    QImage null;
    blurImage(null);
    EXPECT_TRUE(null.isNull());

    QImage rgb16 = filled(4, 4, 0xff336699, QImage::Format_RGB16);
    const QImage before = rgb16.copy();
    blurImage(rgb16);
    EXPECT_EQ(rgb16, before);
}

TEST(PageBackground, NullSnapshotGivesNullImage) {
    shelltest::ensureApplication();
    for (int choice = 0; choice < 6; ++choice) {
        auto random = generatorFor(choice);
        EXPECT_TRUE(makePageBackground(QImage(), random).isNull()) << choice;
    }
}

TEST(PageBackground, WashesColourOutBeforeBlurring) {
    shelltest::ensureApplication();
    auto random = generatorFor(3);  // no gradient
    const QImage out = makePageBackground(filled(9, 9, 0xffff0000), random);
    // Saturation 1 becomes 0.2: red 255 with green and blue at 204, blurred
    // (x 3275 / 3283) and moved one byte down.
    const QRgb word = out.pixel(4, 4);
    // Red 255 scaled by 3275 / 3283 is about 254.4, giving 254; green and blue 204 give about
    // 203.5, which is why those bytes allow plus or minus one.
    EXPECT_EQ(word >> 24, 254u);
    EXPECT_NEAR(static_cast<int>((word >> 16) & 0xff), 203, 1);
    EXPECT_NEAR(static_cast<int>((word >> 8) & 0xff), 203, 1);
    EXPECT_EQ(word & 0xff, 254u);
}

TEST(PageBackground, NarrowImagesAreWashedButNotBlurred) {
    shelltest::ensureApplication();
    auto random = generatorFor(4);
    // A 24-bit image is not blurred, so red stays exactly 255 and green shows only the wash at
    // about 204.
    const QImage out = makePageBackground(filled(4, 4, 0xffff0000, QImage::Format_RGB888), random);
    EXPECT_EQ(out.format(), QImage::Format_RGB888);
    const QColor c = out.pixelColor(1, 1);
    EXPECT_EQ(c.red(), 255);
    EXPECT_NEAR(c.green(), 204, 1);
}

TEST(PageBackground, OneInSixLinearOneInSixRadial) {
    shelltest::ensureApplication();
    const QImage snapshot = filled(8, 8, 0xff808080);
    auto plain = generatorFor(2);
    // The reference uses a first draw of 2, which the counts treat as one of the four no-gradient
    // choices.
    const QImage reference = makePageBackground(snapshot, plain);

    // Linear: darkened at the ends of the main diagonal, clear at the other
    // corners. Radial: every corner darkened.
    std::array<int, 3> counts{};  // linear, radial, none
    constexpr int kSeeds = 6000;
    for (int seed = 0; seed < kSeeds; ++seed) {
        rux::platform::Random random(static_cast<uint32_t>(seed));
        const QImage out = makePageBackground(snapshot, random);
        // Identical to the reference means no gradient. A changed (0,0) with an unchanged (7,0)
        // means linear, since only the main diagonal's ends darken. A change at both corners means
        // radial.
        if (out == reference)
            ++counts[2];
        else if (out.pixel(0, 0) != reference.pixel(0, 0) && out.pixel(7, 0) == reference.pixel(7, 0))
            ++counts[0];
        else if (out.pixel(0, 0) != reference.pixel(0, 0) && out.pixel(7, 0) != reference.pixel(7, 0))
            ++counts[1];
        else
            ADD_FAILURE() << "unexpected background for seed " << seed;
    }
    const double sixth = kSeeds / 6.0;
    // Binomial spread for p = 1/6 over 6000 draws is about 28.9, so each gradient count must lie
    // within about 87 of 1000; for the 4/6 share the spread is about 36.5, giving 4000 plus or
    // minus about 110.
    const double sigma = std::sqrt(kSeeds * (1.0 / 6.0) * (5.0 / 6.0));
    EXPECT_NEAR(counts[0], sixth, 3 * sigma);
    EXPECT_NEAR(counts[1], sixth, 3 * sigma);
    const double sigmaNone = std::sqrt(kSeeds * (4.0 / 6.0) * (2.0 / 6.0));
    EXPECT_NEAR(counts[2], 4 * sixth, 3 * sigmaNone);
}

namespace {

// Receives backgrounds like a page does.
class BackgroundSink : public QObject {
    Q_OBJECT
public:
    int received = 0;
    QImage last;
public slots:
    // Counts deliveries so a test can wait for exactly one, and keeps the last image to check its
    // size or nullness.
    void setBackground(QImage image) {
        ++received;
        last = image;
    }
};

// Pumps events until done; the minute guards against a hang only, as the
// worker's pace is the machine's.
void pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Each pass waits at most 10 ms for events, so done() is checked often. The 60-second bound
    // only ends the loop, and the following EXPECTs then report the failure.
    while (!done() && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deferred deletions are sent explicitly, as processEvents alone may leave them queued;
        // the worker's disappearance is observed through this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

// Passes only when the image has arrived and the QPointer has gone null, so both delivery and
// self-deletion are required before workerCount is checked.
TEST(BlurThread, DeliversOnTheGuiThreadAndDeletesItselfAfterFinishing) {
    shelltest::ensureApplication();
    BackgroundSink sink;
    auto* worker = new BlurThread(filled(64, 40, 0xffffffff));
    QPointer<BlurThread> watch(worker);
    QObject::connect(worker, SIGNAL(imageGenerated(QImage)), &sink, SLOT(setBackground(QImage)));
    worker->start();
    pumpUntil([&] { return sink.received == 1 && watch.isNull(); });
    EXPECT_EQ(sink.received, 1);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(sink.last.size(), QSize(64, 40));
    EXPECT_EQ(BlurThread::workerCount(), 0);
}

TEST(BlurThread, ClosingThePageWhileWorkersRunDropsTheImages) {
    shelltest::ensureApplication();
    // A large snapshot keeps the workers busy long enough that even rounds delete the page while
    // they may still be running.
    const QImage snapshot = filled(858, 520, 0xff202830);
    for (int round = 0; round < 3; ++round) {
        auto* page = new BackgroundSink;
        for (int i = 0; i < 2; ++i) {
            auto* worker = new BlurThread(snapshot);
            QObject::connect(worker, SIGNAL(imageGenerated(QImage)), page, SLOT(setBackground(QImage)));
            worker->start();
        }
        // A page that goes before its image: the connection ends with it.
        // Odd rounds wait first, as the editor's teardown does.
        if (round % 2) BlurThread::waitForWorkers();
        delete page;
        BlurThread::waitForWorkers();
        // Deletions of the finished workers are processed only while events are pumped, so the
        // count reaches zero here and not at waitForWorkers.
        pumpUntil([] { return BlurThread::workerCount() == 0; });
        EXPECT_EQ(BlurThread::workerCount(), 0);
    }
}

TEST(BlurThread, NullSnapshotIsDeliveredAsNull) {
    shelltest::ensureApplication();
    BackgroundSink sink;
    // An empty snapshot still yields one delivery, carrying a null image, rather than none.
    auto* worker = new BlurThread(QImage());
    QObject::connect(worker, SIGNAL(imageGenerated(QImage)), &sink, SLOT(setBackground(QImage)));
    worker->start();
    pumpUntil([&] { return sink.received == 1; });
    ASSERT_EQ(sink.received, 1);
    EXPECT_TRUE(sink.last.isNull());
    // Waits for the worker to go so it does not outlive this test and upset the next test's
    // workerCount.
    pumpUntil([] { return BlurThread::workerCount() == 0; });
}

#include "BlurThreadTests.moc"
