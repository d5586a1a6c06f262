/*
 * Turns what a filter does with a TIFF file into text lines that two builds can compare with plain
 * string equality. RowTableFiles gathers the inputs in a fixed order, and RowTableLines drives the
 * given FilterApi through a RecordingHost over an in-memory copy of one file. It makes two passes
 * with separate hosts: one reads the images straight through, the other pauses, saves, reads to
 * the end, restores and reads again. Bulky output is folded into Checksum values, while statuses
 * and counts stay readable so that a mismatch shows where it arose.
 */
#include "tests/win32/row_table.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "host/host_file.h"
#include "host/recording_host.h"
#include "tests/support/corpus.h"

namespace pxtest {
namespace {

// 64-bit FNV-1a: a checksum that is the same on every build.
struct Checksum {
    // Running state, carried over from one Add to the next. Splitting the same bytes over several
    // calls gives the same value, so row boundaries leave no trace in it; the table prints the row
    // count beside the sum for that reason.
    uint64_t value = 0xCBF29CE484222325ull;
    void Add(const void *data, size_t n) {
        const auto *p = static_cast<const uint8_t *>(data);
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 0x100000001B3ull;
    }
    void Add(uint32_t v) {
        // The bytes are taken low first by shifting, so the result does not depend on the
        // machine's byte order: 0x01020304 is added as 04 03 02 01.
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        Add(b, 4);
    }
    std::string Hex() const {
        // Sixteen digits and the terminating NUL.
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return text;
    }
};

std::string HeaderText(const BitmapHeader &h) {
    char text[96];
    // The fields are joined by commas in this fixed order; kindFlags is the one in hexadecimal.
    std::snprintf(text, sizeof text, "%u,%x,%u,%u,%u,%u,%u,%u,%u,%u", h.size, h.kindFlags, h.width, h.height,
                  h.bandWidth, h.bandHeight, h.bitsPerPixel, h.one, h.reserved1, h.reserved2);
    return text;
}

void AddEvents(Checksum *sum, const std::vector<pxhost::Event> &events, size_t from) {
    for (size_t i = from; i < events.size(); ++i) {
        const pxhost::Event &e = events[i];
        // Kind and code go in for every event, so a changed order or an extra event alters the sum
        // even when the event has no data of its own.
        sum->Add(static_cast<uint32_t>(e.kind));
        sum->Add(static_cast<uint32_t>(e.code));
        if (e.kind == pxhost::Event::kBitmapHeader) sum->Add(&e.header, sizeof e.header);
        if (e.kind == pxhost::Event::kPaletteColor) {
            // The one-argument Add widens each colour component to four bytes.
            sum->Add(e.red);
            sum->Add(e.green);
            sum->Add(e.blue);
        }
        if (e.kind == pxhost::Event::kRow) sum->Add(e.row.data(), e.row.size());
    }
}

// The Compression of the directory at `ifd` (1 when the tag is absent), read
// from the file's own bytes, or "?" where the directory is not where a
// classic TIFF at the start of the file puts it (a wrapped file).
std::string CompressionAt(const std::vector<uint8_t> &bytes, uint32_t ifd) {
    if (bytes.size() < 8 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
        return "?";
    const bool little = bytes[0] == 'I';
    // Neither reader checks bounds; the size tests around them must come first. The eight bytes
    // required above cover the read at offset 2.
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1]);
    };
    auto u32 = [&](size_t at) {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42 || static_cast<size_t>(ifd) + 2 > bytes.size()) return "?";
    const uint32_t count = u16(ifd);
    // The whole entry table must fit before the loop reads it: a directory at 8 with 10 entries
    // needs 8 + 2 + 120 = 130 bytes.
    if (static_cast<size_t>(ifd) + 2 + 12 * static_cast<size_t>(count) > bytes.size()) return "?";
    for (uint32_t i = 0; i < count; ++i) {
        // An entry is 12 bytes: tag at 0, type at 2, count at 4, value at 8.
        const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
        if (u16(entry) != 259) continue;
        // A 16-bit value sits in the first two bytes of the four-byte value field in both byte
        // orders. Big-endian 00 05 00 00 is 5 here, but would be 327680 if read as 32 bits.
        if (u16(entry + 2) == 3) return std::to_string(u16(entry + 8));
        if (u16(entry + 2) == 4) return std::to_string(u32(entry + 8));
        return "?";
    }
    return "1";
}

size_t CountRows(const std::vector<pxhost::Event> &events) {
    // Counts from the start of the recording, so a row limit given to ReadOn is a total and not a
    // number of further rows.
    return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                             [](const pxhost::Event &e) { return e.kind == pxhost::Event::kRow; }));
}

bool Ended(const std::vector<pxhost::Event> &events, size_t from) {
    // Starting at `from` keeps an end break of an earlier pass from ending the pass after a
    // restore before it has read anything.
    for (size_t i = from; i < events.size(); ++i)
        if (events[i].kind == pxhost::Event::kBreak && (events[i].code == 2 || events[i].code == 3)) return true;
    return false;
}

// Reads the section with a pause after every row until it ends, fails or
// `rows` rows came; at most a bounded number of calls.
int16_t ReadOn(pxhost::RecordingHost &host, size_t rows, size_t from) {
    for (int calls = 0; calls < 70000; ++calls) {
        // Tested before reading, so a limit of 0 makes no call at all. Running out of calls also
        // returns 0, like a normal end.
        if (Ended(host.events, from) || CountRows(host.events) >= rows) return 0;
        const int16_t status = host.Read();
        if (status != 0) return status;
    }
    return 0;
}

}  // namespace

std::vector<TableFile> RowTableFiles() {
    std::vector<TableFile> files;
    auto add = [&](const std::string &folder, const std::string &label, bool tiffOnly) {
        // With the error code given, a folder that cannot be opened yields no entries instead of
        // throwing.
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            const std::string ext = entry.path().extension().string();
            if (tiffOnly && ext != ".tif" && ext != ".tiff") continue;
            files.push_back({label + "/" + name, folder + "/" + name});
        }
    };
    add(std::string(PXTIFF_SOURCE_DIR) + "/samples", "samples", true);
    // Corpus files are taken whatever their extension, so files that are not TIFFs get lines too.
    add(CorpusDir(), "corpus", false);
    add(std::string(PXTIFF_SOURCE_DIR) + "/fuzz/corpus/fuzz_stream", "generated", true);
    add(std::string(PXTIFF_SOURCE_DIR) + "/fuzz/corpus/fuzz_resume", "generated-resume", true);
    // Directory order is unspecified. Sorting by name matches the key order of the map that the
    // DLL test builds from the table.
    std::sort(files.begin(), files.end(), [](const TableFile &a, const TableFile &b) { return a.name < b.name; });
    return files;
}

std::vector<std::string> RowTableLines(const pxhost::FilterApi &api, const TableFile &file) {
    std::vector<std::string> lines;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!pxhost::ReadWholeFile(file.path, &bytes, &error)) {
        lines.push_back(file.name + "\tunreadable\t" + error);
        return lines;
    }

    // Every image as a host shows it, refusals skipped.
    {
        pxhost::MemoryFile mem(bytes);
        pxhost::RecordingHost host(api);
        const int16_t open = host.Open(mem.host());
        // A refused file gets this line and no other, because the second block returns early on
        // the same refusal.
        lines.push_back(file.name + "\topen\t" + std::to_string(open));
        if (open == 0) {
            const std::vector<pxhost::RecordingHost::Image> images = host.ReadAll(2000);
            for (size_t i = 0; i < images.size(); ++i) {
                const auto &img = images[i];
                // Fresh sums for each image. One without rows shows "0:" and the starting value,
                // and the DLL test looks for that "0:" on images without a decoder.
                Checksum palette, rows;
                for (const auto &c : img.palette) palette.Add(c.data(), c.size());
                for (const auto &r : img.rows) rows.Add(r.data(), r.size());
                lines.push_back(file.name + "\timage " + std::to_string(i) + "\tifd=" + std::to_string(img.ifd) +
                                " compression=" + CompressionAt(bytes, img.ifd) + " header=" + (img.headerSeen ? HeaderText(img.header) : "none") +
                                " palette=" + std::to_string(img.palette.size()) + ":" + palette.Hex() +
                                " rows=" + std::to_string(img.rows.size()) + ":" + rows.Hex() +
                                " aborted=" + std::to_string(img.aborted) + " read=" + std::to_string(img.readStatus) +
                                " end=" + std::to_string(img.endBreak));
            }
            const auto aborts = std::count_if(host.events.begin(), host.events.end(),
                                              [](const pxhost::Event &e) { return e.kind == pxhost::Event::kAbort; });
            // The abort count has to stay last: the DLL test cuts the line at " aborts=" when the
            // two libraries may differ in it.
            lines.push_back(file.name + "\tend\tlooped=" + std::to_string(host.looped) + " at " +
                            std::to_string(host.loopedAt) + " aborts=" + std::to_string(aborts));
        }
    }

    // The first image with a pause after every row: save halfway, read on to
    // the end, restore, and read the rest again. The save area, the rows after
    // the restore and every output of both passes make the checksum.
    {
        pxhost::MemoryFile mem(bytes);
        pxhost::RecordingHost host(api);
        if (host.Open(mem.host()) != 0) return lines;
        host.breakResult = [](int32_t) { return 1; };
        host.Section();
        // Stays 0 when no header arrived; the first ReadOn then reads nothing and the save is
        // taken straight after Section.
        uint32_t height = 0;
        for (const auto &e : host.events)
            if (e.kind == pxhost::Event::kBitmapHeader) height = e.header.height;
        // Rounds down: a height of 7 saves after 3 rows.
        const size_t half = height / 2;
        const int16_t first = ReadOn(host, half, 0);
        const std::vector<uint8_t> saved = host.Save();
        const size_t mark = host.events.size();
        // SIZE_MAX takes the row limit out of play, leaving an end break, a failure or the call
        // bound to stop the pass.
        const int16_t second = ReadOn(host, SIZE_MAX, mark);
        const size_t restoredAt = host.events.size();
        host.Restore(saved);
        const int16_t third = ReadOn(host, SIZE_MAX, restoredAt);
        Checksum sum;
        sum.Add(saved.data(), saved.size());
        AddEvents(&sum, host.events, 0);
        Checksum tailBefore, tailAfter;
        // AddEvents runs to the end of its vector, so the pass before the restore is copied out to
        // stop at restoredAt.
        AddEvents(&tailBefore, std::vector<pxhost::Event>(host.events.begin() + mark, host.events.begin() + restoredAt), 0);
        AddEvents(&tailAfter, std::vector<pxhost::Event>(host.events.begin() + restoredAt, host.events.end()), 0);
        lines.push_back(file.name + "\tresume\tat=" + std::to_string(half) + " status=" + std::to_string(first) + "," +
                        std::to_string(second) + "," + std::to_string(third) + " all=" + sum.Hex() +
                        " same-tail=" + std::to_string(tailBefore.value == tailAfter.value));
    }
    return lines;
}

}  // namespace pxtest
