// Comparing the filter's rows with libtiff's, and writing test images with
// libtiff.
//
// libtiff is the independent decoder: it reads each directory and gives the
// rows it decodes. Which directories come out, and in which order, is the
// filter's own rule (each directory, then its SubIFDs from the last value to
// the first, each with its own SubIFDs and next chain, before the directory
// that follows), so the walk below reproduces that order from the file's
// bytes, with the same pending stack of at most 19 entries, and asks libtiff
// to decode each directory it reaches.
#include "tests/support/differential.h"

#ifdef PXTIFF_HAVE_LIBTIFF

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <unistd.h>

#include "host/filter_api.h"
#include "host/host_file.h"

namespace pxtest {

namespace {

// libtiff reports through process-wide handlers. Its messages are kept (the
// last error of this thread) so that a failure can say why, and nothing is
// printed.
thread_local std::string tLastLibtiffError;

void QuietWarning(const char *, const char *, va_list) {}

void KeepError(const char *module, const char *fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    tLastLibtiffError = std::string(module ? module : "libtiff") + ": " + text;
}

void SilenceLibtiff() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(QuietWarning);
        TIFFSetErrorHandler(KeepError);
    });
}

std::string LastError() {
    return tLastLibtiffError.empty() ? std::string("no message from libtiff") : tLastLibtiffError;
}

struct TiffCloser {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Classic TIFF structure read straight from the bytes: only what the order of
// the images depends on.
class RawTiff {
public:
    explicit RawTiff(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}

    bool Header(std::string *why) {
        if (b_.size() < 8) return Fail(why, "shorter than a TIFF header");
        if (b_[0] == 'I' && b_[1] == 'I') {
            big_ = false;
        } else if (b_[0] == 'M' && b_[1] == 'M') {
            big_ = true;
        } else {
            return Fail(why, "no II or MM byte order mark");
        }
        uint16_t version = U16(2);
        if (version == 43) return Fail(why, "BigTIFF");
        if (version != 42) return Fail(why, "version is not 42");
        first_ = U32(4);
        return true;
    }
    uint32_t first() const { return first_; }

    // The next-directory offset as the filter takes it: the offset is used
    // only when the entry count it points at can be read too.
    uint32_t Next(uint32_t ifd) const {
        if (!Has(ifd, 2)) return 0;
        uint32_t n = U16(ifd);
        uint64_t at = uint64_t(ifd) + 2 + 12ull * n;
        if (!Has(at, 4)) return 0;
        uint32_t next = U32(at);
        return Has(next, 2) ? next : 0;
    }

    // SubIFDs values in the order they are stored (LONG, IFD, SHORT or BYTE).
    std::vector<uint32_t> SubIfds(uint32_t ifd) const {
        std::vector<uint32_t> out;
        if (!Has(ifd, 2)) return out;
        uint32_t n = U16(ifd);
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t e = uint64_t(ifd) + 2 + 12ull * i;
            if (!Has(e, 12)) break;
            if (U16(e) != 330) continue;
            uint16_t type = U16(e + 2);
            uint32_t count = U32(e + 4);
            uint32_t size = (type == 1) ? 1 : (type == 3) ? 2 : (type == 4 || type == 13) ? 4 : 0;
            if (size == 0) {
                out.clear();
                continue;
            }
            uint64_t bytes = uint64_t(count) * size;
            uint64_t at = bytes <= 4 ? e + 8 : U32(e + 8);
            if (!Has(at, bytes)) {
                out.clear();
                continue;
            }
            out.clear();  // a later entry with the same tag replaces an earlier one
            for (uint32_t k = 0; k < count; ++k) {
                uint64_t p = at + uint64_t(k) * size;
                out.push_back(size == 1 ? b_[p] : size == 2 ? U16(p) : U32(p));
            }
        }
        return out;
    }

private:
    bool Fail(std::string *why, const char *text) {
        if (why) *why = text;
        return false;
    }
    bool Has(uint64_t at, uint64_t n) const { return at <= b_.size() && n <= b_.size() - at; }
    uint16_t U16(uint64_t at) const {
        return big_ ? uint16_t(b_[at] << 8 | b_[at + 1]) : uint16_t(b_[at + 1] << 8 | b_[at]);
    }
    uint32_t U32(uint64_t at) const {
        return big_ ? (uint32_t(U16(at)) << 16 | U16(at + 2)) : (uint32_t(U16(at + 2)) << 16 | U16(at));
    }

    std::vector<uint8_t> b_;
    bool big_ = false;
    uint32_t first_ = 0;
};

// The order in which the filter shows the directories of a classic TIFF file:
// a pending stack of at most 19 entries; each shown directory pushes its next
// directory and then its SubIFDs values in stored order; the top is shown
// next. A directory that comes back ends the walk, as it ends the host's.
std::vector<uint32_t> FilterOrder(const RawTiff &raw) {
    constexpr size_t kStackLimit = 19;
    std::vector<uint32_t> order, pending;
    std::set<uint32_t> seen;
    uint32_t current = raw.first();
    while (current != 0 && seen.insert(current).second && order.size() < 10000) {
        order.push_back(current);
        auto push = [&](uint32_t off) {
            if (off != 0 && pending.size() < kStackLimit) pending.push_back(off);
        };
        push(raw.Next(current));
        for (uint32_t sub : raw.SubIfds(current)) push(sub);
        if (pending.empty()) break;
        current = pending.back();
        pending.pop_back();
    }
    return order;
}

// nbits bits from the start of `from` to bit `atBit` of `to`, most significant bit first.
void PutBits(std::vector<uint8_t> *to, uint64_t atBit, const uint8_t *from, uint64_t nbits) {
    for (uint64_t i = 0; i < nbits; ++i) {
        const uint64_t d = atBit + i;
        const uint8_t bit = uint8_t(0x80u >> (d & 7));
        if ((from[i >> 3] >> (7 - (i & 7))) & 1u)
            (*to)[size_t(d >> 3)] |= bit;
        else
            (*to)[size_t(d >> 3)] &= uint8_t(~bit);
    }
}

// A tiled image: every tile decoded by libtiff (TIFFReadEncodedTile) and
// its pixels inside the image put at their place in the rows; the bits past
// the width in a row's last byte are 0.
bool ReadTiledRows(TIFF *tif, LibtiffImage *img, uint16_t planar, std::string *why) {
    const uint32_t w = img->width, h = img->height;
    if (planar == 2 && img->samplesPerPixel > 1) {
        *why = "tiled image with separate planes";
        return false;
    }
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRow = TIFFTileRowSize(tif);
    constexpr uint64_t kMaxBytes = uint64_t(1) << 29;
    const uint64_t bpp = uint64_t(img->bitsPerSample) * img->samplesPerPixel;
    const uint64_t rowBytes = (uint64_t(w) * bpp + 7) / 8;
    if (tw == 0 || tl == 0 || tileSize <= 0 || tileRow <= 0 || uint64_t(tileSize) > kMaxBytes ||
        rowBytes * h > kMaxBytes) {
        *why = "libtiff gives no usable tile size: " + LastError();
        return false;
    }
    // Subsampled YCbCr tiles are smaller than their rows of full pixels: they
    // are not rows of samples that can be put in place.
    if (uint64_t(tileRow) * tl > uint64_t(tileSize) || uint64_t(tileRow) * 8 < uint64_t(tw) * bpp) {
        *why = "libtiff's tiles are not rows of whole pixels (subsampled YCbCr)";
        return false;
    }
    img->rows.assign(h, std::vector<uint8_t>(size_t(rowBytes), 0));
    std::vector<uint8_t> buf(static_cast<size_t>(tileSize));
    for (uint32_t y = 0; y < h; y += tl) {
        for (uint32_t x = 0; x < w; x += tw) {
            tLastLibtiffError.clear();
            const uint32_t tile = TIFFComputeTile(tif, x, y, 0, 0);
            if (TIFFReadEncodedTile(tif, tile, buf.data(), tileSize) < 0) {
                *why = "libtiff cannot decode tile " + std::to_string(tile) + ": " + LastError();
                return false;
            }
            const uint32_t pixels = std::min(tw, w - x);
            for (uint32_t r = 0; r < tl && y + r < h; ++r)
                PutBits(&img->rows[y + r], uint64_t(x) * bpp, buf.data() + size_t(r) * size_t(tileRow),
                        uint64_t(pixels) * bpp);
        }
    }
    return true;
}

bool ReadDirectoryRows(TIFF *tif, LibtiffImage *img, std::string *why) {
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = 0, compression = 1, fillOrder = 1, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = 0;
    img->width = w;
    img->height = h;
    img->bitsPerSample = bps;
    img->samplesPerPixel = spp;
    img->photometric = photometric;
    img->compression = compression;
    img->fillOrder = fillOrder;
    img->ifdOffset = TIFFCurrentDirOffset(tif);

    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (bps <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
        size_t n = size_t(1) << bps;
        img->red.assign(r, r + n);
        img->green.assign(g, g + n);
        img->blue.assign(b, b + n);
    }

    // JPEG YCbCr comes from the JPEG library as RGB, in the filter too.
    if (compression == 7 && photometric == 6) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (TIFFIsTiled(tif)) return ReadTiledRows(tif, img, planar, why);
    tmsize_t rowSize = TIFFScanlineSize(tif);
    tmsize_t stripSize = TIFFStripSize(tif);
    if (rowSize <= 0 || stripSize <= 0) {
        *why = "libtiff gives no row size: " + LastError();
        return false;
    }
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0 || rps > h) rps = h;
    // Separate planes: only the first plane's rows are kept (the filter takes
    // the strips as if the samples were contiguous, so such rows are not
    // compared).
    uint32_t strips = planar == 2 ? (h + rps - 1) / rps : TIFFNumberOfStrips(tif);
    // Damaged directories can claim strips of hundreds of gigabytes; those are
    // not decoded for a comparison.
    constexpr uint64_t kMaxBytes = uint64_t(1) << 29;
    if (uint64_t(stripSize) > kMaxBytes || uint64_t(rowSize) * h > kMaxBytes) {
        *why = "libtiff's strips of " + std::to_string(stripSize) + " bytes are too large to compare";
        return false;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(stripSize));
    img->rows.clear();
    img->rows.reserve(h);
    for (uint32_t s = 0; s < strips && img->rows.size() < h; ++s) {
        tLastLibtiffError.clear();
        tmsize_t got = TIFFReadEncodedStrip(tif, s, buf.data(), stripSize);
        if (got < 0) {
            *why = "libtiff cannot decode strip " + std::to_string(s) + ": " + LastError();
            return false;
        }
        uint32_t rows = std::min<uint32_t>(rps, h - uint32_t(img->rows.size()));
        if (uint64_t(got) < uint64_t(rows) * uint64_t(rowSize)) {
            *why = "libtiff decodes only " + std::to_string(got) + " bytes of strip " + std::to_string(s);
            return false;
        }
        for (uint32_t k = 0; k < rows; ++k) {
            const uint8_t *p = buf.data() + size_t(k) * size_t(rowSize);
            img->rows.emplace_back(p, p + rowSize);
        }
    }
    if (img->rows.size() != h) {
        *why = "libtiff has strips for only " + std::to_string(img->rows.size()) + " of " + std::to_string(h) +
               " rows";
        return false;
    }
    return true;
}

// CCITT codings (modified Huffman, T.4, T.6).
bool IsFax(uint16_t compression) { return compression == 2 || compression == 3 || compression == 4; }

}  // namespace

std::string TempPath(const std::string &name) {
    std::filesystem::path path = std::filesystem::path(PXTIFF_TEST_TMP) / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return path.string();
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(pxhost::ReadWholeFile(path, &bytes, &error)) << error;
    return bytes;
}

uint64_t LargestStrip(const std::string &path) {
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return 0;
    uint64_t *counts = nullptr;
    uint64_t largest = 0;
    if (TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) largest = std::max(largest, counts[i]);
    }
    TIFFClose(tif);
    return largest;
}

bool LibtiffImages(const std::string &path, std::vector<LibtiffImage> *out, std::string *why) {
    SilenceLibtiff();
    out->clear();
    std::string local;
    if (!why) why = &local;
    std::vector<uint8_t> bytes;
    if (!pxhost::ReadWholeFile(path, &bytes, why)) return false;

    tLastLibtiffError.clear();
    TiffPtr tif(TIFFOpen(path.c_str(), "rm"));  // "m": no memory mapping, plain reads
    if (!tif) {
        *why = "libtiff cannot open the file: " + LastError();
        return false;
    }
    RawTiff raw(std::move(bytes));
    std::string rawWhy;
    if (!raw.Header(&rawWhy)) {
        if (rawWhy != "BigTIFF") {
            *why = rawWhy;
            return false;
        }
        // BigTIFF: libtiff's own chain of directories, no SubIFDs.
        do {
            LibtiffImage img;
            if (!ReadDirectoryRows(tif.get(), &img, why)) return false;
            out->push_back(std::move(img));
        } while (TIFFReadDirectory(tif.get()));
        return true;
    }
    for (uint32_t off : FilterOrder(raw)) {
        tLastLibtiffError.clear();
        if (!TIFFSetSubDirectory(tif.get(), off)) {
            *why = "libtiff cannot read the directory at " + std::to_string(off) + ": " + LastError();
            return false;
        }
        LibtiffImage img;
        if (!ReadDirectoryRows(tif.get(), &img, why)) {
            *why = "directory at " + std::to_string(off) + ": " + *why;
            return false;
        }
        img.ifdOffset = off;
        out->push_back(std::move(img));
    }
    if (out->empty()) {
        *why = "no directory";
        return false;
    }
    return true;
}

::testing::AssertionResult SameRows(const pxhost::RecordingHost::Image &filter, const LibtiffImage &reference) {
    std::ostringstream where;
    where << "image of directory " << reference.ifdOffset << " (" << reference.width << "x" << reference.height
          << ", " << reference.bitsPerSample << "x" << reference.samplesPerPixel << " bits, compression "
          << reference.compression << ", photometric " << reference.photometric << "): ";
    if (!filter.headerSeen) return ::testing::AssertionFailure() << where.str() << "the filter sent no header";
    if (filter.aborted) return ::testing::AssertionFailure() << where.str() << "the filter aborted the section";
    if (filter.readStatus != 0)
        return ::testing::AssertionFailure() << where.str() << "a row read failed with " << filter.readStatus
                                             << " after " << filter.rows.size() << " rows";
    const BitmapHeader &h = filter.header;
    uint32_t bpp = uint32_t(reference.bitsPerSample) * reference.samplesPerPixel;
    if (h.width != reference.width || h.height != reference.height || h.bitsPerPixel != bpp)
        return ::testing::AssertionFailure() << where.str() << "header " << h.width << "x" << h.height << " at "
                                             << h.bitsPerPixel << " bits per pixel, libtiff " << reference.width
                                             << "x" << reference.height << " at " << bpp;
    if (filter.rows.size() != reference.rows.size())
        return ::testing::AssertionFailure() << where.str() << filter.rows.size() << " rows, libtiff "
                                             << reference.rows.size();

    // Fax rows and the photometric interpretation: the filter's CCITT rows
    // hold 1 for every pixel of a black-coded run, whatever the directory's
    // PhotometricInterpretation (its header marks them 0x44, 1 is black).
    // libtiff's fax decoder does not look at the photometric either: it also
    // gives 1 for black-coded runs, so under min-is-black (1) its rows are
    // the same bytes (they are merely meant the other way round), and fax
    // rows are compared as they come, with no inversion; see
    // FaxRowsAreNotInvertedForMinIsBlack in the tests. The bits past the
    // image's width in a row's last byte carry no pixel, and each decoder
    // fills them its own way, so fax rows are compared on the pixels only.
    const bool fax = IsFax(reference.compression) && bpp == 1;
    // JPEG is lossy: its samples may differ by 3 levels between decoders.
    const int lossy = reference.compression == 7 ? 3 : 0;
    const uint32_t bitsInRow = reference.width * bpp;
    const uint8_t lastMask = (bitsInRow % 8) ? uint8_t(0xFF00u >> (bitsInRow % 8)) : uint8_t(0xFF);
    for (size_t y = 0; y < filter.rows.size(); ++y) {
        const std::vector<uint8_t> &got = filter.rows[y];
        const std::vector<uint8_t> &want = reference.rows[y];
        if (got.size() != want.size())
            return ::testing::AssertionFailure() << where.str() << "row " << y << " has " << got.size()
                                                 << " bytes, libtiff " << want.size();
        for (size_t i = 0; i < got.size(); ++i) {
            uint8_t mask = (fax && i + 1 == got.size()) ? lastMask : uint8_t(0xFF);
            const int d = int(got[i] & mask) - int(want[i] & mask);
            if (d > lossy || d < -lossy) {
                char text[96];
                std::snprintf(text, sizeof text, "row %zu differs at byte %zu: filter 0x%02X, libtiff 0x%02X", y, i,
                              got[i], want[i]);
                return ::testing::AssertionFailure() << where.str() << text;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

bool WriteWithLibtiff(const std::vector<WriteSpec> &pages, const std::string &path, std::string *why) {
    SilenceLibtiff();
    std::string local;
    if (!why) why = &local;
    if (pages.empty()) {
        *why = "no page";
        return false;
    }
    tLastLibtiffError.clear();
    TiffPtr tif(TIFFOpen(path.c_str(), pages[0].bigEndian ? "wb" : "wl"));
    if (!tif) {
        *why = "libtiff cannot create the file: " + LastError();
        return false;
    }
    for (size_t p = 0; p < pages.size(); ++p) {
        const WriteSpec &s = pages[p];
        TIFF *t = tif.get();
        auto fail = [&](const std::string &what) {
            *why = "page " + std::to_string(p) + ": " + what + ": " + LastError();
            return false;
        };
        if (s.rows.size() != s.height) return fail("rows for " + std::to_string(s.rows.size()) + " of the lines");
        if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width) || !TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height) ||
            !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bitsPerSample) ||
            !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samplesPerPixel) ||
            !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
            !TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression) ||
            !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric))
            return fail("basic tags refused");
        if (s.fillOrder != 1 && !TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder)) return fail("FillOrder refused");
        if (s.predictor != 1 && !TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor)) return fail("Predictor refused");
        if (s.compression == 3 && !TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, s.t4Options))
            return fail("T4Options refused");
        if (s.tileWidth != 0) {
            if (!TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tileWidth) || !TIFFSetField(t, TIFFTAG_TILELENGTH, s.tileLength))
                return fail("tile size refused");
        } else {
            uint32_t rps = s.rowsPerStrip ? s.rowsPerStrip : TIFFDefaultStripSize(t, 0);
            if (!TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps)) return fail("RowsPerStrip refused");
        }
        if (!s.colorMap.empty()) {
            size_t n = size_t(1) << s.bitsPerSample;
            if (s.colorMap.size() != 3 * n) return fail("ColorMap needs 3 x 2^bits values");
            std::vector<uint16_t> map = s.colorMap;
            if (!TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n))
                return fail("ColorMap refused");
        }
        if (s.subIfdCount != 0) {
            std::vector<toff_t> zeros(s.subIfdCount, 0);
            if (!TIFFSetField(t, TIFFTAG_SUBIFD, s.subIfdCount, zeros.data())) return fail("SubIFDs refused");
        }
        if (s.tileWidth != 0) {
            // Each tile cut from the rows; the parts past the image are 0.
            const uint64_t bpp = uint64_t(s.bitsPerSample) * s.samplesPerPixel;
            const size_t tileRow = size_t((uint64_t(s.tileWidth) * bpp + 7) / 8);
            std::vector<uint8_t> tile;
            for (uint32_t y = 0; y < s.height; y += s.tileLength) {
                for (uint32_t x = 0; x < s.width; x += s.tileWidth) {
                    tile.assign(tileRow * s.tileLength, 0);
                    const uint32_t pixels = std::min(s.tileWidth, s.width - x);
                    for (uint32_t r = 0; r < s.tileLength && y + r < s.height; ++r) {
                        const std::vector<uint8_t> &row = s.rows[y + r];
                        for (uint64_t i = 0; i < uint64_t(pixels) * bpp; ++i) {
                            const uint64_t from = uint64_t(x) * bpp + i;
                            if ((row[size_t(from >> 3)] >> (7 - (from & 7))) & 1u)
                                tile[r * tileRow + size_t(i >> 3)] |= uint8_t(0x80u >> (i & 7));
                        }
                    }
                    if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, 0), tile.data(), tmsize_t(tile.size())) < 0)
                        return fail("tile at " + std::to_string(x) + "," + std::to_string(y));
                }
            }
            if (!TIFFWriteDirectory(t)) return fail("directory");
            continue;
        }
        std::vector<uint8_t> line;
        for (uint32_t y = 0; y < s.height; ++y) {
            line = s.rows[y];  // libtiff may change the buffer it is given
            if (TIFFWriteScanline(t, line.data(), y, 0) < 0) return fail("row " + std::to_string(y));
        }
        if (!TIFFWriteDirectory(t)) return fail("directory");
    }
    tif.reset();
    return true;
}

bool WriteBytesWithLibtiff(const std::vector<WriteSpec> &pages, const std::string &name, std::vector<uint8_t> *bytes,
                           std::string *why) {
    const std::string path = TempPath(name + "_" + std::to_string(::getpid()) + ".tif");
    const bool ok = WriteWithLibtiff(pages, path, why) && pxhost::ReadWholeFile(path, bytes, why);
    std::remove(path.c_str());
    return ok;
}

}  // namespace pxtest

#endif  // PXTIFF_HAVE_LIBTIFF
