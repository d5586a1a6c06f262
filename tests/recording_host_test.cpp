// The recording host over the real libpxtiff.so, loaded by path as a host
// loads it: what it records of each output call, and how ReadAll walks the
// images of a file (the end breaks, skipping a refused image or failing rows
// by the pending stack, and stopping at a loop of directories).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "support/tiff_builder.h"

namespace {

using pxhost::Event;
using pxhost::RecordingHost;

const pxhost::FilterApi &Library() {
    static std::unique_ptr<pxhost::LoadedLibrary> lib = [] {
        std::string error;
        auto l = pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &error);
        if (!l) ADD_FAILURE() << error;
        return l;
    }();
    static pxhost::FilterApi none;
    return lib ? lib->api() : none;
}

struct Page {
    uint16_t width = 4, height = 3, bits = 8, samples = 1, photometric = 1;
    std::vector<uint8_t> pixels;    // height rows, uncompressed
    std::vector<uint16_t> colorMap; // written as ColorMap when not empty
    bool packBits = false;          // the strip is PackBits coded (literal runs)
};

uint32_t RowBytesOf(const Page &p) { return (static_cast<uint32_t>(p.width) * p.bits * p.samples + 7) / 8; }

// Rows whose bytes tell the page, the row and the column apart.
std::vector<uint8_t> Pattern(const Page &p, uint8_t salt) {
    std::vector<uint8_t> out(static_cast<size_t>(RowBytesOf(p)) * p.height);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + salt);
    return out;
}

// Each row as one PackBits literal run (rows of at most 128 bytes).
std::vector<uint8_t> PackBitsLiterals(const Page &p) {
    const uint32_t rowBytes = RowBytesOf(p);
    std::vector<uint8_t> out;
    for (size_t at = 0; at + rowBytes <= p.pixels.size(); at += rowBytes) {
        out.push_back(static_cast<uint8_t>(rowBytes - 1));
        out.insert(out.end(), p.pixels.begin() + at, p.pixels.begin() + at + rowBytes);
    }
    return out;
}

// Appends one image with one strip; returns its directory offset.
uint32_t AddPage(pxtest::TiffBuilder &b, const Page &p) {
    const std::vector<uint8_t> coded = p.packBits ? PackBitsLiterals(p) : p.pixels;
    const uint32_t strip = b.Append(coded);
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {p.width})
        .Short(257, {p.height})
        .Short(258, std::vector<uint16_t>(p.samples, p.bits))
        .Short(259, {static_cast<uint16_t>(p.packBits ? 32773 : 1)})
        .Short(262, {p.photometric})
        .Long(273, {strip})
        .Short(277, {p.samples})
        .Short(278, {p.height})
        .Long(279, {static_cast<uint32_t>(coded.size())});
    if (!p.colorMap.empty()) d.Short(320, p.colorMap);
    return b.AddDirectory(d);
}

struct Opened {
    std::unique_ptr<pxhost::MemoryFile> file;
    std::unique_ptr<RecordingHost> host;
};

Opened OpenBytes(const std::vector<uint8_t> &bytes, const pxhost::FilterApi &api = Library()) {
    Opened o{std::make_unique<pxhost::MemoryFile>(bytes), std::make_unique<RecordingHost>(api)};
    EXPECT_EQ(o.host->Open(o.file->host()), 0) << o.host->error;
    return o;
}

std::vector<std::vector<uint8_t>> Rows(const std::vector<uint8_t> &pixels, uint32_t rowBytes) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t at = 0; at + rowBytes <= pixels.size(); at += rowBytes)
        rows.emplace_back(pixels.begin() + at, pixels.begin() + at + rowBytes);
    return rows;
}

// A grey page followed by a 4-bit palette page.
struct TwoPages {
    Page grey, palette;
    uint32_t first = 0, second = 0;
    std::vector<uint8_t> bytes;
    TwoPages() {
        grey.width = 5;
        grey.height = 3;
        grey.pixels = Pattern(grey, 1);
        palette.width = 6;
        palette.height = 2;
        palette.bits = 4;
        palette.photometric = 3;
        palette.pixels = Pattern(palette, 2);
        for (uint32_t i = 0; i < 48; ++i) palette.colorMap.push_back(static_cast<uint16_t>(i * 0x0501 + 0x00FF));
        pxtest::TiffBuilder b(/*bigEndian=*/true);
        first = AddPage(b, grey);
        second = AddPage(b, palette);
        b.SetNext(first, second);
        bytes = b.bytes();
    }
};

class TwoPageFile : public ::testing::TestWithParam<bool> {};

// Both with an OutBreak that lets the whole section run and with one that
// stops after every row, ReadAll shows both pages, in order, whole.
TEST_P(TwoPageFile, ShowsBothImagesInOrderWithTheirEvents) {
    const bool stopEveryRow = GetParam();
    TwoPages f;
    Opened o = OpenBytes(f.bytes);
    RecordingHost &host = *o.host;
    if (stopEveryRow) host.breakResult = [](int32_t code) { return code == PX_BREAK_ROW ? 1 : 0; };

    const std::vector<RecordingHost::Image> images = host.ReadAll();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_FALSE(host.looped);

    EXPECT_EQ(images[0].ifd, f.first);
    EXPECT_TRUE(images[0].headerSeen);
    EXPECT_EQ(images[0].header.width, 5);
    EXPECT_EQ(images[0].header.height, 3);
    EXPECT_EQ(images[0].header.bitsPerPixel, 8);
    EXPECT_FALSE(images[0].paletteSeen);
    EXPECT_EQ(images[0].endBreak, PX_BREAK_NEXT_IMAGE);
    EXPECT_EQ(images[0].rows, Rows(f.grey.pixels, RowBytesOf(f.grey)));

    EXPECT_EQ(images[1].ifd, f.second);
    EXPECT_EQ(images[1].header.kindFlags, PX_KIND_PALETTE);
    EXPECT_EQ(images[1].header.bitsPerPixel, 4);
    ASSERT_TRUE(images[1].paletteSeen);
    ASSERT_EQ(images[1].palette.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // The high byte of each 16-bit component: red i, green 16 + i, blue 32 + i.
        EXPECT_EQ(images[1].palette[i][0], f.palette.colorMap[i] >> 8) << i;
        EXPECT_EQ(images[1].palette[i][1], f.palette.colorMap[16 + i] >> 8) << i;
        EXPECT_EQ(images[1].palette[i][2], f.palette.colorMap[32 + i] >> 8) << i;
    }
    EXPECT_EQ(images[1].endBreak, PX_BREAK_LAST_IMAGE);
    EXPECT_EQ(images[1].rows, Rows(f.palette.pixels, RowBytesOf(f.palette)));
    for (const auto &image : images) {
        EXPECT_FALSE(image.aborted);
        EXPECT_EQ(image.readStatus, 0);
    }

    // The calls, in order, each carrying the host and its second user word.
    std::vector<std::string> seen;
    for (const Event &e : host.events) {
        std::string s = pxhost::EventName(e.kind);
        if (e.kind == Event::kBreak || e.kind == Event::kSectionKind) s += " " + std::to_string(e.code);
        if (e.kind == Event::kRow) s += " " + std::to_string(e.row.size());
        if (e.kind == Event::kPaletteColor) continue;
        seen.push_back(s);
        EXPECT_EQ(e.user1, reinterpret_cast<uintptr_t>(&host));
        EXPECT_EQ(e.user2, host.user2);
    }
    const std::vector<std::string> expected = {
        "OutSectionKind 4", "OutBitmapHeader", "OutRow 5", "OutBreak 8", "OutRow 5", "OutBreak 8", "OutRow 5",
        "OutBreak 3",       "OutSectionKind 4", "OutBitmapHeader", "OutPaletteOpen", "OutPaletteClose",
        "OutRow 3",         "OutBreak 8",       "OutRow 3",        "OutBreak 2"};
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Breaks, TwoPageFile, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "StopAfterEveryRow" : "RunWholeSection"; });

// An image that fails is skipped by the pending stack, and the one after it
// is still shown: whether the section start refuses it or its rows fail.
struct SkipCase {
    const char *name;
    bool refuseSection;  // BitsPerSample 32: the checks refuse the directory
    bool failRows;       // the read of the (PackBits) strip fails
};

void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.name; }

class SkipFailedImage : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipFailedImage, NextImageIsStillShown) {
    const SkipCase c = GetParam();
    Page bad, good;
    bad.width = 8;
    bad.height = 4;
    bad.bits = c.refuseSection ? 32 : 8;
    bad.pixels = Pattern(bad, 3);
    bad.packBits = c.failRows;
    good.width = 3;
    good.height = 2;
    good.pixels = Pattern(good, 4);
    pxtest::TiffBuilder b;
    const uint32_t first = AddPage(b, bad);
    const uint32_t second = AddPage(b, good);
    b.SetNext(first, second);

    Opened o = OpenBytes(b.bytes());
    RecordingHost &host = *o.host;
    if (c.failRows) {
        // The first read after the section start (the strip) fails.
        host.onEvent = [&](const Event &e) {
            if (e.kind == Event::kBitmapHeader && o.file->faults.failReadAt == 0) {
                o.file->faults.failReadAt = o.file->readCalls + 1;
            }
        };
    }
    const std::vector<RecordingHost::Image> images = host.ReadAll();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].ifd, first);
    EXPECT_EQ(images[0].aborted, c.refuseSection);
    if (c.failRows) {
        EXPECT_NE(images[0].readStatus, 0);
        EXPECT_TRUE(images[0].rows.empty());
    }
    EXPECT_EQ(images[0].endBreak, 0);
    EXPECT_EQ(images[1].ifd, second);
    EXPECT_FALSE(images[1].aborted);
    EXPECT_EQ(images[1].endBreak, PX_BREAK_LAST_IMAGE);
    EXPECT_EQ(images[1].rows, Rows(good.pixels, RowBytesOf(good)));
}

INSTANTIATE_TEST_SUITE_P(Failures, SkipFailedImage,
                         ::testing::Values(SkipCase{"RefusedSection", true, false},
                                           SkipCase{"FailingRows", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A refused image with nothing pending is the end of the file.
TEST(RecordingHost, RefusedLastImageEndsTheWalk) {
    Page bad;
    bad.bits = 32;  // refused by the checks (3 bits, once refused, are drawn now)
    bad.pixels = Pattern(bad, 5);
    pxtest::TiffBuilder b;
    AddPage(b, bad);
    Opened o = OpenBytes(b.bytes());
    const auto images = o.host->ReadAll();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(images[0].aborted);
    EXPECT_TRUE(images[0].rows.empty());
    EXPECT_FALSE(o.host->looped);
}

// Next-directory offsets that point back: every directory is shown once, then
// the walk stops at the first one that comes back.
TEST(RecordingHost, LoopOfNextDirectoriesStops) {
    Page a, c;
    a.pixels = Pattern(a, 6);
    c.width = 2;
    c.pixels = Pattern(c, 7);
    pxtest::TiffBuilder b;
    const uint32_t first = AddPage(b, a);
    const uint32_t second = AddPage(b, c);
    b.SetNext(first, second);
    b.SetNext(second, first);
    Opened o = OpenBytes(b.bytes());
    const auto images = o.host->ReadAll();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].ifd, first);
    EXPECT_EQ(images[1].ifd, second);
    EXPECT_EQ(images[1].endBreak, PX_BREAK_NEXT_IMAGE);
    EXPECT_TRUE(o.host->looped);
    EXPECT_EQ(o.host->loopedAt, first);
}

// A directory that names itself as its next one loops at once.
TEST(RecordingHost, DirectoryThatIsItsOwnNextIsShownOnce) {
    Page a;
    a.pixels = Pattern(a, 8);
    pxtest::TiffBuilder b;
    const uint32_t first = AddPage(b, a);
    b.SetNext(first, first);
    Opened o = OpenBytes(b.bytes());
    const auto images = o.host->ReadAll();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rows.size(), 3u);
    EXPECT_TRUE(o.host->looped);
    EXPECT_EQ(o.host->loopedAt, first);
}

// A filter whose PxStreamRead returns 0 and never ends the section must not
// hold the host: ReadAll gives up on the image and, with nothing pending, stops.
int16_t PX_CALL ReadNothing(FileWrapper *, StreamBlock *) { return 0; }

TEST(RecordingHost, ReadThatNeverEndsTheSectionIsCapped) {
    Page a;
    a.pixels = Pattern(a, 9);
    pxtest::TiffBuilder b;
    AddPage(b, a);
    pxhost::FilterApi api = Library();
    api.streamRead = &ReadNothing;
    Opened o = OpenBytes(b.bytes(), api);
    const auto images = o.host->ReadAll();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].endBreak, 0);
    EXPECT_TRUE(images[0].rows.empty());
}

// Each row is copied with the row length of the latest header, and a saved
// position given back brings the same rows again.
TEST(RecordingHost, SaveAndRestoreRepeatTheRows) {
    Page a;
    a.width = 7;
    a.height = 5;
    a.pixels = Pattern(a, 10);
    pxtest::TiffBuilder b;
    AddPage(b, a);
    Opened o = OpenBytes(b.bytes());
    RecordingHost &host = *o.host;
    host.breakResult = [](int32_t) { return 1; };
    host.Section();
    host.Read();
    const std::vector<uint8_t> saved = host.Save();
    ASSERT_EQ(saved.size(), static_cast<size_t>(PX_SAVE_AREA_SIZE));
    host.events.clear();
    host.Read();
    host.Read();
    ASSERT_EQ(host.events.size(), 4u);
    const std::vector<uint8_t> row1 = host.events[0].row, row2 = host.events[2].row;
    EXPECT_EQ(row1.size(), 7u);
    host.Restore(saved);
    host.events.clear();
    host.Read();
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events[0].row, row1);
    uint32_t rowsDone = 0;
    std::memcpy(&rowsDone, host.GetData().data() + pxhost::save_area::kRowsDone, 4);
    EXPECT_EQ(rowsDone, 2u);
}

// A restore into another directory sends no header; the rows that follow
// still have that directory's length, not the length of the image shown last.
TEST(RecordingHost, RestoreIntoAnotherImageKeepsThatImagesRowLength) {
    TwoPages f;
    Opened o = OpenBytes(f.bytes);
    RecordingHost &host = *o.host;
    host.breakResult = [](int32_t) { return 1; };
    host.Section();
    host.Read();
    const std::vector<uint8_t> inGrey = host.Save();
    while (host.events.empty() || host.events.back().code == PX_BREAK_ROW) host.Read();
    host.Section();  // the palette page, 3-byte rows
    host.Read();
    host.Restore(inGrey);
    host.events.clear();
    host.Read();
    ASSERT_FALSE(host.events.empty());
    ASSERT_EQ(host.events[0].kind, Event::kRow);
    EXPECT_EQ(host.events[0].row, Rows(f.grey.pixels, RowBytesOf(f.grey))[1]);
}

TEST(RecordingHost, EventNamesAreTheSlotNames) {
    EXPECT_STREQ(pxhost::EventName(Event::kRow), "OutRow");
    EXPECT_STREQ(pxhost::EventName(Event::kBreak), "OutBreak");
    EXPECT_STREQ(pxhost::EventName(Event::kPaletteColor), "OutPaletteColor");
    EXPECT_STREQ(pxhost::EventName(static_cast<Event::Kind>(99)), "unknown event");
}

}  // namespace
