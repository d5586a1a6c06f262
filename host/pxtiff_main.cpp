// pxtiff: the command-line face of the filter.
//
//   pxtiff info FILE...           what the filter sees in each file
//   pxtiff convert FILE [-o OUT]  every image of a file as PNG pictures
//
// Both drive the filter through its exported routines, as a host would. `info`
// also looks into the stream block (the tool links the filter's code) for what
// a host is never told: the byte order, the first directory offset, and the
// tags and status of each directory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/png_image.h"
#include "host/recording_host.h"
#include "interface/rows_unread.h"
#include "interface/stream_block.h"
#include "tiff/image_desc.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"
#include "tiff/tile_tags.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A file with more images than this is cut short (the stack of pending
// directories can make a file look endless without a plain loop).
constexpr uint32_t kMaxImages = 100000;

const char kUsage[] =
    "usage: pxtiff info [--wrapped] FILE...\n"
    "       pxtiff convert [--wrapped] FILE [-o OUT]\n"
    "       pxtiff --help\n";

const char kHelp[] =
    "pxtiff: TIFF images through the pxtiff filter, as a document-viewing host sees them.\n"
    "\n"
    "Commands:\n"
    "  info FILE...\n"
    "      For each file: the file type the filter reports, the byte order, the\n"
    "      offset of the first directory, and every image in the order a host is\n"
    "      shown them (sub-images before the directory that follows their parent),\n"
    "      each with its size, bits per pixel, samples, photometric interpretation,\n"
    "      compression and strip count (tile count and size for a tiled image).\n"
    "      An image the filter refuses gets a line \"status N\" with the meaning\n"
    "      of N. A loop of next-directory offsets is reported and ends the list.\n"
    "      Exits 1 when a file cannot be opened.\n"
    "  convert FILE [-o OUT]\n"
    "      Writes every image of FILE as a PNG picture: OUT.png for the first image,\n"
    "      OUT-2.png, OUT-3.png ... for the next, numbered by the image's place in\n"
    "      the file. Without -o, OUT is the file's name without its directory and\n"
    "      extension, in the current directory. Bilevel and grey images become 8-bit\n"
    "      grey, palette images keep their colours, RGB stays RGB. An image the\n"
    "      filter refuses, or whose rows fail, is skipped with a message (its number\n"
    "      is left unused) and the exit status is 1; the other images are still\n"
    "      written. A directory that comes back (a loop of next-directory offsets)\n"
    "      ends the file with a message. Progress is shown on standard error when it\n"
    "      is a terminal.\n"
    "\n"
    "Options:\n"
    "  -o OUT, --output OUT\n"
    "      (convert) the name the PNG files are given; a trailing \".png\" is dropped,\n"
    "      and OUT may start with a directory that already exists, e.g. -o pics/page.\n"
    "  --wrapped\n"
    "      (info, convert) the TIFF data starts further into the file: the\n"
    "      little-endian 32-bit number at byte 20 gives where (host file type 1504).\n"
    "  -h, --help\n"
    "      this text.\n"
    "\n"
    "Exit status: 0 when everything was shown or written, 1 when a file could not\n"
    "be opened, an image was skipped or a file is truncated, 2 for a command line\n"
    "pxtiff does not take.\n";

int Usage(const char *problem) {
    if (problem != nullptr) std::fprintf(stderr, "pxtiff: %s\n", problem);
    std::fputs(kUsage, stderr);
    std::fputs("Run 'pxtiff --help' for the commands and options.\n", stderr);
    return kExitUsage;
}

const char *PhotometricName(uint16_t p) {
    switch (p) {
    case 0: return "WhiteIsZero";
    case 1: return "BlackIsZero";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "transparency mask";
    case 5: return "separated";
    case 6: return "YCbCr";
    default: return "unknown";
    }
}

const char *CompressionName(uint16_t c) {
    switch (c) {
    case 1: return "none";
    case 2: return "CCITT modified Huffman";
    case 3: return "CCITT T.4";
    case 4: return "CCITT T.6";
    case 5: return "LZW";
    case 6: return "old JPEG";
    case 7: return "JPEG";
    case 8: return "Deflate";
    case 32773: return "PackBits";
    default: return "unknown";
    }
}

uint32_t Le32(const std::vector<uint8_t> &area, uint32_t at) {
    return static_cast<uint32_t>(area[at]) | (static_cast<uint32_t>(area[at + 1]) << 8) |
           (static_cast<uint32_t>(area[at + 2]) << 16) | (static_cast<uint32_t>(area[at + 3]) << 24);
}

uint32_t SectionIfd(pxhost::RecordingHost &host) {
    return Le32(host.GetData(), pxhost::save_area::kSectionIfd);
}

// Moves the stream to the next image without reading the rows of this one:
// the top of the pending stack becomes the section. False when nothing is
// pending.
bool SkipToNextImage(pxhost::RecordingHost &host) {
    host.Tell();
    std::vector<uint8_t> area = host.GetData();
    uint16_t pending =
        static_cast<uint16_t>(area[pxhost::save_area::kPendingCount] | (area[pxhost::save_area::kPendingCount + 1] << 8));
    if (pending > 19) pending = 19;
    if (pending == 0) return false;
    --pending;
    const uint32_t next = Le32(area, pxhost::save_area::kPendingIfds + 4u * pending);
    for (int i = 0; i < 4; ++i) area[pxhost::save_area::kSectionIfd + i] = static_cast<uint8_t>(next >> (8 * i));
    area[pxhost::save_area::kPendingCount] = static_cast<uint8_t>(pending);
    area[pxhost::save_area::kPendingCount + 1] = static_cast<uint8_t>(pending >> 8);
    host.SetData(area);
    return true;
}

// What the section start told the host.
struct SectionSeen {
    bool aborted = false;
    bool headerSeen = false;
    pxhost::PngSource source;
};

SectionSeen StartSection(pxhost::RecordingHost &host) {
    host.events.clear();
    host.Section();
    SectionSeen seen;
    for (const pxhost::Event &e : host.events) {
        switch (e.kind) {
        case pxhost::Event::kAbort: seen.aborted = true; break;
        case pxhost::Event::kBitmapHeader:
            seen.headerSeen = true;
            seen.source.header = e.header;
            break;
        case pxhost::Event::kPaletteOpen:
            seen.source.hasPalette = true;
            seen.source.palette.clear();
            break;
        case pxhost::Event::kPaletteColor:
            seen.source.palette.push_back(
                {static_cast<uint8_t>(e.red), static_cast<uint8_t>(e.green), static_cast<uint8_t>(e.blue)});
            break;
        default: break;
        }
    }
    host.events.clear();
    return seen;
}

// The status that made the filter refuse the section just started: what the
// section start recorded, else the status of loading the directory again.
int16_t RefusalStatus(StreamBlock *sb, uint32_t ifd) {
    if (sb->desc.sectionStatus != 0) return sb->desc.sectionStatus;
    pxtiff::ImageDesc scratch;
    pxtiff::ResetImageDesc(&scratch);
    uint32_t next = 0;
    const int16_t status = pxtiff::LoadDirectory(sb->Reader(), ifd, sb->byteOrder, &scratch, &next);
    pxtiff::ReleaseImageDesc(&scratch);
    return status;
}

struct OpenedFile {
    std::unique_ptr<pxhost::DiskFile> file;
    std::unique_ptr<pxhost::RecordingHost> host;
};

// Opens a file as a host does; prints why when it cannot.
bool OpenStream(const std::string &path, uint16_t fileType, const pxhost::FilterApi &api, OpenedFile *out) {
    std::string error;
    out->file = pxhost::DiskFile::Open(path, &error);
    if (!out->file) {
        std::fprintf(stderr, "pxtiff: %s: cannot open the file: %s\n", path.c_str(), error.c_str());
        return false;
    }
    out->host = std::make_unique<pxhost::RecordingHost>(api);
    const int16_t status = out->host->Open(out->file->host(), fileType);
    if (status != 0) {
        if (!out->host->error.empty()) {
            std::fprintf(stderr, "pxtiff: %s: %s\n", path.c_str(), out->host->error.c_str());
        } else if (fileType == PX_FILE_TYPE_WRAPPED) {
            std::fprintf(stderr,
                         "pxtiff: %s: not a TIFF file, and no TIFF header at the offset stored at byte 20 "
                         "(PxStreamOpen returned %d)\n",
                         path.c_str(), status);
        } else {
            std::fprintf(stderr,
                         "pxtiff: %s: not a TIFF file: it does not start with a TIFF header \"II\" or \"MM\" "
                         "(PxStreamOpen returned %d; for TIFF data further into a file try --wrapped)\n",
                         path.c_str(), status);
        }
        return false;
    }
    return true;
}

std::string OpenInfoText(const StreamOpenInfo &info) {
    char text[sizeof info.type + 1] = {};
    std::memcpy(text, info.type, sizeof info.type);
    return text;
}

int Info(const std::vector<std::string> &paths, uint16_t fileType) {
    const pxhost::FilterApi api = pxhost::LinkedFilterApi();
    int result = kExitOk;
    for (const std::string &path : paths) {
        OpenedFile opened;
        if (!OpenStream(path, fileType, api, &opened)) {
            result = kExitFailed;
            continue;
        }
        pxhost::RecordingHost &host = *opened.host;
        StreamBlock *sb = host.block();
        std::printf("%s: file type \"%s\", byte order %s, first directory at %u", path.c_str(),
                    OpenInfoText(host.openInfo).c_str(),
                    sb->byteOrder == pxtiff::kOrderMM   ? "MM (big-endian)"
                    : sb->byteOrder == pxtiff::kOrderII ? "II (little-endian)"
                                                        : "unknown",
                    sb->firstIfd);
        if (sb->baseOffset != 0) std::printf(", TIFF data at byte %u of the file", sb->baseOffset);
        std::printf("\n");

        std::set<uint32_t> shown;
        uint32_t number = 0;
        for (;;) {
            const uint32_t ifd = SectionIfd(host);
            if (!shown.insert(ifd).second) {
                std::printf("  directory at %u comes back: the next-directory offsets form a loop; no further images\n",
                            ifd);
                break;
            }
            if (number >= kMaxImages) {
                std::printf("  more than %u images; the rest are not listed\n", kMaxImages);
                break;
            }
            ++number;
            const SectionSeen seen = StartSection(host);
            const pxtiff::ImageDesc &d = sb->desc;
            const uint16_t strips = d.stripCount;
            const unsigned bpp = seen.headerSeen ? seen.source.header.bitsPerPixel
                                                 : static_cast<unsigned>(d.SamplesPerPixel() * d.BitsPerSample());
            std::printf("  image %u (directory at %u): %u x %u, %u bit%s per pixel (%u x %u bits), %u sample%s, "
                        "photometric %u (%s), compression %u (%s), ",
                        number, ifd, d.ImageWidth(), d.ImageLength(), bpp, bpp == 1 ? "" : "s",
                        d.SamplesPerPixel(), d.BitsPerSample(), d.SamplesPerPixel(),
                        d.SamplesPerPixel() == 1 ? "" : "s", d.Photometric(), PhotometricName(d.Photometric()),
                        d.Compression(), CompressionName(d.Compression()));
            pxtiff::TileGeometry tiles;
            if (pxtiff::IsTiled(d) && pxtiff::GetTileGeometry(d, &tiles))
                std::printf("%u tile%s of %u x %u\n", tiles.tiles, tiles.tiles == 1 ? "" : "s", tiles.tileWidth,
                            tiles.tileLength);
            else
                std::printf("%u strip%s\n", strips, strips == 1 ? "" : "s");
            if (seen.aborted) {
                const int16_t status = RefusalStatus(sb, ifd);
                std::printf("    refused: status %d: %s\n", status, pxtiff::StatusMessage(status));
            }
            if (!SkipToNextImage(host)) break;
        }
        std::fflush(stdout);
    }
    return result;
}

// Progress of one image on standard error, only when it is a terminal and the
// image takes a while.
class Progress {
public:
    explicit Progress(std::string label) : label_(std::move(label)), tty_(isatty(STDERR_FILENO) == 1) {
        start_ = last_ = std::chrono::steady_clock::now();
    }
    ~Progress() { Done(); }
    void Row(uint32_t done, uint32_t total) {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        std::fprintf(stderr, "\r%s: row %u of %u (%u%%)", label_.c_str(), done, total,
                     total ? static_cast<unsigned>(100ull * done / total) : 0u);
        shown_ = true;
    }
    void Done() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

private:
    std::string label_;
    bool tty_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

std::string BaseName(const std::string &path) {
    std::string name = path;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) name = "image";
    return name;
}

int Convert(const std::string &path, std::string out, uint16_t fileType) {
    if (!pxhost::PngAvailable()) {
        std::fprintf(stderr, "pxtiff: this pxtiff was built without libpng and cannot write pictures\n");
        return kExitFailed;
    }
    if (out.empty()) out = BaseName(path);
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) out.resize(out.size() - 4);

    const pxhost::FilterApi api = pxhost::LinkedFilterApi();
    OpenedFile opened;
    if (!OpenStream(path, fileType, api, &opened)) return kExitFailed;
    pxhost::RecordingHost &host = *opened.host;
    // Take control back after every row, so that rows go to the picture as
    // they come and never pile up in the host.
    host.breakResult = [](int32_t code) { return code == PX_BREAK_ROW ? 1 : 0; };

    int result = kExitOk;
    std::set<uint32_t> shown;
    uint32_t number = 0;
    uint32_t written = 0;
    for (;;) {
        const uint32_t ifd = SectionIfd(host);
        if (!shown.insert(ifd).second) {
            std::fprintf(stderr,
                         "pxtiff: %s: directory at %u comes back (the next-directory offsets form a loop); "
                         "the file ends here\n",
                         path.c_str(), ifd);
            break;
        }
        if (number >= kMaxImages) {
            std::fprintf(stderr, "pxtiff: %s: more than %u images; the rest are not converted\n", path.c_str(),
                         kMaxImages);
            result = kExitFailed;
            break;
        }
        ++number;
        const std::string name = number == 1 ? out + ".png" : out + "-" + std::to_string(number) + ".png";
        const SectionSeen seen = StartSection(host);
        if (seen.aborted || !seen.headerSeen) {
            const int16_t status = RefusalStatus(host.block(), ifd);
            std::fprintf(stderr, "pxtiff: %s: image %u (directory at %u) is refused by the filter: status %d: %s; "
                         "skipped\n",
                         path.c_str(), number, ifd, status, pxtiff::StatusMessage(status));
            result = kExitFailed;
            if (!SkipToNextImage(host)) break;
            continue;
        }

        const BitmapHeader &h = seen.source.header;
        pxhost::PngWriter writer;
        std::string error;
        if (!writer.Open(name, seen.source, &error)) {
            std::fprintf(stderr, "pxtiff: %s: image %u: %s; skipped\n", path.c_str(), number, error.c_str());
            result = kExitFailed;
            if (!SkipToNextImage(host)) break;
            continue;
        }
        const size_t rowBytes = pxhost::RecordingHost::RowBytes(h);
        Progress progress(path + ": image " + std::to_string(number));
        uint32_t rows = 0;
        int32_t endBreak = 0;
        int16_t readStatus = 0;
        bool failed = false;
        // One row per call, plus slack for a call that brings only the end.
        const uint64_t maxCalls = static_cast<uint64_t>(h.height) + 4;
        uint32_t idle = 0;
        for (uint64_t call = 0; endBreak == 0 && !failed; ++call) {
            if (call >= maxCalls || idle >= 2) {
                error = "the filter stopped delivering rows";
                failed = true;
                break;
            }
            host.events.clear();
            readStatus = host.Read();
            bool progressMade = false;
            for (const pxhost::Event &e : host.events) {
                if (e.kind == pxhost::Event::kRow) {
                    progressMade = true;
                    if (!writer.WriteRow(e.row.data(), std::min(rowBytes, e.row.size()), &error)) {
                        failed = true;
                        break;
                    }
                    ++rows;
                } else if (e.kind == pxhost::Event::kBreak &&
                           (e.code == PX_BREAK_LAST_IMAGE || e.code == PX_BREAK_NEXT_IMAGE)) {
                    endBreak = e.code;
                    progressMade = true;
                }
            }
            host.events.clear();
            if (readStatus != 0) {
                error = "status " + std::to_string(readStatus) + ": " + pxtiff::StatusMessage(readStatus);
                failed = true;
                break;
            }
            idle = progressMade ? 0 : idle + 1;
            progress.Row(rows, h.height);
        }
        progress.Done();
        if (!failed && !writer.Finish(&error)) failed = true;
        if (failed) {
            writer.Abandon();
            std::fprintf(stderr, "pxtiff: %s: image %u (directory at %u): the rows fail at row %u: %s; skipped\n",
                         path.c_str(), number, ifd, rows, error.c_str());
            result = kExitFailed;
            if (!SkipToNextImage(host)) break;
            continue;
        }
        ++written;
        std::printf("%s: image %u: %u x %u, %u bit%s per pixel -> %s\n", path.c_str(), number, h.width, h.height,
                    h.bitsPerPixel, h.bitsPerPixel == 1 ? "" : "s", name.c_str());
        if (const uint32_t unread = pxtiff::RowsUnread(host.block())) {
            std::fprintf(stderr, "pxtiff: %s: image %u: the file is truncated: %u row%s could not be read and are blank\n",
                         path.c_str(), number, unread, unread == 1 ? "" : "s");
            result = kExitFailed;
        }
        if (endBreak == PX_BREAK_LAST_IMAGE) break;
    }
    std::fflush(stdout);
    if (written == 0 && result == kExitOk) {
        std::fprintf(stderr, "pxtiff: %s: no image was written\n", path.c_str());
        result = kExitFailed;
    }
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    // Line by line, so that what goes to standard output and the messages on
    // standard error keep their order when both go to one file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string &a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
    }
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    if (command == "help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command != "info" && command != "convert") return Usage(("unknown command '" + command + "'").c_str());

    uint16_t fileType = PX_FILE_TYPE_TIFF;
    std::string out;
    bool outGiven = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a == "--wrapped") {
            fileType = PX_FILE_TYPE_WRAPPED;
        } else if (!optionsEnded && command == "convert" && (a == "-o" || a == "--output")) {
            if (i + 1 >= args.size()) return Usage("-o needs a name");
            out = args[++i];
            outGiven = true;
            if (out.empty()) return Usage("-o needs a name");
        } else if (!optionsEnded && command == "convert" && a.rfind("--output=", 0) == 0) {
            out = a.substr(9);
            outGiven = true;
            if (out.empty()) return Usage("-o needs a name");
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return Usage(("unknown option '" + a + "' for " + command).c_str());
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return Usage(("'" + command + "' needs a FILE").c_str());
    if (command == "info") return Info(files, fileType);
    if (files.size() > 1) return Usage(outGiven ? "convert takes one FILE" : "convert takes one FILE (and -o OUT)");
    return Convert(files[0], out, fileType);
}
