// Row delivery and position restore: the row loop and its breaks, failures,
// save areas that come back damaged, calls on a stream without buffers, and
// saved positions that resume with the same rows and breaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "support/coders.h"
#include "support/image_spec.h"
#include "support/stream_fixture.h"
#include "tiff/status.h"
#if defined(PXTIFF_HAVE_LIBTIFF)
#include "host/host_file.h"
#include "support/differential.h"
#endif

namespace pxtest {
namespace {

using pxhost::Event;

namespace offs {
constexpr size_t kPendingCount = 76, kSectionIfd = 80, kRowsDone = 84, kStripPos = 88, kBitPos = 92,
                 kBlankRest = 94, kRefRowSave = 96;
}

void Put32(std::vector<uint8_t> &a, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) a[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t> &a, size_t at, uint16_t v) {
    a[at] = static_cast<uint8_t>(v);
    a[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Every stream routine returns with no lock held.
int16_t Read(TestStream &t) {
    int16_t st = t.host->Read();
    EXPECT_EQ(pxmem::HeldLocks(), 0);
    return st;
}
int16_t Section(TestStream &t) {
    int16_t st = t.host->Section();
    EXPECT_EQ(pxmem::HeldLocks(), 0);
    return st;
}
std::vector<uint8_t> Save(TestStream &t) {
    std::vector<uint8_t> area = t.host->Save();
    EXPECT_EQ(pxmem::HeldLocks(), 0);
    return area;
}
void Restore(TestStream &t, const std::vector<uint8_t> &area) {
    t.host->Restore(area);
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

// One event as text, so that sequences compare and print plainly.
std::string Show(const Event &e) {
    std::string s = pxhost::EventName(e.kind);
    switch (e.kind) {
    case Event::kBreak:
    case Event::kAbort:
    case Event::kSectionKind: s += " " + std::to_string(e.code); break;
    case Event::kBitmapHeader: s += " " + std::to_string(e.header.width) + "x" + std::to_string(e.header.height); break;
    case Event::kRow:
        for (uint8_t b : e.row) s += " " + std::to_string(b);
        break;
    default: break;
    }
    return s;
}
std::vector<std::string> Shown(const std::vector<Event> &events, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < events.size(); ++i) out.push_back(Show(events[i]));
    return out;
}

ImageSpec Uncompressed(uint16_t width, uint16_t height, uint16_t rps, uint8_t salt = 0) {
    ImageSpec s;
    s.width = width;
    s.height = height;
    s.rowsPerStrip = rps;
    s.strips = SplitStrips(PatternRows(height, width, salt), width, rps ? rps : height);
    return s;
}

std::vector<uint8_t> RowOf(uint16_t width, uint32_t row, uint8_t salt = 0) {
    std::vector<uint8_t> all = PatternRows(row + 1, width, salt);
    return std::vector<uint8_t>(all.end() - width, all.end());
}

// ---------------------------------------------------------------- the row loop

TEST(PxStreamRead, RowsThenBreaksThenTheEnd) {
    TestStream t(BuildImage(Uncompressed(4, 3, 0)));
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    t.host->events.clear();
    EXPECT_EQ(Read(t), 0);
    std::vector<std::string> expected;
    for (uint32_t r = 0; r < 3; ++r) {
        Event row{Event::kRow};
        row.row = RowOf(4, r);
        expected.push_back(Show(row));
        expected.push_back(r < 2 ? "OutBreak 8" : "OutBreak 2");
    }
    EXPECT_EQ(Shown(t.host->events), expected);
    // A call at the end sends nothing.
    t.host->events.clear();
    EXPECT_EQ(Read(t), 0);
    EXPECT_TRUE(t.host->events.empty());
}

TEST(PxStreamRead, NonzeroBreakStopsAfterTheRow) {
    TestStream t(BuildImage(Uncompressed(4, 3, 0)));
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    t.host->breakResult = [](int32_t) { return 0x10000 | 1; };
    t.host->events.clear();
    EXPECT_EQ(Read(t), 0);
    EXPECT_EQ(Shown(t.host->events).size(), 2u);
    EXPECT_EQ(Le32(t.host->GetData(), offs::kRowsDone), 1u);
    // Only the low 16 bits count: 0x10000 goes on.
    t.host->breakResult = [](int32_t) { return 0x10000; };
    t.host->events.clear();
    EXPECT_EQ(Read(t), 0);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, RowOf(4, 1));
}

TEST(PxStreamRead, LastRowPopsThePendingStackBeforeBreakThree) {
    TiffBuilder b;
    uint32_t a = AddImage(b, Uncompressed(3, 1, 0));
    uint32_t n = AddImage(b, Uncompressed(3, 1, 0));
    ImageSpec d = Uncompressed(4, 2, 0);
    d.next = n;
    d.subIfds = std::vector<uint32_t>{a};
    b.SetFirstIfd(AddImage(b, d));
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    std::vector<uint8_t> atBreak;
    t.host->onEvent = [&](const Event &e) {
        if (e.kind == Event::kBreak && e.code == 3) atBreak = t.host->GetData();
    };
    EXPECT_EQ(Read(t), 0);
    ASSERT_FALSE(atBreak.empty());
    EXPECT_EQ(Le16(atBreak, offs::kPendingCount), 1);
    EXPECT_EQ(Le32(atBreak, offs::kSectionIfd), a);  // the offset pushed last
    EXPECT_EQ(Le32(atBreak, 0), n);
}

TEST(PxStreamRead, BlankRestSendsZerosWithoutReading) {
    TestStream t(BuildImage(Uncompressed(4, 5, 2)));
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    std::vector<uint8_t> area = t.host->GetData();
    Put16(area, offs::kBlankRest, 1);
    t.host->SetData(area);
    t.host->events.clear();
    t.file->ResetCounters();
    EXPECT_EQ(Read(t), 0);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 5u);
    for (const auto &r : rows) EXPECT_EQ(r.row, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(t.file->readCalls, 0u);
}

TEST(PxStreamRead, FailedFetchAbortsAndTheRowIsTriedAgain) {
    // PackBits with one row a strip: row 5's strip read fails once.
    ImageSpec s;
    s.width = 4;
    s.height = 8;
    s.rowsPerStrip = 1;
    s.compression = 32773;
    for (uint32_t r = 0; r < 8; ++r) s.strips.push_back(PackBitsLiteral(RowOf(4, r)));
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    t.host->events.clear();
    t.host->onEvent = [&](const Event &e) {
        if (e.kind == Event::kRow && t.Only(Event::kRow).size() == 5) t.file->faults.failReadAt = t.file->readCalls + 1;
    };
    EXPECT_EQ(Read(t), pxtiff::kFileAccess);
    std::vector<std::string> tail = Shown(t.host->events);
    ASSERT_GE(tail.size(), 3u);
    EXPECT_EQ(tail[tail.size() - 2], "OutBreak 8");
    EXPECT_EQ(tail.back(), "OutAbort 1");
    EXPECT_EQ(t.Only(Event::kRow).size(), 5u);
    EXPECT_EQ(Le32(t.host->GetData(), offs::kRowsDone), 5u);

    t.host->onEvent = nullptr;
    t.host->events.clear();
    EXPECT_EQ(Read(t), 0);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].row, RowOf(4, 5));
}

TEST(PxStreamRead, CorruptStripPast32768IsFailedOnceThenRetriedPast) {
    // One row a strip, 40002 strips; strip 40000 is an LZW stream whose
    // 3838th code would need 13 bits (2001). The strip held is named by a
    // 16-bit number, so a host that retries the row gets the rows the strip's
    // buffer holds, as for a corrupt strip anywhere else, and then goes on.
    constexpr uint16_t kWidth = 3840, kHeight = 40002, kCorrupt = 40000;
    const std::vector<uint8_t> row = RowOf(kWidth, 3);
    std::vector<uint16_t> corrupt = {kLzwClear};
    for (int i = 0; i < 3838; ++i) corrupt.push_back(static_cast<uint16_t>(i & 0xFF));
    TiffBuilder b;
    const uint32_t sound = b.Append(LzwEncode(row));
    const uint32_t soundBytes = static_cast<uint32_t>(LzwEncode(row).size());
    const std::vector<uint8_t> corruptBytes = LzwPack(corrupt);
    const uint32_t bad = b.Append(corruptBytes);
    std::vector<uint32_t> offsets(kHeight, sound), sizes(kHeight, soundBytes);
    offsets[kCorrupt] = bad;
    sizes[kCorrupt] = static_cast<uint32_t>(corruptBytes.size());
    auto dir = b.NewDir();
    dir.Short(256, {kWidth}).Short(257, {kHeight}).Short(258, {8}).Short(259, {5}).Short(262, {1});
    dir.Long(273, offsets).Short(277, {1}).Short(278, {1}).Long(279, sizes);
    b.AddDirectory(dir);

    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    // Start a few rows before the corrupt strip.
    std::vector<uint8_t> area = Save(t);
    Put32(area, offs::kRowsDone, kCorrupt - 1);
    Restore(t, area);
    t.host->events.clear();
    EXPECT_EQ(Read(t), pxtiff::kLzwCorrupt);
    EXPECT_EQ(t.Only(Event::kRow).size(), 1u);
    EXPECT_EQ(t.host->events.back().kind, Event::kAbort);
    EXPECT_EQ(t.desc().curStrip, static_cast<int16_t>(kCorrupt));

    t.host->events.clear();
    EXPECT_EQ(Read(t), 0) << "the retried row is read again from the strip held";
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, row) << "the corrupt strip's buffer still holds the strip before";
    EXPECT_EQ(rows[1].row, row);
    EXPECT_EQ(t.host->events.back().code, PX_BREAK_LAST_IMAGE);
}

// ---------------------------------------------------------------- Tell and Seek

TEST(PxStreamTell, CopiesTheReferenceRowOnlyForTwoDimensionalCoding) {
    struct Case {
        const char *name;
        uint16_t compression;
        std::optional<uint32_t> t4;
        bool copies;
    } cases[] = {
        {"Uncompressed", 1, {}, false},   {"Lzw", 5, {}, false},          {"PackBits", 32773, {}, false},
        {"ModifiedHuffman", 2, {}, false}, {"T4OneDimensional", 3, 0u, false}, {"T4TwoDimensional", 3, 1u, true},
        {"T6", 4, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s;
        s.width = 16;
        s.height = 4;
        s.bitsPerSample = 1;
        s.compression = c.compression;
        s.t4Options = c.t4;
        s.strips = {std::vector<uint8_t>(16, 0)};
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        Section(t);
        std::vector<uint8_t> area = t.host->GetData();
        std::fill(area.begin() + offs::kRefRowSave, area.begin() + offs::kRefRowSave + 1536, 0xAA);
        t.host->SetData(area);
        EXPECT_EQ(t.host->Tell(), 0);
        std::vector<uint8_t> after = t.host->GetData();
        // A fresh section's stripBuf is zeros: a copy shows as two zero bytes.
        EXPECT_EQ(after[offs::kRefRowSave], c.copies ? 0 : 0xAA);
        EXPECT_EQ(after[offs::kRefRowSave + 1], c.copies ? 0 : 0xAA);
        EXPECT_EQ(after[offs::kRefRowSave + 2], 0xAA);  // rowBytes is 2
        EXPECT_EQ(pxmem::HeldLocks(), 0);
    }
}

TEST(PxStreamSeek, RightAfterTellChangesNothing) {
    TestStream t(BuildImage(Uncompressed(4, 9, 4)));
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    t.host->breakResult = [](int32_t) { return 1; };
    Read(t);
    Read(t);
    std::vector<uint8_t> before = t.host->GetData();
    t.host->events.clear();
    std::vector<uint8_t> area = Save(t);
    Restore(t, area);
    EXPECT_TRUE(t.host->events.empty());
    EXPECT_EQ(t.host->GetData(), before);
    t.host->breakResult = nullptr;
    Read(t);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].row, RowOf(4, 2));
}

TEST(PxStreamSeek, IntoAnotherDirectoryReloadsWithoutSectionOutputs) {
    TiffBuilder b;
    ImageSpec first = Uncompressed(4, 6, 2, 1);
    uint32_t second = AddImage(b, Uncompressed(4, 2, 0, 2));  // same row length, see TwoPages
    first.next = second;
    first.colorMap.assign(3 * 256, 0x1234);  // a palette that must not come again
    b.SetFirstIfd(AddImage(b, first));
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    t.host->breakResult = [](int32_t) { return 1; };
    Read(t);
    Read(t);
    std::vector<uint8_t> area = Save(t);
    t.host->breakResult = nullptr;
    Read(t);  // the rest of the first image
    Section(t);
    Read(t);  // and the second
    ASSERT_EQ(t.host->events.back().code, 2);
    t.host->events.clear();
    Restore(t, area);
    EXPECT_TRUE(t.host->events.empty());
    EXPECT_EQ(Read(t), 0);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].row, RowOf(4, 2, 1));
    EXPECT_EQ(t.host->events.back().code, 3);
    EXPECT_TRUE(t.Only(Event::kPaletteOpen).empty());
}

// ---------------------------------------------------------------- damaged save areas

TEST(SaveArea, DamagedAreasEndWithAStatus) {
    TiffBuilder b;
    uint32_t second = AddImage(b, Uncompressed(3, 2, 0, 2));
    ImageSpec first = Uncompressed(4, 6, 2, 1);
    first.next = second;
    b.SetFirstIfd(AddImage(b, first));
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
        std::function<void(TestStream &, int16_t)> check;
    } cases[] = {
        {"PendingCountFiveHundred", [](auto &a) { Put16(a, offs::kPendingCount, 500); },
         [](TestStream &t, int16_t st) {
             EXPECT_EQ(st, 0);
             EXPECT_EQ(t.host->events.back().code, 3);
             EXPECT_EQ(Le16(t.host->GetData(), offs::kPendingCount), 18);
         }},
        {"RowsDoneHuge", [](auto &a) { Put32(a, offs::kRowsDone, 0xFFFFFFF0u); },
         [](TestStream &t, int16_t st) {
             EXPECT_EQ(st, 0);
             EXPECT_TRUE(t.host->events.empty());
         }},
        {"SectionIfdPastTheEnd", [](auto &a) { Put32(a, offs::kSectionIfd, 0x7FFFFFF0u); },
         [](TestStream &t, int16_t st) {
             EXPECT_NE(st, 0);
             EXPECT_EQ(t.Only(Event::kAbort).size(), 2u);  // the reload, then the read
             EXPECT_TRUE(t.Only(Event::kRow).empty());
         }},
        // Strip bytes read as a directory: whatever it gives, a failure is
        // reported and a success delivers rows.
        {"SectionIfdInsideAStrip", [](auto &a) { Put32(a, offs::kSectionIfd, 9); },
         [](TestStream &t, int16_t st) { EXPECT_EQ(st != 0, !t.Only(Event::kAbort).empty()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestStream t(b.bytes());
        ASSERT_EQ(t.Open(), 0);
        Section(t);
        t.host->breakResult = [](int32_t) { return 1; };
        Read(t);
        std::vector<uint8_t> area = Save(t);
        c.damage(area);
        t.host->breakResult = nullptr;
        t.host->events.clear();
        Restore(t, area);
        int16_t st = Read(t);
        c.check(t, st);
        EXPECT_EQ(t.host->Tell(), 0);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
    }
}

TEST(SaveArea, DamagedFaxPositionStaysInsideTheStrip) {
    ImageSpec s;
    s.width = 40;
    s.height = 6;
    s.bitsPerSample = 1;
    s.rowsPerStrip = 3;
    for (uint16_t compression : {2, 3, 4}) {
        SCOPED_TRACE(compression);
        s.compression = compression;
        s.strips = {std::vector<uint8_t>(30, 0x5A), std::vector<uint8_t>(30, 0xA5)};
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        Section(t);
        t.host->breakResult = [](int32_t) { return 1; };
        Read(t);
        std::vector<uint8_t> area = Save(t);
        Put32(area, offs::kStripPos, 0xFFFFFFF0u);
        Put16(area, offs::kBitPos, 0xFFFF);
        t.host->breakResult = nullptr;
        Restore(t, area);
        Read(t);
        EXPECT_EQ(Le32(t.host->GetData(), offs::kRowsDone), 6u);
        EXPECT_LE(Le16(t.host->GetData(), offs::kBitPos), 7);
    }
}

// ---------------------------------------------------------------- streams without buffers

TEST(StreamWithoutBuffers, ReadTellSeekAfterAFailedSectionStart) {
    TestStream t(BuildImage(Uncompressed(4, 3, 0)));
    ASSERT_EQ(t.Open(), 0);
    std::vector<uint8_t> area = t.host->GetData();
    Put32(area, offs::kSectionIfd, 0x00FFFF00u);
    t.host->SetData(area);
    Section(t);
    const int16_t recorded = t.desc().sectionStatus;
    ASSERT_NE(recorded, 0);
    t.host->events.clear();
    EXPECT_EQ(Read(t), recorded);
    EXPECT_EQ(Shown(t.host->events), (std::vector<std::string>{"OutAbort 1"}));
    t.host->events.clear();
    EXPECT_EQ(t.host->Tell(), 0);
    EXPECT_EQ(t.host->Seek(), 0);  // same directory: nothing is reloaded
    EXPECT_TRUE(t.host->events.empty());
    EXPECT_EQ(Read(t), recorded);
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

TEST(StreamWithoutBuffers, ReadAfterAFailedPreparation) {
    ImageSpec s = Uncompressed(4, 3, 0);
    s.compression = 32773;
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    // The section's last allocation is a buffer: find it by counting.
    pxmem::ResetCounters();
    Section(t);
    const uint32_t allocations = pxmem::AllocCalls();
    pxmem::ResetCounters();
    pxmem::FailAllocAt(allocations);
    Section(t);
    pxmem::ResetCounters();
    EXPECT_EQ(t.desc().sectionStatus, pxtiff::kNoMemory);
    t.host->events.clear();
    EXPECT_EQ(Read(t), pxtiff::kNoMemory);
    EXPECT_EQ(Shown(t.host->events), (std::vector<std::string>{"OutAbort 1"}));
}

TEST(StreamWithoutBuffers, ReadTellSeekBeforeAnySectionAndAfterClose) {
    TiffBuilder b;
    uint32_t second = AddImage(b, Uncompressed(3, 2, 0, 2));
    ImageSpec first = Uncompressed(4, 3, 0, 1);
    first.next = second;
    b.SetFirstIfd(AddImage(b, first));
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(Read(t), pxtiff::kNoMemory);
    EXPECT_EQ(t.host->Tell(), 0);

    Section(t);
    Read(t);
    std::vector<uint8_t> inSecond = Save(t);  // after break 3: sectionIfd is the second
    t.host->api().streamClose(t.host->wrapper(), t.host->block());
    t.host->events.clear();
    EXPECT_EQ(Read(t), pxtiff::kNoMemory);
    EXPECT_EQ(Shown(t.host->events), (std::vector<std::string>{"OutAbort 1"}));
    EXPECT_EQ(t.host->Tell(), 0);
    t.host->events.clear();
    // Another directory is loaded again as usual.
    Restore(t, inSecond);
    EXPECT_TRUE(t.host->events.empty());
    Section(t);
    EXPECT_EQ(Read(t), 0);
    auto rows = t.Only(Event::kRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].row, RowOf(3, 1, 2));
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

// ---------------------------------------------------------------- resume

// Shows everything from the current position to the end of the file, as a
// host does: PxStreamRead until a break ends the image, PxStreamSection after
// 3 (and first, when the position was taken at a break 3).
void RunToEnd(TestStream &t, bool sectionFirst = false) {
    if (sectionFirst) Section(t);
    for (int guard = 0; guard < 1000; ++guard) {
        size_t before = t.host->events.size();
        ASSERT_EQ(Read(t), 0);
        int32_t last = 0;
        for (size_t i = before; i < t.host->events.size(); ++i)
            if (t.host->events[i].kind == Event::kBreak) last = t.host->events[i].code;
        if (last == 2) return;
        ASSERT_NE(last, 0) << "a read that sends nothing";
        if (last == 3) Section(t);
    }
    FAIL() << "the file did not end";
}

// Page 1: 12 uncompressed rows in strips of 4; page 2: 7 PackBits rows in
// strips of 3. Both have rows of 6 bytes: the recording host keeps a row as
// long as the latest header says, and a restored position sends no header.
std::vector<uint8_t> TwoPages() {
    TiffBuilder b;
    ImageSpec second;
    second.width = 6;
    second.height = 7;
    second.rowsPerStrip = 3;
    second.compression = 32773;
    for (const auto &strip : SplitStrips(PatternRows(7, 6, 3), 6, 3)) second.strips.push_back(PackBitsRows(strip, 6));
    uint32_t secondAt = AddImage(b, second);
    ImageSpec first = Uncompressed(6, 12, 4, 1);
    first.next = secondAt;
    b.SetFirstIfd(AddImage(b, first));
    return b.bytes();
}

struct ResumeCase {
    const char *name;
    uint32_t breakNumber;  // the save is taken at this break, counted from 1 over the file
};

class Resume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(Resume, SameRowsAndBreaksAgain) {
    const std::vector<uint8_t> bytes = TwoPages();
    TestStream t(bytes);
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    uint32_t breaks = 0;
    const uint32_t stopAt = GetParam().breakNumber;
    t.host->breakResult = [&](int32_t) { return ++breaks == stopAt ? 1 : 0; };
    while (breaks < stopAt) {
        size_t before = t.host->events.size();
        ASSERT_EQ(Read(t), 0);
        if (breaks < stopAt && t.host->events.size() > before && t.host->events.back().code == 3) Section(t);
    }
    const bool imageEnded = t.host->events.back().code == 3;
    const std::vector<uint8_t> area = Save(t);
    t.host->breakResult = nullptr;
    size_t mark = t.host->events.size();
    RunToEnd(t, imageEnded);
    const std::vector<std::string> firstTime = Shown(t.host->events, mark);
    ASSERT_FALSE(firstTime.empty());

    // Restored in the same stream, after it went on into the other image.
    t.host->events.clear();
    Restore(t, area);
    RunToEnd(t, imageEnded);
    EXPECT_EQ(Shown(t.host->events), firstTime);

    // And again, after it has read every image once more.
    t.host->events.clear();
    Restore(t, area);
    RunToEnd(t, imageEnded);
    EXPECT_EQ(Shown(t.host->events), firstTime);

    // In a stream block of its own, which has shown the file once (so that
    // the recording host knows the row length).
    TestStream other(bytes);
    ASSERT_EQ(other.Open(), 0);
    other.host->ReadAll();
    other.host->events.clear();
    Restore(other, area);
    RunToEnd(other, imageEnded);
    EXPECT_EQ(Shown(other.host->events), firstTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resume,
                         ::testing::Values(ResumeCase{"FirstRow", 1}, ResumeCase{"MiddleOfAStrip", 2},
                                           ResumeCase{"LastRowOfAStrip", 4}, ResumeCase{"FirstRowOfAStrip", 5},
                                           ResumeCase{"MiddleOfTheImage", 7}, ResumeCase{"LastRowOfTheImage", 12},
                                           ResumeCase{"OtherSectionFirstRow", 13},
                                           ResumeCase{"OtherSectionLastRowOfAStrip", 15},
                                           ResumeCase{"OtherSectionMiddleOfAStrip", 17}),
                         [](const auto &info) { return std::string(info.param.name); });

#if defined(PXTIFF_HAVE_LIBTIFF)
// Fax positions inside a strip resume exactly, also when the strip (or the
// whole directory) has to be read again first. The rows are compared with the
// filter's own rows of the first pass, so this holds whatever the decoder.
TEST(ResumeFax, InsideAStripAfterTheStripWasReadAgain) {
    struct Case {
        const char *name;
        uint16_t compression;
        uint32_t t4;
    } cases[] = {{"ModifiedHuffman", 2, 0}, {"T4OneDimensional", 3, 0}, {"T4TwoDimensional", 3, 1}, {"T6", 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSpec page;
        page.width = 77;
        page.height = 24;
        page.bitsPerSample = 1;
        page.photometric = 0;
        page.compression = c.compression;
        page.t4Options = c.t4;
        page.rowsPerStrip = 8;
        page.rows = TestPattern(page, 7);
        WriteSpec other = page;
        other.compression = 1;
        other.rows = TestPattern(other, 9);
        const std::string path = TempPath(std::string("resume_fax_") + c.name + ".tif");
        std::string why;
        ASSERT_TRUE(WriteWithLibtiff({page, other}, path, &why)) << why;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;

        TestStream t(bytes);
        ASSERT_EQ(t.Open(), 0);
        Section(t);
        uint32_t breaks = 0;
        t.host->breakResult = [&](int32_t) { return ++breaks == 11 ? 1 : 0; };  // row 10, inside strip 1
        Read(t);
        ASSERT_EQ(breaks, 11u);
        const std::vector<uint8_t> area = Save(t);
        t.host->breakResult = nullptr;
        size_t mark = t.host->events.size();
        RunToEnd(t);  // strip 2, then the other page
        const std::vector<std::string> firstTime = Shown(t.host->events, mark);

        t.host->events.clear();
        Restore(t, area);  // another directory is loaded: strip 1 is read again
        RunToEnd(t);
        EXPECT_EQ(Shown(t.host->events), firstTime);

        TestStream fresh(bytes);
        ASSERT_EQ(fresh.Open(), 0);
        fresh.host->ReadAll();  // ends on the other page, with the same row length
        fresh.host->events.clear();
        Restore(fresh, area);
        RunToEnd(fresh);
        EXPECT_EQ(Shown(fresh.host->events), firstTime);
    }
}

// A host that scrolls back and forth restores one position again and again.
// Every resume of a dense, sound T.6 page (every pixel a change of colour,
// each coded in one bit) is exact, however often it is restored: the work
// budget of the strip held comes back with each restore.
TEST(ResumeFax, OnePositionRestoredThirtyTimes) {
    WriteSpec page;
    page.width = 1728;
    page.height = 200;
    page.bitsPerSample = 1;
    page.photometric = 0;
    page.compression = 4;
    page.rowsPerStrip = 200;
    page.rows.assign(page.height, std::vector<uint8_t>(page.width / 8, 0xAA));
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(WriteBytesWithLibtiff({page}, "resume_fax_thirty", &bytes, &why)) << why;

    TestStream t(bytes);
    ASSERT_EQ(t.Open(), 0);
    Section(t);
    std::vector<uint8_t> area;
    SaveAfterRows(*t.host, 2, &area);
    size_t mark = t.host->events.size();
    RunToEnd(t);
    const std::vector<std::vector<uint8_t>> firstTime = RowsSince(*t.host, mark);
    ASSERT_EQ(firstTime, std::vector<std::vector<uint8_t>>(page.rows.begin() + 2, page.rows.end()));
    for (int restore = 1; restore <= 30; ++restore) {
        SCOPED_TRACE("restore " + std::to_string(restore));
        t.host->events.clear();
        Restore(t, area);
        RunToEnd(t);
        ASSERT_TRUE(RowsSince(*t.host) == firstTime);
    }
}
#endif

}  // namespace
}  // namespace pxtest
