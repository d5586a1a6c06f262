// The picture oracle (see picture_oracle.h).
#include "tests/support/picture_oracle.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <sstream>

#include "decode/row_convert.h"
#include "host/host_file.h"
#include "interface/stream_block.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace pxtest {

namespace {

// Reads sample number index of a packed row, most significant bit first, the samples following
// each other without padding. With 4 bits, index 3 starts at bit 12, so it is the low half of byte
// 1. A 16-bit sample comes out with its earlier byte as the high one. Bits past the row's end read
// as 0, so a short row gives zeros and no read outside the vector.
uint32_t SampleAt(const std::vector<uint8_t> &row, uint64_t index, uint32_t bits) {
    uint32_t v = 0;
    uint64_t bit = index * bits;
    for (uint32_t k = 0; k < bits; ++k, ++bit) {
        size_t byte = size_t(bit >> 3);
        uint32_t b = byte < row.size() ? (row[byte] >> (7 - (bit & 7))) & 1u : 0u;
        v = (v << 1) | b;
    }
    return v;
}

// Maps 0..2^bits-1 onto 0..255, rounded to nearest: the 4-bit value 7 gives (7 * 255 + 7) / 15 =
// 119. bits must be 1 to 16; with 16 the product still fits in 32 bits.
uint8_t Scale(uint32_t v, uint32_t bits) {
    const uint32_t max = (1u << bits) - 1;
    return uint8_t((v * 255 + max / 2) / max);
}

}  // namespace

// Draws the delivered rows by the header's kind and depth alone, as 8-bit RGBA. A false return
// leaves the reason in why and may leave a partly drawn picture in out.
bool DrawHostPicture(const BitmapHeader &h, const std::vector<std::array<uint8_t, 3>> &palette,
                     const std::vector<std::vector<uint8_t>> &rows, Picture *out, std::string *why) {
    out->width = h.width;
    out->height = h.height;
    // Filling with 255 also sets each alpha byte, which the loops below leave alone: the drawn
    // picture is opaque throughout.
    out->rgba.assign(size_t(h.width) * h.height * 4, 255);
    const uint32_t bpp = h.bitsPerPixel;
    const bool zeroIsWhite = (h.kindFlags & PX_KIND_ZERO_IS_WHITE) != 0;
    // The zero-is-white bit is taken off so that the rest can be compared with one kind at a time.
    // It changes the drawing of bilevel and grey pixels only.
    const uint16_t kind = h.kindFlags & ~PX_KIND_ZERO_IS_WHITE;
    // Too few rows is an error, while a row that is too short is drawn with zeros by SampleAt.
    // Rows beyond the height are ignored.
    if (rows.size() < h.height) {
        *why = "only " + std::to_string(rows.size()) + " rows";
        return false;
    }
    for (uint32_t y = 0; y < h.height; ++y) {
        const std::vector<uint8_t> &row = rows[y];
        for (uint32_t x = 0; x < h.width; ++x) {
            uint8_t *p = out->rgba.data() + (size_t(y) * h.width + x) * 4;
            if (kind == PX_KIND_BILEVEL || kind == PX_KIND_GREY) {
                if (bpp == 0 || bpp > 16) {
                    *why = "grey at " + std::to_string(bpp) + " bits per pixel";
                    return false;
                }
                uint8_t g = Scale(SampleAt(row, x, bpp), bpp);
                // The inversion comes after scaling, so it is the same at each depth: 0 becomes
                // 255 and 255 becomes 0.
                if (zeroIsWhite) g = uint8_t(255 - g);
                p[0] = p[1] = p[2] = g;
            } else if (kind == PX_KIND_PALETTE) {
                if (bpp == 0 || bpp > 8) {
                    *why = "palette at " + std::to_string(bpp) + " bits per pixel";
                    return false;
                }
                uint32_t i = SampleAt(row, x, bpp);
                // An index past the end of the palette draws black, so a short palette shows up as
                // a pixel difference instead of a failed call.
                std::array<uint8_t, 3> c = i < palette.size() ? palette[i] : std::array<uint8_t, 3>{0, 0, 0};
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            } else if (kind == PX_KIND_RGB) {
                // 32 bits per pixel means four 8-bit samples, since a division by 3 would give 10.
                // Otherwise the depth is three equal samples: 48 gives 16 bits and 3 samples. A
                // depth that does not divide evenly, such as 25 (3 * 8 = 24), is refused below.
                const uint32_t bits = bpp == 32 ? 8 : bpp / 3;
                const uint32_t spp = bpp / bits;
                if (bits == 0 || bits * spp != bpp || bits > 16) {
                    *why = "RGB at " + std::to_string(bpp) + " bits per pixel";
                    return false;
                }
                // The step from pixel to pixel is spp samples but only the first three are drawn,
                // so the fourth sample of a 32-bit pixel is passed over.
                for (uint32_t c = 0; c < 3; ++c) p[c] = Scale(SampleAt(row, uint64_t(x) * spp + c, bits), bits);
            } else {
                *why = "kind flags " + std::to_string(h.kindFlags);
                return false;
            }
        }
    }
    return true;
}

::testing::AssertionResult SamePicture(const Picture &ours, const Picture &libtiff, int tolerance, Compose compose,
                                       Where where, uint32_t skipFromX, uint32_t skipFromY) {
    if (ours.width != libtiff.width || ours.height != libtiff.height)
        return ::testing::AssertionFailure() << "picture " << ours.width << "x" << ours.height << ", libtiff "
                                             << libtiff.width << "x" << libtiff.height;
    int worst = 0;
    uint64_t compared = 0;
    for (uint32_t y = 0; y < ours.height; ++y) {
        for (uint32_t x = 0; x < ours.width; ++x) {
            const uint8_t *o = ours.At(x, y), *l = libtiff.At(x, y);
            const uint32_t a = l[3];
            // Only libtiff's alpha decides which pixels count as opaque; the alpha of our picture
            // is not looked at.
            if (a != 255 && where == Where::kOpaqueOnly) continue;
            // Leaves out the rectangle from (skipFromX, skipFromY) to the bottom right corner.
            // Both conditions must hold, so pixels left of it or above it are still compared.
            if (x >= skipFromX && y >= skipFromY) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                uint32_t want = l[c];
                if (a != 255) {
                    // Lays libtiff's colour over white. An unassociated value is first multiplied
                    // by alpha: 100 at alpha 128 gives 50 + 127 = 177. Otherwise the value counts
                    // as already multiplied, and only the white share is added: 100 + 127 = 227,
                    // held to 255 because a stored colour may exceed its alpha.
                    if (compose == Compose::kGreyUnassociated) want = (want * a + 127) / 255 + 255 - a;
                    else want = std::min(255u, want + 255 - a);
                }
                int d = std::abs(int(o[c]) - int(want));
                worst = std::max(worst, d);
                if (d > tolerance) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << c << ": ours " << int(o[c])
                           << ", libtiff " << want << " (stored " << int(l[c]) << ", alpha " << a
                           << "), tolerance " << tolerance;
                }
            }
        }
    }
    // The count tells how many pixels were really compared after the skips, and the largest
    // difference how much of the tolerance was used.
    return ::testing::AssertionSuccess() << compared << " pixels compared, largest difference " << worst;
}

// Loads the directory and plans its delivery without converting a row. False can mean a failed
// load, a refused plan or a plan that passes the rows through; loadStatus tells the first from the
// others.
bool FilterConverts(const std::vector<uint8_t> &bytes, uint32_t ifd, int16_t *loadStatus) {
    using namespace pxtiff;
    pxhost::MemoryFile mem(bytes);
    auto sb = std::make_unique<StreamBlock>();
    FileWrapper fw{mem.host(), nullptr};
    // The block keeps a pointer to fw, which in turn uses mem's host, so both locals must live as
    // long as the block reads.
    sb->file = &fw;
    sb->byteOrder = bytes.size() > 1 && bytes[0] == 'M' ? kOrderMM : kOrderII;
    const int16_t st = LoadDirectory(sb->Reader(), ifd, sb->byteOrder, &sb->desc, &sb->nextIfd);
    RowPlan plan{};
    // The plan is made only after a load with status 0, and converts is read only once the plan
    // has succeeded.
    const bool converts = st == 0 && PlanDelivery(&sb->desc, &plan) == 0 && plan.converts;
    ReleaseImageDesc(&sb->desc);
    if (loadStatus != nullptr) *loadStatus = st;
    return converts;
}

// Runs the row conversion on strips that were already decoded elsewhere, so the filter's own strip
// decoding plays no part in the result. A file that the loader or the planner turns down returns
// true with the code in out->status; false means that the comparison itself could not be carried
// out.
bool ConvertStoredStrips(const std::vector<uint8_t> &bytes, uint32_t ifd, const StoredStrips &strips,
                         ConvertedImage *out, std::string *why) {
    using namespace pxtiff;
    *out = ConvertedImage{};
    pxhost::MemoryFile mem(bytes);
    auto sb = std::make_unique<StreamBlock>();
    FileWrapper fw{mem.host(), nullptr};
    sb->file = &fw;
    sb->byteOrder = bytes.size() > 1 && bytes[0] == 'M' ? kOrderMM : kOrderII;
    // Frees the descriptor on each of the many returns below. It is declared after sb, so it is
    // destroyed first, while the descriptor still exists.
    struct Release {
        ImageDesc *d;
        ~Release() { ReleaseImageDesc(d); }
    } release{&sb->desc};
    int16_t st = LoadDirectory(sb->Reader(), ifd, sb->byteOrder, &sb->desc, &sb->nextIfd);
    // Only these four codes end the work here. After another nonzero code the planner still runs,
    // and its status replaces the loader's.
    if (st == kFileAccess || st == kCannotConvert || st == kNoAlloc || st == kNoLock) {
        out->status = st;
        return true;
    }
    ImageDesc *desc = &sb->desc;
    RowPlan plan{};
    st = PlanDelivery(desc, &plan);
    out->status = st;
    if (st != 0) return true;
    out->converts = plan.converts;

    BitmapHeader &h = out->header;
    h.size = 20;
    h.kindFlags = plan.kindFlags;
    h.width = desc->ImageWidth();
    h.height = desc->ImageLength();
    h.bandWidth = h.width;
    h.bandHeight = plan.bandHeight;
    h.bitsPerPixel = plan.bitsPerPixel;
    h.one = 1;
    if (desc->Rec(kPosColorMap).present) {
        // Works on a copy, so that the colour counts set here do not reach the plan used for the
        // rows.
        RowPlan colours = plan;
        if (!plan.paletteFromPlan) {
            // Without a palette from the plan, the count follows from the depth: 4 bits give 16
            // colours. At 16 bits and above it is 0, and the loop adds none.
            colours.paletteColours = colours.paletteStored = plan.bitsPerPixel >= 16 ? 0 : uint16_t(1u << plan.bitsPerPixel);
        }
        for (uint32_t i = 0; i < colours.paletteColours; ++i) {
            std::array<uint8_t, 3> c{};
            DeliveredPaletteColour(desc, colours, uint16_t(i), c.data());
            out->palette.push_back(c);
        }
    }

    // Size and planes must match exactly, but more strips per plane than planned are accepted,
    // since the row loop never asks for the extra ones.
    if (strips.width != h.width || strips.height != h.height || strips.planes != plan.planes ||
        strips.stripsPerPlane < plan.stripsPerPlane) {
        std::ostringstream s;
        s << "libtiff's strips (" << strips.width << "x" << strips.height << ", " << strips.planes << " planes, "
          << strips.stripsPerPlane << " strips a plane) do not fit the plan (" << h.width << "x" << h.height << ", "
          << plan.planes << " planes, " << plan.stripsPerPlane << ")";
        *why = s.str();
        return false;
    }
    // The conversion has to be opened before the first ConvertRow; rows that pass through
    // unchanged need no such step.
    if (plan.converts && OpenRowConvert(desc, plan) != 0) {
        *why = "OpenRowConvert failed";
        return false;
    }
    std::vector<const uint8_t *> units(plan.planes);
    std::vector<uint32_t> have(plan.planes);
    for (uint32_t y = 0; y < h.height; ++y) {
        const uint32_t s = y / plan.rowsPerStrip, inStrip = y % plan.rowsPerStrip;
        // Offset of the unit that holds this row; one unit may cover several rows. With 4 rows a
        // strip, 2 rows a unit and 30 bytes a unit, row 7 is row 3 of strip 1: its unit starts at
        // 30, and ConvertRow is asked for row 1 within it.
        const uint64_t at = uint64_t(inStrip / plan.unitRows) * plan.unitBytes;
        for (uint16_t p = 0; p < plan.planes; ++p) {
            // Strips lie plane after plane, so the step is the count the strips really have, which
            // may be larger than the plan's.
            const size_t index = size_t(p) * strips.stripsPerPlane + s;
            static const std::vector<uint8_t> kNone;
            const std::vector<uint8_t> &strip = index < strips.strips.size() ? strips.strips[index] : kNone;
            // A missing strip, or one that ends before this unit, is passed as null with 0 bytes;
            // a strip cut inside the unit is passed with the bytes that remain.
            units[p] = at < strip.size() ? strip.data() + at : nullptr;
            have[p] = at < strip.size() ? uint32_t(strip.size() - at) : 0;
        }
        std::vector<uint8_t> row(plan.rowBytes);
        if (plan.converts) {
            uint16_t cs = ConvertRow(desc, units.data(), have.data(), plan.planes, uint16_t(inStrip % plan.unitRows),
                                     row.data(), uint32_t(row.size()));
            if (cs != 0) {
                *why = "ConvertRow gave " + std::to_string(cs) + " at row " + std::to_string(y);
                return false;
            }
        } else if (units[0] != nullptr) {
            // Passed-through rows come from plane 0. The row starts as zeros, so whatever the
            // strip lacks stays 0.
            std::memcpy(row.data(), units[0], std::min<size_t>(row.size(), have[0]));
        }
        out->rows.push_back(std::move(row));
    }
    return true;
}

#ifdef PXTIFF_HAVE_LIBTIFF

namespace {

// Swallows libtiff's messages. The handlers are global to the process, so they stay in place after
// the functions that set them return.
void Quiet(const char *, const char *, va_list) {}

// The values of a SHORT or LONG entry of a classic directory, read from the
// file's bytes (libtiff counts the strips from RowsPerStrip, not from the
// table).
std::vector<uint32_t> StoredValues(const std::vector<uint8_t> &b, uint64_t ifd, uint16_t tag) {
    std::vector<uint32_t> out;
    if (b.size() < 8 || ifd + 2 > b.size()) return out;
    const bool big = b[0] == 'M';
    auto u16 = [&](uint64_t at) -> uint32_t {
        if (at + 2 > b.size()) return 0;
        // Reads in the file's byte order; a position past the end gives 0, so a cut directory
        // yields entries that do not match instead of a read out of bounds.
        return big ? uint32_t(b[at] << 8 | b[at + 1]) : uint32_t(b[at + 1] << 8 | b[at]);
    };
    auto u32 = [&](uint64_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
    const uint32_t n = u16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t e = ifd + 2 + 12ull * i;
        if (u16(e) != tag) continue;
        const uint32_t type = u16(e + 2), count = u32(e + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        // Values that fit in 4 bytes sit in the entry itself, otherwise the entry holds their
        // offset: two SHORTs are inline, three are not.
        const uint64_t at = uint64_t(count) * size <= 4 ? e + 8 : u32(e + 8);
        // Stops at the end of the file, so the result can be shorter than the entry's count. The
        // caller compares the lengths of two tables for this reason.
        for (uint32_t k = 0; k < count && at + uint64_t(k + 1) * size <= b.size(); ++k)
            out.push_back(size == 2 ? u16(at + 2ull * k) : u32(at + 4ull * k));
        break;
    }
    return out;
}

struct TiffCloser {
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};

}  // namespace

// Lets libtiff draw the directory at offset ifd to 8-bit RGBA, as the reference that SamePicture
// measures against.
bool LibtiffRgba(const std::string &path, uint64_t ifd, Picture *out, std::string *why) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rm"));
    if (!tif || !TIFFSetSubDirectory(tif.get(), ifd)) {
        *why = "libtiff cannot read the directory";
        return false;
    }
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        *why = std::string("libtiff's RGBA interface: ") + message;
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // Asking for the raster in the image's own orientation makes libtiff leave the pixels in
    // stored order, without flipping them.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    std::vector<uint32_t> raster(size_t(w) * h);
    // The last argument 0 tells libtiff to go on after a decoding error, so a damaged strip need
    // not cost the whole picture.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), orientation, 0)) {
        *why = "TIFFReadRGBAImageOriented failed";
        return false;
    }
    out->width = w;
    out->height = h;
    out->rgba.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        out->rgba[4 * i] = uint8_t(TIFFGetR(raster[i]));
        out->rgba[4 * i + 1] = uint8_t(TIFFGetG(raster[i]));
        out->rgba[4 * i + 2] = uint8_t(TIFFGetB(raster[i]));
        out->rgba[4 * i + 3] = uint8_t(TIFFGetA(raster[i]));
    }
    return true;
}

// Fetches the decoded strips in stored sample order, ready for ConvertStoredStrips. Tiled images
// are refused.
bool LibtiffStoredStrips(const std::string &path, uint64_t ifd, StoredStrips *out, std::string *why) {
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    *out = StoredStrips{};
    // The c in the mode turns off strip chopping, by which libtiff would present one large
    // uncompressed strip as several small ones; the strips must be those of the file.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), "rmc"));
    if (!tif || !TIFFSetSubDirectory(tif.get(), ifd)) {
        *why = "libtiff cannot read the directory";
        return false;
    }
    TIFF *t = tif.get();
    if (TIFFIsTiled(t)) {
        *why = "tiled";
        return false;
    }
    uint16_t planar = 1, spp = 1, bits = 1;
    uint32_t rps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &out->width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &out->height);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &out->orientation);
    // The default RowsPerStrip is the largest 32-bit value, meaning one strip for the whole image,
    // so it is cut to the height.
    out->rowsPerStrip = std::min(rps, out->height);
    out->planes = planar == 2 ? spp : 1;
    const uint32_t n = TIFFNumberOfStrips(t);
    out->stripsPerPlane = out->planes ? n / out->planes : n;
    const tmsize_t size = TIFFStripSize(t);
    // Each strip gets a buffer of this size, so a damaged header asking for more than 2^28 bytes
    // is stopped before the allocation.
    if (size <= 0 || size > (tmsize_t(1) << 28)) {
        *why = "strip size " + std::to_string(int64_t(size));
        return false;
    }
    uint16_t compression = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE && out->planes > 1) {
        // Uncompressed planes whose table holds more strips than libtiff
        // counts: each strip read as the table gives it.
        std::vector<uint8_t> bytes;
        std::string error;
        if (pxhost::ReadWholeFile(path, &bytes, &error)) {
            const std::vector<uint32_t> offsets = StoredValues(bytes, ifd, 273), counts = StoredValues(bytes, ifd, 279);
            // The table is used only when it is longer than libtiff's count, has a size for each
            // offset and divides evenly among the planes. Otherwise, or if the file cannot be
            // read, libtiff reads the strips below.
            if (offsets.size() > n && offsets.size() == counts.size() && offsets.size() % out->planes == 0) {
                out->stripsPerPlane = uint32_t(offsets.size() / out->planes);
                // Rounded up so that the strips cover the height: 11 rows in 3 strips give 4 rows
                // a strip.
                out->rowsPerStrip = (out->height + out->stripsPerPlane - 1) / out->stripsPerPlane;
                for (size_t k = 0; k < offsets.size(); ++k) {
                    // Both ends are held to the file size, so an offset past the end gives an
                    // empty strip and an overlong one is cut.
                    const uint64_t from = std::min<uint64_t>(offsets[k], bytes.size());
                    const uint64_t to = std::min<uint64_t>(from + counts[k], bytes.size());
                    out->strips.emplace_back(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(to));
                }
                return true;
            }
        }
    }
    // libtiff returns 16-bit samples in the machine's byte order. On a little-endian machine it
    // has swapped those of a big-endian file, and swapping again restores the stored order that
    // the row conversion expects.
    const bool swapBack = bits == 16 && TIFFIsBigEndian(t);
    for (uint32_t s = 0; s < n; ++s) {
        std::vector<uint8_t> buf(static_cast<size_t>(size));
        tmsize_t got = TIFFReadEncodedStrip(t, s, buf.data(), size);
        if (got < 0) {
            *why = "libtiff cannot decode strip " + std::to_string(s);
            return false;
        }
        // Keeps only the bytes libtiff delivered, as the last strip of a plane is often shorter;
        // ConvertStoredStrips relies on the true length to see where data ends.
        buf.resize(size_t(got));
        if (swapBack)
            for (size_t i = 0; i + 1 < buf.size(); i += 2) std::swap(buf[i], buf[i + 1]);
        out->strips.push_back(std::move(buf));
    }
    return true;
}

#else

// Without libtiff the same functions exist and fail with a reason, so callers build unchanged and
// can tell why there is no reference.
bool LibtiffRgba(const std::string &, uint64_t, Picture *, std::string *why) {
    *why = "libtiff was not found";
    return false;
}
bool LibtiffStoredStrips(const std::string &, uint64_t, StoredStrips *, std::string *why) {
    *why = "libtiff was not found";
    return false;
}

#endif

}  // namespace pxtest
