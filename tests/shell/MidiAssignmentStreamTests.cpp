// The MIDI assignment stream: byte layout (checked with Qt's own data stream
// reader at version 9), round trips through the table, and refusal of
// streams whose counts or lengths the data does not hold.

#include <gtest/gtest.h>

#include <QDataStream>

#include "shell/InstanceAssignments.h"
#include "shell/MidiAssignmentStream.h"
#include "tests/shell/MidiAssignmentTestRig.h"

using shelltest::Rig;

namespace {

// Builds a byte array from int values, each narrowed to one char, so 0xFF becomes a single byte;
// this lets a case spell out big-endian fields byte by byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) out.append(static_cast<char>(v));
    return out;
}

// Writes one record in the field order the reader expects: list, path, parameter, a zero mode,
// minimum 0, maximum 1 and host index -1.
void putRecord(QDataStream& out, qint32 list, const QString& path, qint32 parameter) {
    out << list << path << parameter << qint32(0) << 0.0f << 1.0f << qint32(-1);
}

// Writes a well-formed stream: the true record count, then one record per pair, with parameters
// numbered 0, 1, 2 in order, so {{1,"synth/"},{2,"synth/filter/"}} gives parameters 0 and 1.
QByteArray streamOf(std::initializer_list<std::pair<qint32, const char*>> records) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(9);
    out << qint32(records.size());
    qint32 parameter = 0;
    for (const auto& [list, path] : records) putRecord(out, list, QString::fromUtf8(path), parameter++);
    return data;
}

// An empty table still writes its count as a four-byte big-endian zero; with no root, nothing is
// written at all.
TEST(MidiAssignmentStream, EmptyTableWritesFourZeroBytes) {
    Rig rig;
    EXPECT_EQ(rig.table->saveToByteArray(&rig.root), bytes({0, 0, 0, 0}));
    EXPECT_TRUE(rig.table->saveToByteArray(nullptr).isEmpty());
}

// The records come back ordered by list: list 1 first, though list 74 was added first. Paths are
// taken relative to the root, so the root's path is empty and the filter's is "synth/filter/".
TEST(MidiAssignmentStream, WrittenRecordsReadBackWithQtDataStreamVersion9) {
    Rig rig;
    ASSERT_TRUE(rig.add(74, &rig.filter, 3, 0.25f, 0.75f, -1));
    ASSERT_TRUE(rig.add(1, &rig.root, 6, 1.0f, 0.0f, 6));
    const QByteArray data = rig.table->saveToByteArray(&rig.root);

    // The record of list 1 starts at byte 4: 00 00 00 01, then the empty path of the root.
    EXPECT_EQ(data.mid(0, 12), bytes({0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}));

    // Reading with Qt's own reader at the same version shows the bytes follow QDataStream's
    // encoding; atEnd shows nothing trails the last record.
    QDataStream in(data);
    in.setVersion(9);
    qint32 count = 0, list = 0, parameter = 0, mode = 0, hostIndex = 0;
    float minimum = 0, maximum = 0;
    QString path;
    in >> count;
    EXPECT_EQ(count, 2);
    in >> list >> path >> parameter >> mode >> minimum >> maximum >> hostIndex;
    EXPECT_EQ(list, 1);
    EXPECT_EQ(path, "");
    EXPECT_EQ(parameter, 6);
    EXPECT_FLOAT_EQ(minimum, 1.0f);
    EXPECT_FLOAT_EQ(maximum, 0.0f);
    EXPECT_EQ(hostIndex, 6);
    in >> list >> path >> parameter >> mode >> minimum >> maximum >> hostIndex;
    EXPECT_EQ(list, 74);
    EXPECT_EQ(path, "synth/filter/");
    EXPECT_EQ(parameter, 3);
    EXPECT_FLOAT_EQ(minimum, 0.25f);
    EXPECT_FLOAT_EQ(maximum, 0.75f);
    EXPECT_EQ(hostIndex, -1);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
}

// List 0 and list 131 are the two ends of the accepted range. The three entries of list 5 must
// keep their order synth, filter, root.
TEST(MidiAssignmentStream, RoundTripKeepsEveryAssignmentAndListOrder) {
    Rig source;
    ASSERT_TRUE(source.add(5, &source.synth, 2, 0.1f, 0.9f));
    ASSERT_TRUE(source.add(5, &source.filter, 1));
    ASSERT_TRUE(source.add(5, &source.root, 0, 0.0f, 1.0f, 12));
    ASSERT_TRUE(source.add(0, &source.synth, 7));
    ASSERT_TRUE(source.add(131, &source.filter, 4, 1.0f, 0.0f));
    const QByteArray data = source.table->saveToByteArray(&source.root);

    Rig target;
    ASSERT_TRUE(target.add(9, &target.synth, 0));  // replaced by the load
    ASSERT_TRUE(target.table->loadFromByteArray(data));
    const std::vector<AssignmentInfo> read = target.table->assignments();
    const std::vector<AssignmentInfo> written = source.table->assignments();
    ASSERT_EQ(read.size(), written.size());
    // The modules belong to two different rigs, so they are matched by role: the load resolves
    // each path against the target rig's own root.
    auto same = [&](ruxPlugin::IDSPInterface* a, ruxPlugin::IDSPInterface* b) {
        return (a == &source.synth && b == &target.synth) || (a == &source.filter && b == &target.filter) ||
               (a == &source.root && b == &target.root);
    };
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].list, written[i].list) << i;
        EXPECT_TRUE(same(written[i].module, read[i].module)) << i;
        EXPECT_EQ(read[i].parameter, written[i].parameter) << i;
        // The ranges are compared exactly, not approximately, so a round trip must not change a
        // float.
        EXPECT_EQ(read[i].minimum, written[i].minimum) << i;
        EXPECT_EQ(read[i].maximum, written[i].maximum) << i;
        EXPECT_EQ(read[i].hostIndex, written[i].hostIndex) << i;
    }
    // Saving the loaded table must give back the same bytes.
    EXPECT_EQ(target.table->saveToByteArray(&target.root), data);
}

TEST(MidiAssignmentStream, StreamsTheDataDoesNotHoldChangeNothing) {
    Rig rig;
    ASSERT_TRUE(rig.add(3, &rig.synth, 1));
    const QByteArray good = streamOf({{1, "synth/"}, {2, "synth/filter/"}});
    const QByteArray before = rig.table->saveToByteArray(&rig.root);

    // The count of 5000 is far more than the two records that follow it. The path length
    // 0x7FFFFFF0 exceeds the data. A QString length counts UTF-16 bytes, so a length of 1 cannot
    // hold one whole code unit.
    std::vector<std::pair<const char*, QByteArray>> cases = {
        {"count 5000", bytes({0, 0, 0x13, 0x88}) + good.mid(4)},
        {"negative count", bytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {"count beyond the records", bytes({0, 0, 0, 3}) + good.mid(4)},
        {"path longer than the data", bytes({0, 0, 0, 1, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xF0, 0, 0x61}) + QByteArray(28, 0)},
        {"odd path length", bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0x61}) + QByteArray(24, 0)},
    };
    // Every cut of the good stream from 1 byte up is refused; a cut of 0 bytes is left out because
    // an empty array loads as an empty table.
    for (int cut = 1; cut < good.size(); ++cut) cases.push_back({"truncated", good.left(cut)});
    for (const auto& [name, data] : cases) {
        EXPECT_FALSE(rig.table->loadFromByteArray(data)) << name << " " << data.size();
        // Comparing the saved bytes with the earlier save shows the refused load left the table
        // unchanged.
        EXPECT_EQ(rig.table->saveToByteArray(&rig.root), before) << name << " " << data.size();
    }

    // The reader is also called directly. After the full stream it reports Ok with two records.
    // With only 5 bytes it reports Truncated and leaves the vector empty, though it held two
    // records before the call.
    std::vector<MidiAssignmentRecord> records;
    EXPECT_EQ(MidiAssignmentStream::read(good.constData(), static_cast<size_t>(good.size()), records),
              MidiAssignmentStream::ReadStatus::Ok);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(MidiAssignmentStream::read(good.constData(), 5, records), MidiAssignmentStream::ReadStatus::Truncated);
    EXPECT_TRUE(records.empty());
}

// A stream is read and checked whole before the table changes: one bad
// record (a list outside 0..131, a path that names no module) refuses it and
// leaves every assignment as it was.
TEST(MidiAssignmentStream, ABadRecordChangesNothing) {
    struct Case {
        const char* name;
        QByteArray data;
        bool taken;
    };
    // Only the last case is taken. It replaces the existing list-9 assignment, so the count
    // becomes 3 and the filter's assignment is gone.
    const Case cases[] = {
        {"list 132", streamOf({{1, "synth/"}, {132, "synth/"}, {2, "synth/"}}), false},
        {"list -2", streamOf({{-2, "synth/"}}), false},
        {"list -1 last", streamOf({{1, "synth/"}, {2, "synth/"}, {-1, "synth/"}}), false},
        {"unknown module", streamOf({{1, "synth/"}, {2, "synth/nothing/"}}), false},
        {"path leaving the root", streamOf({{1, "synth/"}, {2, "../root/synth/"}}), false},
        {"a full stream", streamOf({{1, "synth/"}, {2, "synth/filter/"}, {3, ""}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.add(9, &rig.filter, 0));
        EXPECT_EQ(rig.table->loadFromByteArray(c.data), c.taken);
        EXPECT_EQ(rig.table->assignmentCount(), c.taken ? 3 : 1);
        EXPECT_EQ(rig.table->findAssignment(&rig.filter, 0), c.taken ? -1 : 9);
    }

    Rig rig;
    ASSERT_TRUE(rig.add(9, &rig.filter, 0));
    EXPECT_TRUE(rig.table->loadFromByteArray(QByteArray()));  // an empty array is an empty table
    EXPECT_EQ(rig.table->assignmentCount(), 0);
}

// The 4096 records cycle lists 0..131 and parameters 0..7, filling the table so that a further add
// fails.
TEST(MidiAssignmentStream, TableHoldsAtMost4096AndRejectedRecordsAreSkipped) {
    Rig rig;
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(9);
    out << qint32(4096);
    for (int i = 0; i < 4096; ++i) putRecord(out, i % 132, "synth/", i % 8);
    ASSERT_TRUE(rig.table->loadFromByteArray(data));
    EXPECT_EQ(rig.table->assignmentCount(), 4096);
    EXPECT_FALSE(rig.add(0, &rig.synth, 0));
    // Learning into a full table only replaces.
    rig.armLearn(&rig.synth, 0);
    rig.send(0xB0, 50, 64);
    EXPECT_EQ(rig.table->findAssignment(&rig.synth, 0), 50);
    EXPECT_EQ(rig.table->assignmentCount(), 4096 - 512 + 1);

    // Refuses every assignment of parameter 1. The load still succeeds and only skips those
    // records, so parameters 0 and 2 land.
    class Picky : public InstanceAssignments {
    public:
        using InstanceAssignments::InstanceAssignments;
        bool rejectAssignment(const CCorvexSuiteAssignment* a) override { return a->parameter == 1; }
    };
    // Built on the rig's host, router, root and root cell, so paths resolve to the rig's own
    // modules.
    Picky picky(&rig.host, &rig.router, &rig.root, &rig.rootCell);
    EXPECT_TRUE(picky.loadFromByteArray(streamOf({{1, "synth/"}, {2, "synth/"}, {3, "synth/"}})));
    EXPECT_EQ(picky.assignmentCount(), 2);
    EXPECT_EQ(picky.findAssignment(&rig.synth, 1), -1);
}

} // namespace
