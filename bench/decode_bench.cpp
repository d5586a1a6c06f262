// Decoding speed of the filter against libtiff, as a host sees it: every row
// of the first image of each file handed to the same viewer routines.
//
//   decode_bench [--passes N] [--only SUBSTRING] [--open-only] FILE...
//
// In one process, from the same bytes in memory:
// - the filter through its public routines, with a host whose row routine
//   reads every 61st byte of the row and whose break routine counts breaks;
// - libtiff (TIFFClientOpen with a map procedure, TIFFReadEncodedStrip over
//   every strip) handing every row of each strip to the same two routines,
//   called through function pointers so that neither side can inline them.
// The passes alternate between the two; each side's median is printed with
// the ratio filter / libtiff, and the geometric mean of the ratios at the end.
// Peak memory is the filter's: the most the memory layer held at once during
// a pass (this program links the test build of the filter, which counts it),
// and, beside it, that together with what the compression libraries took
// from malloc themselves (libdeflate, libjpeg and libwebp take no allocator
// from the filter; zlib, zstd and liblzma allocate through the memory layer
// and are in its count already). This program replaces malloc for that: a
// block is counted when malloc's caller lies in one of those libraries and a
// filter pass is running, so libtiff's own use of the same libraries is not.
// With --compare, one pass of each side keeps every row, and the rows are
// compared byte for byte (the count of rows that differ, and the largest
// difference of one byte), the padding bits after a row's last pixel left out.
// A file the filter refuses (or libtiff cannot read) is listed and skipped.
// With --open-only, each side only opens the file and starts the image (the
// filter: PxStreamOpen, PxStreamSection, PxStreamClose; libtiff:
// TIFFClientOpen, TIFFClose): the fixed cost of an image, in microseconds.
#include <link.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/memory_testing.h"
#include "pxtiff.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

using Bytes = std::vector<uint8_t>;

// --- the compression libraries' own allocations ----------------------------

// The code of the libraries whose malloc calls are counted.
struct CodeRange {
    uintptr_t start, end;
};
CodeRange gLibraryCode[32];
int gLibraryRanges = 0;

// Counting is on only while a filter pass runs (one thread: the benchmark's).
bool gCounting = false;
int64_t gLibraryLive = 0;
int64_t gCombinedPeak = 0;  // memory layer + libraries, from gLayerBase
int64_t gLayerBase = 0;

// The counted blocks and their sizes (open addressing; a library holds a few
// dozen blocks at most).
constexpr size_t kSlots = 4096;
struct Slot {
    void *block;
    size_t bytes;
};
Slot gSlots[kSlots];
size_t gCounted = 0;

bool FromLibrary(const void *caller) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < gLibraryRanges; ++i)
        if (a >= gLibraryCode[i].start && a < gLibraryCode[i].end) return true;
    return false;
}

size_t SlotOf(const void *block) { return (reinterpret_cast<uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

void SampleCombined() {
    const int64_t total = pxmem::LiveBytes() - gLayerBase + gLibraryLive;
    if (total > gCombinedPeak) gCombinedPeak = total;
}

void Count(void *block, size_t bytes) {
    if (block == nullptr || gCounted + 1 >= kSlots) return;
    size_t i = SlotOf(block);
    while (gSlots[i].block != nullptr) i = (i + 1) % kSlots;
    gSlots[i] = {block, bytes};
    ++gCounted;
    gLibraryLive += static_cast<int64_t>(bytes);
    SampleCombined();
}

// Forgets a counted block (a no-op for any other).
void Uncount(void *block) {
    if (gCounted == 0 || block == nullptr) return;
    size_t i = SlotOf(block);
    while (gSlots[i].block != nullptr && gSlots[i].block != block) i = (i + 1) % kSlots;
    if (gSlots[i].block == nullptr) return;
    SampleCombined();  // a layer block taken while the library held this one
    gLibraryLive -= static_cast<int64_t>(gSlots[i].bytes);
    --gCounted;
    // Close the gap so that later probes still find their blocks.
    gSlots[i].block = nullptr;
    for (size_t j = (i + 1) % kSlots; gSlots[j].block != nullptr; j = (j + 1) % kSlots) {
        const Slot moved = gSlots[j];
        gSlots[j].block = nullptr;
        size_t k = SlotOf(moved.block);
        while (gSlots[k].block != nullptr) k = (k + 1) % kSlots;
        gSlots[k] = moved;
    }
}

int AddLibrary(dl_phdr_info *info, size_t, void *) {
    static const char *const kNames[] = {"libdeflate", "libjpeg", "libwebp", "libsharpyuv"};
    const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    bool wanted = false;
    for (const char *n : kNames) wanted = wanted || std::strstr(name, n) != nullptr;
    if (!wanted) return 0;
    for (int i = 0; i < info->dlpi_phnum && gLibraryRanges < 32; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        gLibraryCode[gLibraryRanges++] = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
    }
    return 0;
}

}  // namespace

extern "C" {
void *malloc(size_t bytes) {
    void *p = __libc_malloc(bytes);
    if (gCounting && FromLibrary(__builtin_return_address(0))) Count(p, bytes);
    return p;
}
void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    if (gCounting && FromLibrary(__builtin_return_address(0))) Count(p, n * size);
    return p;
}
void *realloc(void *old, size_t bytes) {
    const bool counted = gCounting && FromLibrary(__builtin_return_address(0));
    Uncount(old);
    void *p = __libc_realloc(old, bytes);
    if (counted) Count(p, bytes);
    return p;
}
void free(void *block) {
    Uncount(block);
    __libc_free(block);
}
}

namespace {

// --- the viewer both sides feed ------------------------------------------

struct Viewer {
    uint32_t rowBytes = 0;
    uint32_t rows = 0;
    uint32_t breaks = 0;
    uint32_t sum = 0;
    int32_t ended = 0;
    Bytes *keep = nullptr;  // --compare: every row, one after another
    uint8_t lastByteBits = 0xFF;  // the bits of a row's last byte that hold pixels
};

void PX_CALL ViewRow(const uint8_t *row, uintptr_t user1, uintptr_t) {
    auto *v = reinterpret_cast<Viewer *>(user1);
    uint32_t sum = v->sum;
    for (uint32_t i = 0; i < v->rowBytes; i += 61) sum += row[i];
    v->sum = sum;
    ++v->rows;
    if (v->keep != nullptr) v->keep->insert(v->keep->end(), row, row + v->rowBytes);
}
int32_t PX_CALL ViewBreak(int32_t code, int32_t, uintptr_t user1, uintptr_t) {
    auto *v = reinterpret_cast<Viewer *>(user1);
    ++v->breaks;
    if (code == PX_BREAK_LAST_IMAGE || code == PX_BREAK_NEXT_IMAGE) v->ended = code;
    return 0;
}
void PX_CALL ViewHeader(const BitmapHeader *h, uintptr_t user1, uintptr_t) {
    auto *v = reinterpret_cast<Viewer *>(user1);
    const uint32_t bits = uint32_t{h->bitsPerPixel} * h->width;
    v->rowBytes = (bits + 7) / 8;
    v->lastByteBits = bits % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits % 8));
}
int32_t gAborted = 0;
void PX_CALL ViewAbort(int32_t, uintptr_t, uintptr_t) { gAborted = 1; }

bool gOpenOnly = false;
bool gCompare = false;

// Called through these (volatile) pointers on the libtiff side.
PxOutRow volatile gRow = &ViewRow;
PxOutBreak volatile gBreak = &ViewBreak;

// --- the filter ---------------------------------------------------------

struct BenchFile {
    HostFile host;  // first: the filter sees only this
    const Bytes *bytes;
    uint32_t pos;
};
int32_t PX_CALL FileRead(HostFile *self, void *buffer, uint32_t count, uint32_t *got) {
    auto *f = reinterpret_cast<BenchFile *>(self);
    const uint32_t size = static_cast<uint32_t>(f->bytes->size());
    const uint32_t n = f->pos < size ? std::min(count, size - f->pos) : 0;
    std::memcpy(buffer, f->bytes->data() + f->pos, n);
    f->pos += n;
    *got = n;
    return 0;
}
int32_t PX_CALL FileSeek(HostFile *self, uint32_t origin, uint32_t offset) {
    auto *f = reinterpret_cast<BenchFile *>(self);
    f->pos = origin == 2 ? static_cast<uint32_t>(f->bytes->size()) : offset;
    return 0;
}
int32_t PX_CALL FileTell(HostFile *self, uint32_t *pos) {
    *pos = reinterpret_cast<BenchFile *>(self)->pos;
    return 0;
}

// One whole image through the filter; false when it was refused or short.
bool FilterPass(const Bytes &bytes, uint32_t height, Viewer *v) {
    BenchFile file = {{nullptr, FileRead, nullptr, FileSeek, FileTell}, &bytes, 0};
    StreamBlock *sb = PxAllocProc();
    FileWrapper *fw = nullptr;
    PxLocalUp(&file.host, &fw, sb);
    PxSetSoRtn(PX_SLOT_BREAK, reinterpret_cast<PxRoutine>(&ViewBreak), sb);
    PxSetSoRtn(PX_SLOT_BITMAP_HEADER, reinterpret_cast<PxRoutine>(&ViewHeader), sb);
    PxSetSoRtn(PX_SLOT_ROW, reinterpret_cast<PxRoutine>(&ViewRow), sb);
    PxSetSoRtn(PX_SLOT_ABORT, reinterpret_cast<PxRoutine>(&ViewAbort), sb);
    PxSetUser(reinterpret_cast<uintptr_t>(v), 0, sb);
    StreamOpenInfo info;
    gAborted = 0;
    bool ok = false;
    if (PxStreamOpen(fw, PX_FILE_TYPE_TIFF, nullptr, &info, sb) == 0) {
        PxStreamSection(fw, sb);
        int16_t status = 0;
        while (!gOpenOnly && v->ended == 0 && !gAborted && (status = PxStreamRead(fw, sb)) == 0) {
        }
        ok = status == 0 && !gAborted && (gOpenOnly || v->rows == height);
    }
    PxStreamClose(fw, sb);
    HostFile *back = nullptr;
    PxLocalDown(fw, &back);
    PxFreeProc(sb);
    return ok;
}

// --- libtiff --------------------------------------------------------------

struct MemoryTiff {
    const Bytes *bytes;
    uint64_t pos;
};
tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<MemoryTiff *>(h);
    const uint64_t left = m->pos < m->bytes->size() ? m->bytes->size() - m->pos : 0;
    const uint64_t k = std::min<uint64_t>(left, static_cast<uint64_t>(n));
    std::memcpy(buf, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t MemWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemoryTiff *>(h);
    if (whence == SEEK_SET) m->pos = off;
    else if (whence == SEEK_CUR) m->pos += off;
    else m->pos = m->bytes->size() + off;
    return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff *>(h)->bytes->size(); }
int MemMap(thandle_t h, void **base, toff_t *size) {
    auto *m = static_cast<MemoryTiff *>(h);
    *base = const_cast<uint8_t *>(m->bytes->data());
    *size = m->bytes->size();
    return 1;
}
void MemUnmap(thandle_t, void *, toff_t) {}

struct LibtiffImage {
    uint32_t height = 0;
    uint16_t compression = 0;
};

bool LibtiffPass(const Bytes &bytes, Bytes *strip, Viewer *v, LibtiffImage *image) {
    MemoryTiff m{&bytes, 0};
    TIFF *tif = TIFFClientOpen("bench", "r", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    if (!tif) return false;
    uint32_t height = 0, rps = 0;
    uint16_t compression = 1;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (rps > height) rps = height;
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    const tmsize_t stripBytes = TIFFStripSize(tif);
    if (strip->size() < static_cast<size_t>(stripBytes)) strip->resize(static_cast<size_t>(stripBytes));
    v->rowBytes = static_cast<uint32_t>(rowBytes);
    const PxOutRow row = gRow;
    const PxOutBreak brk = gBreak;
    const uintptr_t user = reinterpret_cast<uintptr_t>(v);
    bool ok = true;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    uint32_t y = 0;
    for (uint32_t s = 0; s < strips && ok && !gOpenOnly; ++s) {
        if (TIFFReadEncodedStrip(tif, s, strip->data(), stripBytes) < 0) {
            ok = false;
            break;
        }
        for (uint32_t r = 0; r < rps && y < height; ++r, ++y) {
            row(strip->data() + r * rowBytes, user, 0);
            brk(y + 1 == height ? PX_BREAK_LAST_IMAGE : PX_BREAK_ROW, 0, user, 0);
        }
    }
    TIFFClose(tif);
    image->height = height;
    image->compression = compression;
    return ok && (gOpenOnly || v->rows == height);
}

// --- timing ---------------------------------------------------------------

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(".tif");
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv) {
    int passes = 9;
    std::string only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--passes" && i + 1 < argc) passes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--open-only") gOpenOnly = true;
        else if (a == "--compare") gCompare = true;
        else files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: decode_bench [--passes N] [--only SUBSTRING] [--open-only] [--compare] FILE...\n");
        return 2;
    }
    dl_iterate_phdr(AddLibrary, nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);

    const char *unit = gOpenOnly ? "us" : "ms";
    const double scale = gOpenOnly ? 1e6 : 1e3;
    std::printf("| file | compression | size KB | filter %s | libtiff %s | filter / libtiff | filter peak KB | "
                "with libraries KB |\n",
                unit, unit);
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|\n");
    double logSum = 0;
    int compared = 0;
    Bytes strip;
    for (const std::string &path : files) {
        const std::string name = BaseName(path);
        if (!only.empty() && name.find(only) == std::string::npos) continue;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (bytes.empty()) {
            std::printf("| %s | | | cannot be read | | | | |\n", name.c_str());
            continue;
        }
        Viewer probe;
        LibtiffImage image;
        if (!LibtiffPass(bytes, &strip, &probe, &image)) {
            std::printf("| %s | | | | libtiff cannot read it | | | |\n", name.c_str());
            continue;
        }
        Viewer first;
        if (!FilterPass(bytes, image.height, &first)) {
            std::printf("| %s | %u | %zu | refused | | | | |\n", name.c_str(), image.compression, bytes.size() / 1024);
            continue;
        }
        if (gCompare) {
            Bytes filterRows, libtiffRows;
            Viewer a, b;
            a.keep = &filterRows;
            b.keep = &libtiffRows;
            FilterPass(bytes, image.height, &a);
            LibtiffPass(bytes, &strip, &b, &image);
            uint32_t differ = 0, worst = 0;
            const bool sameShape = a.rowBytes == b.rowBytes && filterRows.size() == libtiffRows.size();
            for (size_t y = 0; sameShape && y < a.rows; ++y) {
                bool rowDiffers = false;
                for (size_t i = y * a.rowBytes; i < (y + 1) * a.rowBytes; ++i) {
                    // The padding bits after a row's last pixel are no part of
                    // the picture (libtiff's fax decoders leave them as the
                    // strip buffer held them; the filter clears them).
                    const uint8_t bits = i + 1 == (y + 1) * a.rowBytes ? a.lastByteBits : 0xFF;
                    const int d = std::abs(int{filterRows[i] & bits} - int{libtiffRows[i] & bits});
                    if (d != 0) rowDiffers = true;
                    worst = std::max<uint32_t>(worst, static_cast<uint32_t>(d));
                }
                differ += rowDiffers;
            }
            if (!sameShape) {
                std::printf("%s: rows of %u and %u bytes, %zu and %zu bytes in all\n", name.c_str(), a.rowBytes,
                            b.rowBytes, filterRows.size(), libtiffRows.size());
            } else {
                std::printf("%s: %u of %u rows differ, largest byte difference %u\n", name.c_str(), differ, a.rows,
                            worst);
            }
            continue;
        }
        // Peak memory from a pass of its own: the count of the libraries'
        // blocks (a lookup at every malloc and free) stays out of the timing.
        int64_t peak = 0, combined = 0;
        {
            Viewer counted;
            const int64_t before = pxmem::LiveBytes();
            pxmem::ResetPeakBytes();
            gLayerBase = before;
            gCombinedPeak = 0;
            gCounting = true;
            FilterPass(bytes, image.height, &counted);
            gCounting = false;
            peak = pxmem::PeakBytes() - before;
            combined = std::max(gCombinedPeak, peak);
        }
        // A pass decodes the file `runs` times on each side, so that a pass
        // of a small file lasts at least kPassSeconds and the clock's and the
        // machine's jitter weigh as little as on the large files.
        constexpr double kPassSeconds = 0.002;
        uint32_t runs = 1;
        {
            Viewer a, b;
            auto t0 = std::chrono::steady_clock::now();
            FilterPass(bytes, image.height, &a);
            auto t1 = std::chrono::steady_clock::now();
            LibtiffPass(bytes, &strip, &b, &image);
            auto t2 = std::chrono::steady_clock::now();
            const double once = std::max(1e-7, std::min(Seconds(t0, t1), Seconds(t1, t2)));
            runs = static_cast<uint32_t>(std::clamp(std::ceil(kPassSeconds / once), 1.0, 10000.0));
        }
        std::vector<double> filterTimes, libtiffTimes;
        for (int p = 0; p < passes; ++p) {
            Viewer a, b;
            auto t0 = std::chrono::steady_clock::now();
            for (uint32_t r = 0; r < runs; ++r) {
                a = Viewer();
                FilterPass(bytes, image.height, &a);
            }
            auto t1 = std::chrono::steady_clock::now();
            for (uint32_t r = 0; r < runs; ++r) {
                b = Viewer();
                LibtiffPass(bytes, &strip, &b, &image);
            }
            auto t2 = std::chrono::steady_clock::now();
            filterTimes.push_back(Seconds(t0, t1) / runs);
            libtiffTimes.push_back(Seconds(t1, t2) / runs);
            if (!gOpenOnly && (a.breaks != image.height || b.breaks != image.height)) {
                std::fprintf(stderr, "%s: %u and %u breaks for %u rows\n", name.c_str(), a.breaks, b.breaks,
                             image.height);
            }
        }
        const double f = Median(filterTimes) * scale, l = Median(libtiffTimes) * scale;
        const double ratio = f / l;
        logSum += std::log(ratio);
        ++compared;
        std::printf("| %s | %u | %zu | %.2f | %.2f | %.2f | %lld | %lld |\n", name.c_str(), image.compression,
                    bytes.size() / 1024, f, l, ratio, static_cast<long long>(peak / 1024),
                    static_cast<long long>(combined / 1024));
        std::fflush(stdout);
    }
    if (compared > 0) std::printf("\ngeometric mean of %d ratios: %.2f\n", compared, std::exp(logSum / compared));
    return 0;
}
