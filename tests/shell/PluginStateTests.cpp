// The shell plug-in object: the 'chnk' and 'midi' state envelopes (checked
// byte by byte and decoded by the test's own reader of Qt's stream format),
// their reading with the incompatible-settings alert and with malformed
// input, the other state chunks, and the idle call.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/VyPatch.h"
#include "framework/ruxTypes.h"
#include "framework/zpStreamInfo.h"
#include "shell/CCorvexSuiteDSP.h"
#include "shell/CCorvexSuitePlugin.h"
#include "shell/InstanceAssignments.h"
#include "shell/MidiAssignmentStream.h"
#include "shell/Router.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

// Four-character ids, used both for the plug-in's chunks and for what TestRoot records and
// answers.
constexpr int32_t kChnk = rux::fourCC("chnk");
constexpr int32_t kMidi = rux::fourCC("midi");
constexpr int32_t kLtcy = rux::fourCC("ltcy");
constexpr int32_t kPrst = rux::fourCC("prst");

// A DSP root that records what reaches its setData and answers 'chnk' and
// 'ltcy' with data of its own.
class TestRoot : public CCorvexSuiteDSP {
public:
    using CCorvexSuiteDSP::CCorvexSuiteDSP;
    // Records every call in order as id and bytes, with "(null)" standing for a null pointer. This
    // lets tests tell a null payload from an empty one. 'chnk' is accepted here, and every other
    // id goes on to CCorvexSuiteDSP.
    bool setData(int32_t id, const void* data, int32_t size) override {
        received.push_back({id, data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                                     : std::string("(null)")});
        if (id == kChnk) return true;
        return CCorvexSuiteDSP::setData(id, data, size);
    }
    // Returns pointers into TestRoot's own members: 12 bytes of sound for 'chnk' and the 4-byte
    // latency for 'ltcy'. The latency test compares addresses to show that the plug-in hands out a
    // copy.
    const void* getData(int32_t id, int32_t* size) override {
        if (id == kChnk) {
            *size = static_cast<int32_t>(sound.size());
            return sound.data();
        }
        if (id == kLtcy) {
            *size = sizeof(latency);
            return &latency;
        }
        return CCorvexSuiteDSP::getData(id, size);
    }
    struct Received {
        int32_t id;
        std::string bytes;
    };
    std::vector<Received> received;
    std::string sound = "sound-record";
    int32_t latency = 128;
};

// Builds the DSP side on the first request for 1002, as a product does.
class TestPlugin : public CCorvexSuitePlugin {
public:
    using CCorvexSuitePlugin::CCorvexSuitePlugin;
    // The first request for the DSP id builds TestRoot and passes it to buildDSPSide; the non-null
    // root stops a rebuild on later requests. The base lookup then answers with the Router that
    // SetUp casts to, and TheDSPSideIsBuiltAndMappedOnFirstRequest checks that this Router wraps
    // the root.
    rux::CInterfaceComponent* getInterface(const int* id) override {
        if (*id == ruxPlugin::kDSPInterfaceId && !root) {
            root = new TestRoot(dynamic_cast<ruxPlugin::IDSPParentInterface*>(getExternalAdapter()), getStreamInfo());
            buildDSPSide(root);
        }
        return CCorvexSuitePlugin::getInterface(id);
    }
    TestRoot* root = nullptr;
};

// getChunk hands the caller a buffer from new[]. take copies size bytes and frees the buffer, so
// chunk must be non-null and size not negative.
std::vector<char> take(const char* chunk, int32_t size) {
    std::vector<char> bytes(chunk, chunk + size);
    delete[] chunk;
    return bytes;
}

// Big-endian: 12 becomes 00 00 00 0C, the order Qt's data stream writes.
std::vector<char> beBytes(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

void append(std::vector<char>& out, const std::vector<char>& more) { out.insert(out.end(), more.begin(), more.end()); }

// An envelope header: format, "theVorla", content version.
std::vector<char> header(uint32_t version) {
    // The name is written the way Qt's stream writes a string. First comes a byte count of 16,
    // which is 8 characters times 2 bytes. Then each ASCII character follows as UTF-16 big-endian,
    // a zero byte and then the character.
    std::vector<char> out = beBytes(102000000);
    append(out, beBytes(16));
    for (char c : std::string("theVorla")) {
        out.push_back(0);
        out.push_back(c);
    }
    // The content version goes last. The newer-settings test raises it past what the plug-in
    // accepts.
    append(out, beBytes(version));
    return out;
}

// Counts only the visible message boxes among the top-level widgets, which are the alerts that
// idle() has shown.
std::vector<QMessageBox*> shownAlerts() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    return boxes;
}

class PluginState : public ::testing::Test {
protected:
    // The application, the product modules and the name are set up before the plug-in exists. The
    // automation and parent interfaces are inserted before the first DSP request, because that
    // request builds the DSP side and the Router.
    void SetUp() override {
        shelltest::ensureApplication();
        shelltest::registerProductModules();
        QCoreApplication::setApplicationName(QStringLiteral("theVorla"));
        plugin = new TestPlugin(&adapter);
        const int32_t automationId = ruxPlugin::kAutomationInterfaceId;
        const int32_t parentId = ruxPlugin::kDSPParentInterfaceId;
        plugin->insertInterface(&automation, &automationId);
        plugin->insertInterface(&adapter, &parentId);
        const int32_t routerId = ruxPlugin::kDSPInterfaceId;
        router = dynamic_cast<Router*>(plugin->getInterface(&routerId));
        root = plugin->root;
        table = plugin->getAssignments();
    }
    // Alerts left visible are deleted, so the next test's shownAlerts starts from zero.
    void TearDown() override {
        plugin->release();
        for (QMessageBox* box : shownAlerts()) delete box;
    }

    std::vector<char> chunk(int32_t id) {
        // Preset to -1, so a size the call never wrote would show up.
        int32_t size = -1;
        const char* bytes = plugin->getChunk(id, &size);
        if (!bytes) return {};
        return take(bytes, size);
    }
    bool set(int32_t id, const std::vector<char>& bytes) {
        return plugin->setChunk(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    }

    shelltest::RecordingParent adapter;
    shelltest::RecordingAutomation automation;
    TestPlugin* plugin = nullptr;
    Router* router = nullptr;
    TestRoot* root = nullptr;
    InstanceAssignments* table = nullptr;
};

} // namespace

TEST_F(PluginState, TheDSPSideIsBuiltAndMappedOnFirstRequest) {
    ASSERT_NE(router, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(router->getDSPRoot(), static_cast<ruxPlugin::IDSPInterface*>(root));
    const int32_t ids[] = {1, 3, 4, 7};
    for (int32_t id : ids) EXPECT_NE(plugin->getInterface(&id), nullptr) << id;
    const int32_t none[] = {5001, 5002};
    for (int32_t id : none) EXPECT_EQ(plugin->getInterface(&id), nullptr) << id;
    // The host's automation interface is the root's program name sink.
    EXPECT_TRUE(plugin->setChunk(rux::fourCC("plfi"), nullptr, 0));
    // Setting 'plfi' with no data passes the root's current program name to the host's automation
    // interface.
    EXPECT_EQ(automation.calls, std::vector<std::string>{"name Default"});
}

TEST_F(PluginState, SoundEnvelopeBytes) {
    const std::vector<char> bytes = chunk(kChnk);
    std::vector<char> expected = header(0);
    // The payload is "sound-record", 12 bytes, preceded by its byte count.
    append(expected, beBytes(12));
    append(expected, std::vector<char>(root->sound.begin(), root->sound.end()));
    append(expected, beBytes(0xDEADBEEF));
    EXPECT_EQ(bytes, expected);
    ASSERT_GE(bytes.size(), 8u);
    // Literal bytes, so the byte order is checked independently of beBytes.
    EXPECT_EQ(std::vector<char>(bytes.begin(), bytes.begin() + 4), (std::vector<char>{0x06, 0x14, 0x65, char(0x80)}));

    shelltest::QtStreamReader in(bytes.data(), bytes.size());
    EXPECT_EQ(in.u32(), 102000000u);
    EXPECT_EQ(in.string(), u"theVorla");
    EXPECT_EQ(in.u32(), 0u);
    EXPECT_EQ(in.bytes(), QByteArray("sound-record"));
    EXPECT_EQ(in.u32(), 0xDEADBEEFu);
    // ok() with nothing left means each field was read fully and nothing trails the tag.
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.left(), 0u);
}

TEST_F(PluginState, MidiEnvelopeCarriesTheAssignmentStreamAndRestoresIt) {
    // An empty table: null payload, then the stream of zero records.
    {
        const std::vector<char> bytes = chunk(kMidi);
        shelltest::QtStreamReader in(bytes.data(), bytes.size());
        // Skips the format, the name and the version.
        in.u32(), in.string(), in.u32();
        // Qt writes a null byte array as the count 0xFFFFFFFF, so isNull() tells it from an empty
        // one.
        EXPECT_TRUE(in.bytes().isNull()) << "this product's DSP side has no 'midi' data";
        EXPECT_EQ(in.bytes(), QByteArray(4, '\0'));
        EXPECT_EQ(in.u32(), 0xDEADBEEFu);
        EXPECT_TRUE(in.ok());
        EXPECT_EQ(in.left(), 0u);
    }

    Rux::Vy::VyPatch* patch = root->getConfiguredPatch();
    ASSERT_NE(patch, nullptr);
    ruxPlugin::IDSPInterface* synth = patch->getPartModule(0);
    ruxPlugin::IDSPInterface* reverb = patch->getPartModule(3);
    // a and b go on list 74 in that order, and c on list 1. b keeps a 0.2 to 0.8 range.
    CCorvexSuiteAssignment a(synth, 3), b(reverb, 1), c(synth, 7);
    b.min = 0.2f;
    b.max = 0.8f;
    ASSERT_TRUE(table->addAssignment(74, a));
    ASSERT_TRUE(table->addAssignment(74, b));
    ASSERT_TRUE(table->addAssignment(1, c));
    const std::vector<char> saved = chunk(kMidi);

    // Empties the table with a stream of zero records, so the restore alone refills it.
    ASSERT_TRUE(table->loadFromByteArray(QByteArray(4, '\0')));
    ASSERT_EQ(table->assignmentCount(), 0);
    EXPECT_TRUE(set(kMidi, saved));
    const std::vector<AssignmentInfo> all = table->assignments();
    ASSERT_EQ(all.size(), 3u);
    // The restore lists list 1 before list 74 and keeps a before b within list 74. The reverb
    // entry keeps its range.
    EXPECT_EQ(all[0].list, 1);
    EXPECT_EQ(all[0].module, synth);
    EXPECT_EQ(all[0].parameter, 7);
    EXPECT_EQ(all[1].list, 74);
    EXPECT_EQ(all[1].parameter, 3);
    EXPECT_EQ(all[2].module, reverb);
    EXPECT_FLOAT_EQ(all[2].minimum, 0.2f);
    EXPECT_FLOAT_EQ(all[2].maximum, 0.8f);
}

TEST_F(PluginState, SoundEnvelopeRoundTripAndRawChunks) {
    // The envelope read back must hand exactly its payload to the root.
    EXPECT_TRUE(set(kChnk, chunk(kChnk)));
    ASSERT_FALSE(root->received.empty());
    EXPECT_EQ(root->received.back().id, kChnk);
    EXPECT_EQ(root->received.back().bytes, "sound-record");
    EXPECT_FALSE(plugin->hasIncompatibleSettings());

    // A plain record without the tag reaches the DSP side unchanged.
    std::vector<char> raw(260);
    // 260 bytes with the pattern i*7, wrapping past 255. They carry no header or tag.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
    for (int32_t id : {kChnk, rux::fourCC("chna"), rux::fourCC("chck")}) {
        // Success is asserted only for 'chnk'. set still runs for every id, because it is
        // evaluated first, and the other ids' results are left unchecked.
        EXPECT_TRUE(set(id, raw) || id != kChnk);
        EXPECT_EQ(root->received.back().id, id);
        EXPECT_EQ(root->received.back().bytes, std::string(raw.begin(), raw.end()));
    }
    const std::vector<char> tagOnly = beBytes(0xDEADBEEF);
    set(kChnk, tagOnly);
    // Four bytes that equal the tag are too short for a header, so they reach the root as a raw
    // record.
    EXPECT_EQ(root->received.back().bytes, std::string(tagOnly.begin(), tagOnly.end())) << "four bytes are no envelope";
}

TEST_F(PluginState, NewerSettingsQueueOneAlertEachAndAreNotApplied) {
    // Content version 102000001 is one above 102000000, which the at-limit case shows is still
    // accepted.
    std::vector<char> newer = header(102000001);
    append(newer, beBytes(5));
    append(newer, {'n', 'e', 'w', 'e', 'r'});
    append(newer, beBytes(0xDEADBEEF));
    const size_t before = root->received.size();
    EXPECT_TRUE(set(kChnk, newer));
    EXPECT_TRUE(plugin->hasIncompatibleSettings());
    // A second newer envelope, this time as 'midi', keeps the flag and queues a second alert.
    EXPECT_TRUE(set(kMidi, newer));
    EXPECT_EQ(root->received.size(), before) << "nothing of a newer envelope is applied";
    EXPECT_EQ(plugin->pendingActionCount(), 2u);

    // Each idle shows one alert and dequeues one action. The third idle finds the queue empty and
    // shows nothing.
    plugin->idle();
    ASSERT_EQ(shownAlerts().size(), 1u);
    EXPECT_EQ(shownAlerts()[0]->windowTitle(), QStringLiteral("incompatible settings"));
    EXPECT_EQ(shownAlerts()[0]->text(),
              QStringLiteral("The settings you are trying to load are incompatible with this version of the plug-in. "
                             "\n Please upgrade to the latest version!"));
    EXPECT_EQ(plugin->pendingActionCount(), 1u);
    plugin->idle();
    EXPECT_EQ(shownAlerts().size(), 2u);
    EXPECT_EQ(plugin->pendingActionCount(), 0u);
    plugin->idle();
    EXPECT_EQ(shownAlerts().size(), 2u);

    // The limit itself is compatible; reading it clears the flag.
    std::vector<char> atLimit = header(102000000);
    append(atLimit, beBytes(2));
    append(atLimit, {'o', 'k'});
    append(atLimit, beBytes(0xDEADBEEF));
    // A version equal to the limit is read normally, its payload "ok" reaches the root, and the
    // flag clears.
    EXPECT_TRUE(set(kChnk, atLimit));
    EXPECT_FALSE(plugin->hasIncompatibleSettings());
    EXPECT_EQ(root->received.back().bytes, "ok");
}

TEST_F(PluginState, MalformedEnvelopesChangeNothing) {
    // This assignment on list 10 must survive every malformed case below.
    CCorvexSuiteAssignment kept(root->getConfiguredPatch()->getPartModule(0), 2);
    ASSERT_TRUE(table->addAssignment(10, kept));
    auto envelope = [](const std::vector<char>& body) {
        std::vector<char> out = header(0);
        append(out, body);
        append(out, beBytes(0xDEADBEEF));
        return out;
    };
    // The count is 5000 but only a zero follows, far fewer bytes than 5000 records need.
    std::vector<char> fiveThousand = beBytes(5000);  // a stream claiming 5000 records
    append(fiveThousand, beBytes(0));
    // A null payload marker, then a well-formed 8-byte assignment array whose stream claims too
    // many records.
    std::vector<char> assignmentsCount5000 = beBytes(0xFFFFFFFF);
    append(assignmentsCount5000, beBytes(8));
    append(assignmentsCount5000, fiveThousand);
    // A whole stream whose record names list 132: refused whole.
    auto badList = [] {
        const MidiAssignmentRecord bad{132, QString(), 3, 0, 0.0f, 1.0f, -1};
        // A one-record stream written by the real writer, so the list value is its only fault.
        const QByteArray stream = MidiAssignmentStream::write({bad});
        std::vector<char> b = beBytes(0xFFFFFFFF);
        append(b, beBytes(static_cast<uint32_t>(stream.size())));
        append(b, std::vector<char>(stream.begin(), stream.end()));
        return b;
    }();

    struct Case {
        const char* name;
        int32_t id;
        std::vector<char> bytes;
    } cases[] = {
        {"header cut short", kChnk, [] { auto b = beBytes(102000000); append(b, beBytes(0xDEADBEEF)); return b; }()},
        {"name count past the end", kChnk,
         [] { auto b = beBytes(102000000); append(b, beBytes(0x7FFFFFF0)); append(b, beBytes(0xDEADBEEF)); return b; }()},
        {"odd name count", kChnk,
         [] { auto b = beBytes(102000000); append(b, beBytes(3)); append(b, {'a', 'b', 'c', 0, 0, 0, 0}); append(b, beBytes(0xDEADBEEF)); return b; }()},
        {"payload count 5000 with four bytes there", kChnk, envelope([] { auto b = beBytes(5000); append(b, {1, 2, 3, 4}); return b; }())},
        {"payload count near 4 GiB", kChnk, envelope(beBytes(0xFFFFFFF0))},
        {"payload missing", kChnk, envelope({})},
        {"midi payload count past the end", kMidi, envelope(beBytes(1000))},
        {"midi assignments array past the end", kMidi, envelope([] { auto b = beBytes(0xFFFFFFFF); append(b, beBytes(99)); return b; }())},
        {"midi assignment stream of 5000 records", kMidi, envelope(assignmentsCount5000)},
        {"midi assignment record of list 132", kMidi, envelope(badList)},
    };
    // Counted before the loop. The two 'midi' cases with intact envelopes reach setData even
    // though setChunk returns false for them.
    const size_t before = root->received.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is truncated, has an impossible count, or carries a refused assignment stream.
        EXPECT_FALSE(set(c.id, c.bytes));
        EXPECT_EQ(table->assignmentCount(), 1) << "the loaded assignments stay";
    }
    // Only the well-formed 'midi' envelopes reached the DSP side (with their null payload).
    ASSERT_EQ(root->received.size(), before + 2);
    EXPECT_EQ(root->received.back().id, kMidi);
    // Malformed input queues no alert and is not taken for newer settings.
    EXPECT_EQ(plugin->pendingActionCount(), 0u);
    EXPECT_FALSE(plugin->hasIncompatibleSettings());
}

TEST_F(PluginState, OtherChunksAreCopiesOfTheStateData) {
    std::vector<char> prst = chunk(kPrst);
    // "/Default" with its terminating zero: 9 bytes.
    EXPECT_EQ(std::string(prst.begin(), prst.end()), std::string("/Default", 9)) << "terminating zero included";

    const char path[] = "User/Big Rise.bqx";
    EXPECT_TRUE(plugin->setChunk(kPrst, path, sizeof(path)));
    // The name passed on is the part after the last '/'.
    EXPECT_EQ(automation.calls.back(), "name Big Rise.bqx");
    prst = chunk(kPrst);
    // The chunk returns the stored bytes verbatim, zero included.
    EXPECT_EQ(std::string(prst.begin(), prst.end()), std::string(path, sizeof(path)));

    // The latency is the caller's own copy like every other chunk.
    int32_t size = 0;
    const char* latency = plugin->getChunk(kLtcy, &size);
    ASSERT_NE(latency, nullptr);
    // The latency is a fresh new[] buffer, not a pointer into the root, and the caller frees it
    // with delete[].
    EXPECT_NE(static_cast<const void*>(latency), static_cast<const void*>(&root->latency));
    ASSERT_EQ(size, 4);
    int32_t value = 0;
    std::memcpy(&value, latency, 4);
    EXPECT_EQ(value, 128);
    delete[] latency;

    // An unknown id gives null with the size set to 0, and setting it fails.
    EXPECT_EQ(plugin->getChunk(rux::fourCC("none"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(plugin->setChunk(rux::fourCC("none"), "x", 1));
    EXPECT_TRUE(plugin->setChunk(rux::fourCC("plfi"), nullptr, 0));
    // 'plfi' resends the name set last, not "Default".
    EXPECT_EQ(automation.calls.back(), "name Big Rise.bqx");
    const char lock = 1;
    // The Router answers 'elck' with false, as RouterTest's edit-lock test shows.
    EXPECT_FALSE(plugin->setChunk(rux::fourCC("elck"), &lock, 1)) << "the Router's answer";
}

TEST_F(PluginState, IdleReportsAPendingProgramChange) {
    std::vector<int> reported;
    QObject::connect(table, &InstanceAssignments::programChange, [&](int index) { reported.push_back(index); });
    // 0xC0 is a MIDI program-change status; 5 is the program number.
    const uint8_t program[3] = {0xC0, 5, 0};
    EXPECT_TRUE(table->processMidi(program, 0, true));
    // processMidi only records the change. The signal comes from idle() on the calling thread.
    EXPECT_TRUE(reported.empty());
    plugin->idle();
    EXPECT_EQ(reported, std::vector<int>{5});
    // After reporting the change, the table is paused.
    EXPECT_TRUE(table->isPaused());
}
