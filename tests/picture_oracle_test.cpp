// The picture oracle: what a host draws from the rows, header and palette
// equals what libtiff's TIFFReadRGBAImageOriented draws for the same
// directory, within 3 levels where colours are converted (YCbCr, CMYK,
// CIELab), 1 for 16-bit conversions, exactly elsewhere; libtiff's pixels that
// are not opaque are composed over white first.
//
// The row conversion stage runs here on libtiff's stored samples of each
// directory, for generated images of every layout and for every corpus file
// its plan accepts, and the real row path must give the host the same
// header, palette and rows; the filter's real rows are compared for every
// corpus image it shows. Every difference kept is listed below with its
// reason (kDifferences).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/row_convert.h"
#include "host/host_file.h"
#include "support/corpus.h"
#include "support/differential.h"
#include "support/picture_oracle.h"
#include "tiff/status.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pxtest::Compose;
using pxtest::Picture;
using pxtest::Where;

// The differences the filter keeps on purpose, each with its reason.
const std::map<std::string, std::string> kDifferences = {
    {"FaxMinIsBlackOneIsBlack",
     "fax rows with PhotometricInterpretation 1 are shown with 1 as black (kind flags 0x44), as fax pages are meant; "
     "libtiff draws 1 as white. Compared with libtiff's picture inverted."},
    {"EightBitColourMap",
     "a ColorMap whose values are all below 256 is taken by libtiff as 8-bit colours; the filter sends the high "
     "byte of every 16-bit value, as TIFF defines them. Compared as indices: the filter's palette must be those "
     "high bytes."},
    {"DepthLibtiffDoesNotDraw",
     "depths and layouts libtiff's RGBA interface refuses (grey or RGB at 3, 5, 6, 7, 9 to 15 bits, palette at 3, "
     "5, 6, 7, extra samples below 8 bits, CMYK at 16 bits): compared with the conversion rules applied to "
     "libtiff's decoded samples."},
    {"RgbWithOneExtraAsStored",
     "8-bit RGB with one extra sample is delivered as stored (32 bits per pixel) and drawn from its first three "
     "samples; compared where libtiff's picture is opaque."},
    {"GreyAlphaAt16Bits",
     "libtiff's RGBA interface ignores the alpha of 16-bit grey; the filter composes it over white like every "
     "other alpha. Compared with the conversion rules applied to libtiff's decoded samples."},
    {"UnspecifiedExtraDropped",
     "an extra sample marked unspecified (ExtraSamples 0) is dropped; libtiff's RGBA interface takes it as "
     "associated alpha when there are more than three samples. Compared where libtiff's picture is opaque."},
    {"SeparateGreyAlphaLibtiffMisdraws",
     "libtiff's RGBA interface draws grey with alpha in separate planes from the wrong samples (checked by hand: "
     "grey 214, alpha 94 comes out as 79 with alpha 94); compared with the conversion rules applied to libtiff's "
     "decoded samples."},
    {"LibtiffPartialCornerBlock",
     "for YCbCr 4x4 whose width and height both end inside a block, libtiff's RGBA interface leaves the corner "
     "block's lower rows wrong (checked by hand against the stored Y and Cr); that block is left out."},
    {"DuplicateTagLaterEntryWins",
     "a tag the filter reads is stored twice: the filter keeps the later entry, libtiff the first, so the two "
     "describe different images. Not compared."},
    {"MissingPhotometricIsMinIsWhite",
     "a directory without PhotometricInterpretation is taken as 0 (min is white), the filter's default; libtiff "
     "guesses. Compared with the conversion rules applied to libtiff's decoded samples."},
    {"RowsPerStripFromStripCount",
     "separate planes whose RowsPerStrip claims fewer strips than the table holds: the filter takes the strips' "
     "height from the table, libtiff's RGBA interface reads the planes from the wrong strips. Compared with the "
     "conversion rules applied to libtiff's decoded samples."},
    {"TiledGreyAlphaLibtiffMisdraws",
     "libtiff's RGBA interface draws grey with alpha in tiles differently from the same image in strips (checked "
     "with tiff2rgba: from the second tile on); compared with the filter's rows of the same image in strips."},
    {"SignedSamplesAsUnsigned",
     "signed samples (SampleFormat 2) are drawn from their bits read as unsigned, as libtiff draws them, not by "
     "their signed meaning."},
};

// The assertion is fatal to this helper alone: on an unlisted name it records a failure and
// returns here, while the caller runs on. A key used in the comparisons therefore has to be
// spelled exactly as in kDifferences, and a new exception needs its reason added to that table
// first.
void Note(const std::string &difference) { ASSERT_TRUE(kDifferences.count(difference)) << difference; }

// The process id in the name keeps test processes that run side by side from overwriting or
// removing one another's file of the same case.
std::string TempFile(const std::string &name) {
    return pxtest::TempPath("picture_oracle/" + name + "_" + std::to_string(::getpid()) + ".tif");
}

// ------------------------------------------------ reference from samples

// What the filter's rules make of libtiff's decoded samples, written pixel
// by pixel, for what libtiff's RGBA interface does not draw.
struct Tags {
    // Width and height stay 0 when the directory lacks them, since ReadTags fetches them without a
    // default. The remaining numbers get TIFF's own defaults there.
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, spp = 1, photometric = 1, planar = 1;
    std::vector<uint16_t> extra;
    // Empty means no ColorMap was read. Otherwise the three vectors have the same length, 2 to the
    // power of bits, which lets EightBitColourMap and ReferencePicture index green and blue after
    // checking the size of red alone.
    std::vector<uint16_t> red, green, blue;
    // Filled for YCbCr (photometric 6) alone, and 1 by 1 for anything else.
    uint16_t subH = 1, subV = 1;
    bool big = false;
    bool photometricAbsent = false;
    bool rowsPerStripTooLarge = false;
};

// The count of a directory entry as stored (0 when there is none).
uint32_t StoredCount(const std::string &path, uint64_t ifd, uint16_t tag) {
    // A classic directory is a 2-byte entry count followed by 12-byte entries: tag, type, a 4-byte
    // count, then the value or its offset. Entry 2 thus starts at ifd + 26 and its count lies at
    // ifd + 30. The file is parsed directly because the count wanted is the one stored, not the
    // one libtiff works out. When a tag is repeated, the first entry answers.
    std::vector<uint8_t> b = pxtest::ReadBytes(path);
    if (b.size() < 8 || ifd + 2 > b.size()) return 0;
    const bool big = b[0] == 'M';
    auto u16 = [&](uint64_t at) { return big ? uint32_t(b[at] << 8 | b[at + 1]) : uint32_t(b[at + 1] << 8 | b[at]); };
    auto u32 = [&](uint64_t at) { return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at + 2) << 16 | u16(at)); };
    const uint32_t n = u16(ifd);
    // The claimed number of entries is not relied on: the loop ends at the first entry that does
    // not lie wholly inside the file, and the tag then counts as absent.
    for (uint32_t i = 0; i < n && ifd + 2 + 12ull * i + 12 <= b.size(); ++i)
        if (u16(ifd + 2 + 12ull * i) == tag) return u32(ifd + 2 + 12ull * i + 4);
    return 0;
}

// Fills t from the directory at byte offset ifd, which is an offset and not an index. On false, t
// may keep its initial values, so callers go by the result. Arrays that libtiff lends are copied
// before the file is closed, because they belong to the TIFF handle.
bool ReadTags(const std::string &path, uint64_t ifd, Tags *t) {
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return false;
    bool ok = TIFFSetSubDirectory(tif, ifd);
    if (ok) {
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t->width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t->height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t->bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t->spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t->planar);
        // The result of the plain getter is what tells an absent tag from a stored one; the
        // defaulted getter is not used for that reason. An absent tag becomes 0, replacing the
        // initial 1, and this must happen before photometric is tested for YCbCr further down.
        t->photometricAbsent = !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t->photometric);
        if (t->photometricAbsent) t->photometric = 0;
        uint32_t rps = 0, *offsets = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // libtiff counts the strips from RowsPerStrip; the table's own count
        // is the directory entry's.
        const uint32_t stored = StoredCount(path, ifd, 273);
        (void)offsets;
        // With 3 planes, height 11 and RowsPerStrip 11, one strip per plane is claimed. A table of
        // 9 offsets then means three strips per plane, and 9 > 3 sets the flag. A table of 3
        // agrees with the claim and leaves it clear.
        t->rowsPerStripTooLarge = t->planar == 2 && rps >= t->height && stored > t->spp;
        uint16_t n = 0;
        uint16_t *v = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &v) && v) t->extra.assign(v, v + n);
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // The limit of 16 bits bounds the shift below and so the number of entries copied: 4 bits
        // give 16 per colour, 16 bits give 65536. The three pointers refer to arrays inside the
        // handle.
        if (t->bits <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
            size_t k = size_t(1) << t->bits;
            t->red.assign(r, r + k), t->green.assign(g, g + k), t->blue.assign(b, b + k);
        }
        t->big = TIFFIsBigEndian(tif);
        if (t->photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &t->subH, &t->subV);
    }
    TIFFClose(tif);
    return ok;
}

// Returns sample c of pixel (x, y) as an unsigned number of t.bits bits, without scaling.
// Interleaved samples are found at x * spp + c within the row; with separate planes the strips of
// plane c follow those of the planes before it, and the index is x alone. Bytes or bits past the
// end of a strip read as 0, so short data gives dark samples rather than an access out of range.
uint32_t StoredSample(const Tags &t, const pxtest::StoredStrips &s, uint32_t x, uint32_t y, uint32_t c) {
    const uint32_t strip = y / s.rowsPerStrip, inStrip = y % s.rowsPerStrip;
    const bool separate = s.planes > 1;
    const uint32_t perRow = separate ? t.width : t.width * t.spp;
    // Rows start on whole bytes. A row of 13 samples at 12 bits has 156 bits and takes 20 bytes,
    // the last 4 bits being padding; without the rounding, later rows of the strip would be read
    // from shifted positions.
    const uint64_t rowBytes = (uint64_t(perRow) * t.bits + 7) / 8;
    const std::vector<uint8_t> &data = s.strips[(separate ? c * s.stripsPerPlane : 0) + strip];
    const uint64_t index = uint64_t(separate ? x : x * t.spp + c);
    const uint64_t base = inStrip * rowBytes;
    if (t.bits == 16) {
        // Samples of 16 bits follow the file's byte order. Other depths go through the bit loop
        // below, which has no byte order to consider.
        const uint64_t at = base + index * 2;
        if (at + 1 >= data.size()) return 0;
        return t.big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
    }
    uint32_t v = 0;
    // Bits are gathered from the high end of each byte downwards. For 12-bit samples in the bytes
    // AB CD EF, index 0 gives ABC and index 1, starting at bit 12, gives DEF.
    for (uint32_t k = 0; k < t.bits; ++k) {
        const uint64_t bit = base * 8 + index * t.bits + k;
        const uint32_t b = (bit >> 3) < data.size() ? (data[bit >> 3] >> (7 - (bit & 7))) & 1u : 0u;
        v = v << 1 | b;
    }
    return v;
}

// Scales a sample to 0..255. At 16 bits grey keeps the high byte while colour is rounded, and the
// two can differ by one: FF00 gives 255 as grey, but (65280 + 128) / 257 = 254 as colour. Callers
// must pass the flag that fits the sample, and alpha counts as colour even beside grey.
uint32_t To8(uint32_t v, uint32_t bits, bool grey) {
    if (bits == 16) return grey ? v >> 8 : (v + 128) / 257;
    const uint32_t max = (1u << bits) - 1;
    // Adding half the maximum rounds to the nearest level. At 3 bits the maximum is 7, so 3
    // becomes (765 + 3) / 7 = 109. At 8 bits the formula returns v unchanged.
    return (v * 255 + max / 2) / max;
}

// Combines ReadTags, StoredSample and To8 into an opaque picture, with alpha already composed over
// white. It knows photometric 0, 1, 2, 3 and 5; for others it returns false with the reason in
// why, after out has been sized and filled, so out is of use only on true.
bool ReferencePicture(const std::string &path, uint64_t ifd, Picture *out, std::string *why) {
    Tags t;
    pxtest::StoredStrips s;
    if (!ReadTags(path, ifd, &t) || !pxtest::LibtiffStoredStrips(path, ifd, &s, why)) return false;
    out->width = t.width, out->height = t.height;
    // Filling with 255 also sets the fourth byte of every pixel, which the loop below does not
    // write. That is what makes the reference opaque.
    out->rgba.assign(size_t(t.width) * t.height * 4, 255);
    // The number of colour samples is at the same time the index of the first extra sample, which
    // is how the alpha is fetched below.
    const uint32_t colour = t.photometric == 2 ? 3 : t.photometric == 5 ? 4 : 1;
    // Only the first extra sample can act as alpha, and only if marked associated (1) or
    // unassociated (2). For palette and CMYK images the extra samples are ignored.
    const bool alpha = t.spp > colour && !t.extra.empty() && (t.extra[0] == 1 || t.extra[0] == 2) &&
                       (t.photometric <= 2);
    for (uint32_t y = 0; y < t.height; ++y)
        for (uint32_t x = 0; x < t.width; ++x) {
            uint32_t c[3] = {0, 0, 0};
            if (t.photometric <= 1) {
                uint32_t g = To8(StoredSample(t, s, x, y, 0), t.bits, true);
                c[0] = c[1] = c[2] = t.photometric == 0 ? 255 - g : g;
            } else if (t.photometric == 3) {
                // The high byte of each 16-bit map value is the colour. An index beyond the map
                // leaves the pixel black, the value c starts with.
                uint32_t i = StoredSample(t, s, x, y, 0);
                if (i < t.red.size()) c[0] = t.red[i] >> 8, c[1] = t.green[i] >> 8, c[2] = t.blue[i] >> 8;
            } else if (t.photometric == 2) {
                for (int k = 0; k < 3; ++k) c[k] = To8(StoredSample(t, s, x, y, k), t.bits, false);
            } else if (t.photometric == 5) {
                // Ink is turned into light and the black share scales the other three. With C = 51
                // and K = 55, k8 is 200 and red becomes 200 * 204 / 255 = 160. The three colours
                // must be computed after k8, and the division rounds down.
                uint32_t k8 = 255 - To8(StoredSample(t, s, x, y, 3), t.bits, false);
                for (int k = 0; k < 3; ++k) c[k] = k8 * (255 - To8(StoredSample(t, s, x, y, k), t.bits, false)) / 255;
            } else {
                *why = "no reference for photometric " + std::to_string(t.photometric);
                return false;
            }
            if (alpha) {
                const uint32_t a = To8(StoredSample(t, s, x, y, colour), t.bits, false);
                // Both forms add the white that shows through, 255 - a. Associated colours are
                // already multiplied: v = 100 with a = 200 gives 155. Unassociated ones are
                // multiplied here: (100 * 200 + 127) / 255 = 78, plus 55, gives 133. The cap
                // serves the associated form, where noise can have v above a: 200 with a = 100
                // would reach 355 and wrap when stored in a byte.
                for (uint32_t &v : c) v = t.extra[0] == 1 ? std::min(255u, v + 255 - a) : (v * a + 127) / 255 + 255 - a;
            }
            uint8_t *p = out->rgba.data() + (size_t(y) * t.width + x) * 4;
            p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]);
        }
    return true;
}

// Returns 1 (uncompressed) both for a directory without the tag and when the file or directory
// cannot be opened, so the result does not reveal a failure.
uint16_t CompressionOf(const std::string &path, uint64_t ifd) {
    uint16_t compression = 1;
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (tif && TIFFSetSubDirectory(tif, ifd)) TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (tif) TIFFClose(tif);
    return compression;
}

// A tag the filter reads that the directory stores twice.
bool DuplicatedTagTheFilterReads(const std::vector<uint8_t> &b, uint64_t ifd) {
    // The set holds the tag numbers whose repetition makes a comparison meaningless. A repeated
    // tag outside it is tolerated and the image is still compared, so a tag that the filter starts
    // to read belongs in here too.
    static const std::set<uint16_t> kRead = {256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 292, 317,
                                             320, 330, 338, 339, 530, 529, 532};
    if (b.size() < 8 || ifd + 2 > b.size()) return false;
    const bool big = b[0] == 'M';
    auto u16 = [&](uint64_t at) { return big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]); };
    std::set<uint16_t> seen;
    const uint16_t n = u16(ifd);
    for (uint32_t i = 0; i < n && ifd + 2 + 12ull * i + 12 <= b.size(); ++i) {
        const uint16_t tag = u16(ifd + 2 + 12ull * i);
        // The tag is recorded as a side effect of the test, and the second occurrence ends the
        // search. Two entries with tag 273 return true at the later one.
        if (!seen.insert(tag).second && kRead.count(tag)) return true;
    }
    return false;
}

// -------------------------------------------------------- the comparisons

struct Expectation {
    // A default Expectation demands equal pixels everywhere against libtiff's own picture.
    // ExpectationFor loosens one or more of these members when a listed difference applies.
    int tolerance = 0;
    Compose compose = Compose::kPremultiplied;
    Where where = Where::kEverywhere;
    bool reference = false;  // compare with ReferencePicture instead of libtiff's
    // The left-out region is a corner given by its first column and row. The defaults lie beyond
    // the coordinates of a picture, so nothing is left out unless both are set.
    uint32_t skipFromX = UINT32_MAX, skipFromY = UINT32_MAX;
    std::string difference;  // the entry of kDifferences that applies
};

// The tolerance and the difference that apply to a directory, from its tags.
Expectation ExpectationFor(const Tags &t, bool libtiffDraws) {
    // One difference at most is chosen, and the first branch that fits wins, so the order carries
    // meaning. Conditions that make libtiff's picture unusable as a whole are tested before those
    // that only limit where or how it is compared. A 16-bit grey image with alpha in separate
    // planes, for instance, is filed under the separate-plane entry and does not reach the 16-bit
    // one.
    Expectation e;
    const bool colourConverted = t.photometric == 5 || t.photometric == 6 || t.photometric == 8;
    // Colour conversion is tested first, so 16-bit CMYK is allowed 3 levels and not 1.
    e.tolerance = colourConverted ? 3 : t.bits == 16 ? 1 : 0;
    const uint32_t colour = t.photometric == 2 ? 3 : t.photometric == 5 ? 4 : t.photometric == 6 || t.photometric == 8 ? 3 : 1;
    const bool extras = t.spp > colour;
    // A missing ExtraSamples tag is treated like one that says unspecified (0), so surplus samples
    // without a description are not taken for alpha.
    const uint16_t firstExtra = t.extra.empty() ? 0 : t.extra[0];
    if (t.photometric <= 1 && extras && (firstExtra == 2)) e.compose = Compose::kGreyUnassociated;
    if (t.photometricAbsent) {
        e.reference = true;
        e.difference = "MissingPhotometricIsMinIsWhite";
    } else if (t.rowsPerStripTooLarge) {
        e.reference = true;
        e.difference = "RowsPerStripFromStripCount";
    } else if (!libtiffDraws) {
        e.reference = true;
        e.difference = "DepthLibtiffDoesNotDraw";
    } else if (t.photometric <= 1 && t.planar == 2 && extras) {
        e.reference = true;
        e.difference = "SeparateGreyAlphaLibtiffMisdraws";
    } else if (t.photometric == 6 && t.subH == 4 && t.subV == 4 && t.width % 4 && t.height % 4) {
        // Rounding down to a multiple of 4 gives the start of the last block. At 13 by 11 the skip
        // begins at column 12 and row 8, at 9 by 7 at column 8 and row 4. If either side is a
        // multiple of 4, the branch is not taken and the whole picture is compared.
        e.skipFromX = t.width / 4 * 4;
        e.skipFromY = t.height / 4 * 4;
        e.difference = "LibtiffPartialCornerBlock";
    } else if (t.photometric <= 1 && t.bits == 16 && extras && (firstExtra == 1 || firstExtra == 2)) {
        e.reference = true;
        e.difference = "GreyAlphaAt16Bits";
    } else if (t.photometric == 2 && t.bits == 8 && t.spp == 4) {
        // This comes before the branch for unspecified extras and takes 8-bit RGB with four
        // samples whatever the fourth is marked as. Five samples, or four at 16 bits, go on to the
        // next test.
        e.where = Where::kOpaqueOnly;
        e.difference = "RgbWithOneExtraAsStored";
    } else if (extras && firstExtra == 0 && t.spp > 3 && t.photometric == 2) {
        e.where = Where::kOpaqueOnly;
        e.difference = "UnspecifiedExtraDropped";
    }
    return e;
}

// A single value of 256 or more, in any of the three colours, makes the map a 16-bit one. A map of
// zeros alone counts as 8-bit; a directory without a map does not.
bool EightBitColourMap(const Tags &t) {
    if (t.red.empty()) return false;
    for (size_t i = 0; i < t.red.size(); ++i)
        if (t.red[i] >= 256 || t.green[i] >= 256 || t.blue[i] >= 256) return false;
    return true;
}

// The stage on libtiff's stored samples of one directory, against the oracle.
// Returns what happened, for the notes; failures are added to the test.
std::string CheckConverted(const std::string &path, const std::vector<uint8_t> &bytes, uint32_t ifd,
                           bool mustConvert) {
    // The checks run from the inside out: the conversion stage on stored samples, then the
    // filter's own row path against that result, then the drawn picture against libtiff or the
    // reference. An early return means that a later comparison has no basis. With mustConvert set,
    // a refusal or a missing reference fails the test; without it, the returned text just records
    // it.
    std::string why;
    if (DuplicatedTagTheFilterReads(bytes, ifd)) {
        Note("DuplicateTagLaterEntryWins");
        return "DuplicateTagLaterEntryWins";
    }
    pxtest::StoredStrips strips;
    if (!pxtest::LibtiffStoredStrips(path, ifd, &strips, &why)) return "libtiff gives no strips (" + why + ")";
    pxtest::ConvertedImage img;
    if (!pxtest::ConvertStoredStrips(bytes, ifd, strips, &img, &why)) {
        ADD_FAILURE() << path << ": " << why;
        return why;
    }
    // A refusal leaves no rows to draw, so the function ends here in either mode; mustConvert
    // decides whether that counts as a failure.
    if (img.status != 0) {
        EXPECT_FALSE(mustConvert) << path << ": refused with " << img.status << ": " << pxtiff::StatusMessage(img.status);
        return "refused: status " + std::to_string(img.status) + " (" + pxtiff::StatusMessage(img.status) + ")";
    }
    if (mustConvert) {
        EXPECT_TRUE(img.converts) << path;
    }
    // The row path gives the host the same header, palette and rows as the
    // stage run on libtiff's samples (so the picture below is the host's).
    int16_t loadStatus = 0;
    // Called for the status it stores, which tells a predictor refusal from other outcomes in the
    // branches below.
    pxtest::FilterConverts(bytes, ifd, &loadStatus);
    const uint16_t compression = img.header.width ? CompressionOf(path, ifd) : 0;
    if (img.converts && pxtiff::FindDecoder(compression) == nullptr) {
        // No decoder for the compression in this build: the section starts and
        // every row fails with 1 (checked by the corpus test).
    } else if (img.converts && loadStatus == pxtiff::kPredictorNeeds8Bits) {
        // Predictor 2 is undone on 8- and 16-bit samples only: other
        // differences are refused with their cause, not shown wrong.
        const auto real = pxtest::FilterImages(bytes);
        EXPECT_TRUE(!real.empty() && real[0].aborted) << path;
        return "refused by the row path: Predictor 2 on samples other than 8 or 16 bits";
    } else if (img.converts) {
        // The filter works on the whole file and may show several images, so the one with this
        // directory's offset is looked up. The flag catches the case where no image has that
        // offset, in which the loop would otherwise compare nothing and pass.
        bool shown = false;
        for (const auto &real : pxtest::FilterImages(bytes)) {
            if (real.ifd != ifd) continue;
            shown = true;
            EXPECT_FALSE(real.aborted) << path;
            EXPECT_EQ(real.readStatus, 0) << path;
            EXPECT_EQ(real.header.bitsPerPixel, img.header.bitsPerPixel) << path;
            EXPECT_EQ(real.header.kindFlags, img.header.kindFlags) << path;
            EXPECT_EQ(real.header.bandHeight, img.header.bandHeight) << path;
            EXPECT_EQ(real.palette, img.palette) << path;
            EXPECT_EQ(real.rows, img.rows) << path;
            break;
        }
        EXPECT_TRUE(shown) << path << ": the filter did not show directory " << ifd;
    }
    Tags t;
    EXPECT_TRUE(ReadTags(path, ifd, &t));
    Picture ours, theirs;
    if (!pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) {
        ADD_FAILURE() << path << ": the host cannot draw the delivered form: " << why;
        return why;
    }
    std::string rgbaWhy;
    // A false result is not a failure here. It tells ExpectationFor that libtiff refuses the
    // layout, which leads to the reference picture instead.
    const bool draws = pxtest::LibtiffRgba(path, ifd, &theirs, &rgbaWhy);
    Expectation e = ExpectationFor(t, draws);
    // This has to come before the picture comparison. With values below 256 each expected high
    // byte is 0 (200 >> 8 = 0), so our picture is black where libtiff's has colours. The palette
    // is therefore checked entry by entry, up to the shorter of the two lengths.
    if (EightBitColourMap(t)) {
        Note("EightBitColourMap");
        for (size_t i = 0; i < img.palette.size() && i < t.red.size(); ++i)
            EXPECT_EQ(img.palette[i], (std::array<uint8_t, 3>{uint8_t(t.red[i] >> 8), uint8_t(t.green[i] >> 8),
                                                               uint8_t(t.blue[i] >> 8)}))
                << path << " colour " << i;
        return "EightBitColourMap";
    }
    // On success the reference overwrites theirs, so the comparison below is the same code for
    // both sources.
    if (e.reference && !ReferencePicture(path, ifd, &theirs, &why)) {
        // Nothing drawn by libtiff and no reference rule (a model only the
        // RGBA interface converts): nothing to compare against.
        EXPECT_FALSE(mustConvert) << path << ": " << rgbaWhy << "; " << why;
        return "not compared: " + rgbaWhy + "; " + why;
    }
    if (!e.difference.empty()) Note(e.difference);
    auto same = pxtest::SamePicture(ours, theirs, e.tolerance, e.compose, e.where, e.skipFromX, e.skipFromY);
    EXPECT_TRUE(same) << path << " (directory " << ifd << ")" << (e.difference.empty() ? "" : " [" + e.difference + "]");
    return std::string(same ? "same picture" : "DIFFERENT") + (e.difference.empty() ? "" : " [" + e.difference + "]") +
           ": " + same.message();
}

// ---------------------------------------------------- generated images

struct Generated {
    // The name does three jobs: it names the test, it is part of the temporary file's name, and it
    // seeds the noise. Renaming a case therefore changes its pixels.
    std::string name;
    // The odd size is deliberate for coverage of edges: 13 columns end inside a byte at depths
    // such as 2 or 5 bits and inside a YCbCr block, and 11 rows in strips of 4 leave a last strip
    // of 3.
    uint16_t width = 13, height = 11, bits = 8, spp = 1, photometric = 1, planar = 1;
    uint16_t rowsPerStrip = 4;
    std::vector<uint16_t> extra;
    // Zero stands for not given and is written as 1, which keeps the divisions in WriteGenerated
    // defined.
    uint16_t subH = 0, subV = 0;
    uint16_t sampleFormat = 1;
    uint16_t compression = 1, predictor = 1;  // strips other than uncompressed are coded by libtiff
    bool big = false;
    std::vector<float> referenceBlackWhite, coefficients;
};

// Advances the caller's state and returns its upper 24 bits. The lowest bits of such a generator
// repeat after a few steps, so they are shifted away. Unsigned overflow wraps by definition, which
// makes the noise the same on every run and machine.
uint32_t Lcg(uint32_t *s) {
    *s = *s * 1664525u + 1013904223u;
    return *s >> 8;
}

// A small writer of the test's own: every strip's bytes are made here (noise,
// which reaches every code of every sample) and written raw by libtiff, so
// subsampled YCbCr blocks and odd depths are laid out exactly as stored.
bool WriteGenerated(const Generated &g, const std::string &path, std::string *why) {
    // The mode letter fixes the byte order of the file, b for big-endian and l for little-endian,
    // independent of the machine that runs the test.
    TIFF *tif = TIFFOpen(path.c_str(), g.big ? "wb" : "wl");
    if (!tif) {
        *why = "cannot create " + path;
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(g.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(g.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, g.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, g.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, g.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, g.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, g.compression);
    // The predictor tag belongs to the codec, and libtiff knows it only once the compression has
    // been set. Moving this line above the compression would make the call fail.
    if (g.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, g.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(g.rowsPerStrip));
    if (g.sampleFormat != 1) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, g.sampleFormat);
    // Must follow SamplesPerPixel, because libtiff checks the number of extra samples against it.
    // The count is passed through variable arguments, so its type has to be right at the call.
    if (!g.extra.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(g.extra.size()), g.extra.data());
    uint32_t seed = 7;
    // Folding the name into the seed gives the cases different noise while each one stays
    // repeatable.
    for (char ch : g.name) seed = seed * 31 + uint8_t(ch);
    if (g.photometric == 3) {
        // The map's length follows from the depth, so BitsPerSample has to be set already. One
        // vector holds red, green and blue in turn: at 4 bits it has 48 values, with green
        // starting at 16 and blue at 32.
        const size_t n = size_t(1) << g.bits;
        std::vector<uint16_t> map(3 * n);
        for (auto &v : map) v = uint16_t(Lcg(&seed));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (g.photometric == 5) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    const uint16_t h = g.subH ? g.subH : 1, v = g.subV ? g.subV : 1;
    if (g.photometric == 6) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, h, v);
        if (!g.referenceBlackWhite.empty()) TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, g.referenceBlackWhite.data());
        if (!g.coefficients.empty()) TIFFSetField(tif, TIFFTAG_YCBCRCOEFFICIENTS, g.coefficients.data());
    }
    // Interleaved YCbCr is stored in blocks of h * v luma bytes followed by one Cb and one Cr.
    // With separate planes the samples lie in plain rows like those of other images.
    const bool blocks = g.photometric == 6 && g.planar == 1;
    const uint32_t planes = g.planar == 2 ? g.spp : 1;
    // The unit is one row of blocks or one row of samples, in bytes. At width 13 and 2x2 there are
    // 7 blocks of 6 bytes, 42 in all, covering two picture rows. RGB at 12 bits has 468 bits per
    // row and takes 59 bytes. The block form counts one byte per sample, so it is right for 8-bit
    // YCbCr.
    const uint64_t unit = blocks ? uint64_t((g.width + h - 1) / h) * (h * v + 2)
                                 : (uint64_t(g.width) * (planes > 1 ? 1 : g.spp) * g.bits + 7) / 8;
    const uint32_t strips = (g.height + g.rowsPerStrip - 1) / g.rowsPerStrip;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t s = 0; s < strips; ++s) {
            // The last strip holds what remains: with 11 rows in strips of 4 the third one has 3.
            // For 2x2 blocks these 3 rows still need 2 rows of blocks, hence the rounding up in
            // the next line.
            const uint32_t rows = std::min<uint32_t>(g.rowsPerStrip, g.height - s * g.rowsPerStrip);
            const uint32_t units = blocks ? (rows + v - 1) / v : rows;
            std::vector<uint8_t> data(size_t(units * unit));
            for (auto &b : data) b = uint8_t(Lcg(&seed));
            const tmsize_t n = tmsize_t(data.size());
            // Strips are numbered through plane after plane, so with 3 strips per plane, plane 1
            // begins at strip 3. Raw writing puts the bytes into the file as they are; coded
            // strips pass through libtiff's encoder, and through the predictor where one is set.
            const tmsize_t wrote = g.compression == 1 ? TIFFWriteRawStrip(tif, p * strips + s, data.data(), n)
                                                      : TIFFWriteEncodedStrip(tif, p * strips + s, data.data(), n);
            if (wrote < 0) {
                *why = "raw strip refused";
                TIFFClose(tif);
                return false;
            }
        }
    bool ok = TIFFWriteDirectory(tif);
    TIFFClose(tif);
    if (!ok) *why = "directory refused";
    return ok;
}

// Each case starts from the defaults of Generated, and its function changes only what sets it
// apart. The names become gtest names, so they must be unique and made of letters, digits and
// underscores.
std::vector<Generated> GeneratedCases() {
    std::vector<Generated> c;
    auto add = [&](std::string name, std::function<void(Generated &)> f) {
        Generated g;
        g.name = std::move(name);
        f(g);
        c.push_back(g);
    };
    // The multi-byte layouts are made in both byte orders, because a mistake in swapping shows in
    // one of them only. The functions may capture big by reference since add calls them before the
    // loop moves on.
    for (bool big : {false, true}) {
        const std::string o = big ? "_mm" : "_ii";
        add("grey16" + o, [&](Generated &g) { g.bits = 16, g.big = big; });
        add("rgb16" + o, [&](Generated &g) { g.bits = 16, g.spp = 3, g.photometric = 2, g.big = big; });
        add("cmyk16" + o, [&](Generated &g) { g.bits = 16, g.spp = 4, g.photometric = 5, g.big = big; });
        add("rgba16_unassoc" + o, [&](Generated &g) { g.bits = 16, g.spp = 4, g.photometric = 2, g.extra = {2}, g.big = big; });
    }
    add("grey2", [](Generated &g) { g.bits = 2; });
    add("grey2_min_is_white", [](Generated &g) { g.bits = 2, g.photometric = 0; });
    add("grey16_min_is_white", [](Generated &g) { g.bits = 16, g.photometric = 0; });
    // These depths do not fill whole bytes, so samples straddle byte boundaries at changing
    // positions along the row.
    for (uint16_t bits : {3, 5, 7, 9, 10, 12, 15}) add("grey" + std::to_string(bits), [=](Generated &g) { g.bits = bits; });
    add("rgb12", [](Generated &g) { g.bits = 12, g.spp = 3, g.photometric = 2; });
    add("rgb5_separate", [](Generated &g) { g.bits = 5, g.spp = 3, g.photometric = 2, g.planar = 2; });
    add("grey_alpha_assoc", [](Generated &g) { g.spp = 2, g.extra = {1}; });
    add("grey_alpha_unassoc", [](Generated &g) { g.spp = 2, g.extra = {2}; });
    add("grey_alpha_unspecified", [](Generated &g) { g.spp = 2, g.extra = {0}; });
    add("grey16_alpha", [](Generated &g) { g.bits = 16, g.spp = 2, g.extra = {2}; });
    add("grey4_alpha", [](Generated &g) { g.bits = 4, g.spp = 2, g.extra = {1}; });
    add("grey_alpha_separate", [](Generated &g) { g.spp = 2, g.extra = {2}, g.planar = 2; });
    add("palette2", [](Generated &g) { g.bits = 2, g.photometric = 3; });
    add("palette3", [](Generated &g) { g.bits = 3, g.photometric = 3; });
    add("palette8_extra", [](Generated &g) { g.spp = 2, g.photometric = 3, g.extra = {2}; });
    add("palette4_extra", [](Generated &g) { g.bits = 4, g.spp = 2, g.photometric = 3, g.extra = {0}; });
    add("rgb_separate", [](Generated &g) { g.spp = 3, g.photometric = 2, g.planar = 2; });
    add("rgb16_separate", [](Generated &g) { g.bits = 16, g.spp = 3, g.photometric = 2, g.planar = 2; });
    add("rgba_separate", [](Generated &g) { g.spp = 4, g.photometric = 2, g.planar = 2, g.extra = {2}; });
    // When there are several extra samples the first decides how alpha is treated. These three
    // cases keep five samples and vary that first mark: associated, unassociated and unspecified.
    add("rgb_two_extras_assoc", [](Generated &g) { g.spp = 5, g.photometric = 2, g.extra = {1, 0}; });
    add("rgb_two_extras_unassoc", [](Generated &g) { g.spp = 5, g.photometric = 2, g.extra = {2, 2}; });
    add("rgb_two_extras_unspecified", [](Generated &g) { g.spp = 5, g.photometric = 2, g.extra = {0, 2}; });
    add("rgb4_alpha", [](Generated &g) { g.bits = 4, g.spp = 4, g.photometric = 2, g.extra = {2}; });
    add("cmyk8", [](Generated &g) { g.spp = 4, g.photometric = 5; });
    add("cmyk8_separate", [](Generated &g) { g.spp = 4, g.photometric = 5, g.planar = 2; });
    add("lab8", [](Generated &g) { g.spp = 3, g.photometric = 8; });
    add("signed16", [](Generated &g) { g.bits = 16, g.sampleFormat = 2; });
    const uint16_t subs[][2] = {{1, 1}, {2, 1}, {2, 2}, {4, 1}, {4, 2}, {4, 4}};
    for (auto s : subs) {
        const std::string n = "ycbcr_" + std::to_string(s[0]) + "x" + std::to_string(s[1]);
        // Strips of 8 rows are a multiple of each vertical subsampling used, so no block is split
        // between strips. Height 11 then leaves 3 rows, which end inside a block when the vertical
        // factor is 2 or 4.
        add(n, [=](Generated &g) { g.spp = 3, g.photometric = 6, g.subH = s[0], g.subV = s[1], g.rowsPerStrip = 8; });
        // RowsPerStrip exceeds the height of 7 here, so one strip holds the whole picture and is
        // shorter than the tag says.
        add(n + "_one_strip", [=](Generated &g) {
            g.spp = 3, g.photometric = 6, g.subH = s[0], g.subV = s[1], g.rowsPerStrip = 11, g.width = 9, g.height = 7;
        });
    }
    add("ycbcr_2x2_reference_and_coefficients", [](Generated &g) {
        g.spp = 3, g.photometric = 6, g.subH = 2, g.subV = 2, g.rowsPerStrip = 4;
        g.referenceBlackWhite = {16, 235, 128, 240, 128, 240};
        g.coefficients = {0.2126f, 0.7152f, 0.0722f};
    });
    add("ycbcr_separate_1x1", [](Generated &g) { g.spp = 3, g.photometric = 6, g.subH = 1, g.subV = 1, g.planar = 2; });
    // Coded strips: every decoder hands its strips of each layout over.
    add("ycbcr_2x2_lzw", [](Generated &g) { g.spp = 3, g.photometric = 6, g.subH = 2, g.subV = 2, g.compression = 5; });
    add("ycbcr_4x2_packbits",
        [](Generated &g) { g.spp = 3, g.photometric = 6, g.subH = 4, g.subV = 2, g.compression = 32773; });
    add("rgb16_separate_lzw_mm",
        [](Generated &g) { g.bits = 16, g.spp = 3, g.photometric = 2, g.planar = 2, g.compression = 5, g.big = true; });
    add("rgb_separate_lzw_predictor",
        [](Generated &g) { g.spp = 3, g.photometric = 2, g.planar = 2, g.compression = 5, g.predictor = 2; });
    add("rgba_two_extras_lzw_predictor",
        [](Generated &g) { g.spp = 5, g.photometric = 2, g.extra = {2, 0}, g.compression = 5, g.predictor = 2; });
    add("grey12_packbits", [](Generated &g) { g.bits = 12, g.compression = 32773; });
    add("grey16_lzw_predictor_mm", [](Generated &g) { g.bits = 16, g.compression = 5, g.predictor = 2, g.big = true; });
    add("rgba16_lzw_predictor", [](Generated &g) {
        g.bits = 16, g.spp = 4, g.photometric = 2, g.extra = {1}, g.compression = 5, g.predictor = 2;
    });
    add("rgb16_separate_lzw_predictor", [](Generated &g) {
        g.bits = 16, g.spp = 3, g.photometric = 2, g.planar = 2, g.compression = 5, g.predictor = 2;
    });
    add("cmyk8_separate_packbits", [](Generated &g) { g.spp = 4, g.photometric = 5, g.planar = 2, g.compression = 32773; });
    add("lab8_lzw", [](Generated &g) { g.spp = 3, g.photometric = 8, g.compression = 5; });
    add("palette2_lzw", [](Generated &g) { g.bits = 2, g.photometric = 3, g.compression = 5; });
    add("grey_alpha_separate_packbits", [](Generated &g) { g.spp = 2, g.extra = {1}, g.planar = 2, g.compression = 32773; });
    return c;
}

class GeneratedImage : public ::testing::TestWithParam<Generated> {};

// A failed assertion leaves the test before the file is removed, so the image that caused it stays
// on disk. The final check runs with mustConvert set: each generated layout has to be converted
// and compared, not refused.
TEST_P(GeneratedImage, ConvertedLikeLibtiffDrawsIt) {
    const Generated &g = GetParam();
    const std::string path = TempFile(g.name);
    std::string why;
    ASSERT_TRUE(WriteGenerated(g, path, &why)) << why;
    std::vector<uint8_t> bytes = pxtest::ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    // Bytes 4 to 7 of the header hold the offset of the first directory in the file's byte order.
    // In an M file 00 00 01 08 is 264. The widening casts come before the shifts so that a high
    // byte does not reach the sign bit of an int.
    uint32_t ifd = bytes[0] == 'M' ? (uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7])
                                   : (uint32_t(bytes[7]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[5]) << 8 | bytes[4]);
    std::string what = CheckConverted(path, bytes, ifd, true);
    std::cout << "[ oracle   ] " << g.name << ": " << what << "\n";
    if (!std::getenv("PXTIFF_KEEP_GENERATED")) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedImage, ::testing::ValuesIn(GeneratedCases()),
                         [](const auto &info) { return info.param.name; });

// Images made by the tools users have: ImageMagick's 16-bit, CMYK, CIELab and
// alpha, and libtiff's tiffcp into separate planes.
struct ToolCase {
    const char *name;
    // The marker may occur several times. A marker followed by .src.tif names the intermediate
    // file beside the output, which the tests remove by that same suffix.
    const char *command;  // %s: the output file
};
const ToolCase kToolCases[] = {
    {"im_rgb16", "convert rose: -depth 16 -compress none %s"},
    {"im_rgb16_lzw_mm", "convert rose: -depth 16 -compress lzw -endian MSB %s"},
    {"im_cmyk8", "convert rose: -colorspace CMYK -depth 8 -compress none %s"},
    {"im_cmyk16", "convert rose: -colorspace CMYK -depth 16 -compress none %s"},
    {"im_lab8", "convert rose: -colorspace Lab -depth 8 -compress none %s"},
    {"im_grey_alpha", "convert rose: -colorspace Gray -alpha set -channel A -fx 'i/w' -depth 8 -compress none %s"},
    {"im_rgba16", "convert rose: -alpha set -channel A -fx 'j/h' -depth 16 -compress none %s"},
    {"im_grey16", "convert rose: -colorspace Gray -depth 16 -compress none %s"},
    {"tiffcp_separate", "convert rose: -depth 8 -compress none %s.src.tif && tiffcp -p separate %s.src.tif %s"},
    {"tiffcp_separate_lzw", "convert rose: -depth 8 -compress none %s.src.tif && tiffcp -p separate -c lzw %s.src.tif %s"},
    {"tiffcp_rgba_separate",
     "convert rose: -alpha set -channel A -fx 'i/w' -depth 8 -compress none %s.src.tif && tiffcp -p separate %s.src.tif %s"},
};

class ToolImage : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolImage, ConvertedLikeLibtiffDrawsIt) {
    const ToolCase &c = GetParam();
    const std::string path = TempFile(c.name);
    std::string command = c.command;
    // The search restarts from the front after each replacement and ends when no marker is left,
    // so the path itself must not contain one.
    for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, path);
    // A missing tool or a failed step skips the case rather than failing it. In the two-step
    // commands a failing first step also prevents the second.
    if (std::system((command + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot run: " << command;
    std::vector<uint8_t> bytes = pxtest::ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    uint32_t ifd = bytes[0] == 'M' ? (uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7])
                                   : (uint32_t(bytes[7]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[5]) << 8 | bytes[4]);
    std::string what = CheckConverted(path, bytes, ifd, true);
    std::cout << "[ oracle   ] " << c.name << ": " << what << "\n";
    std::remove(path.c_str());
    // Most cases make no intermediate file; removing one that does not exist merely returns an
    // error, which is ignored.
    std::remove((path + ".src.tif").c_str());
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolImage, ::testing::ValuesIn(kToolCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Converted layouts in tiles (libtiff's tiffcp -t): the tile walk assembles
// stored rows, each converted on its way out. The filter's real rows, drawn
// as a host draws them, against libtiff's picture.
const ToolCase kTiledCases[] = {
    {"tiled_rgb16", "convert rose: -depth 16 -compress none %s.src.tif && tiffcp -t -w 32 -l 16 %s.src.tif %s"},
    {"tiled_cmyk8_lzw",
     "convert rose: -colorspace CMYK -depth 8 -compress none %s.src.tif && tiffcp -t -w 16 -l 32 -c lzw %s.src.tif %s"},
    {"tiled_lab8", "convert rose: -colorspace Lab -depth 8 -compress none %s.src.tif && tiffcp -t -w 48 -l 16 %s.src.tif %s"},
    {"tiled_grey2_packbits",
     "convert rose: -colorspace Gray -depth 2 -compress none %s.src.tif && tiffcp -t -w 16 -l 16 -c packbits %s.src.tif %s"},
    {"tiled_grey_alpha_lzw_predictor",
     "convert rose: -colorspace Gray -alpha set -channel A -fx 'i/w' -depth 8 -compress none %s.src.tif && "
     "tiffcp -t -w 16 -l 16 -c lzw:2 %s.src.tif %s"},
};

class TiledImage : public ::testing::TestWithParam<ToolCase> {};

// CheckConverted works from stored strips, so tiled files take another route: the filter's real
// rows are drawn directly. The grey and alpha case, or one that libtiff will not draw, is measured
// against the filter's rows for the strip file that tiffcp read. Other cases are compared with
// libtiff's picture.
TEST_P(TiledImage, ConvertedLikeLibtiffDrawsIt) {
    const ToolCase &c = GetParam();
    const std::string path = TempFile(c.name);
    std::string command = c.command;
    for (size_t at; (at = command.find("%s")) != std::string::npos;) command.replace(at, 2, path);
    if (std::system((command + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "cannot run: " << command;
    const std::vector<uint8_t> bytes = pxtest::ReadBytes(path);
    ASSERT_GE(bytes.size(), 8u);
    const auto images = pxtest::FilterImages(bytes);
    // Exactly one image is required before the first is taken, so a run that shows nothing stops
    // here.
    ASSERT_EQ(images.size(), 1u);
    const auto &img = images[0];
    ASSERT_FALSE(img.aborted) << c.name;
    ASSERT_EQ(img.readStatus, 0) << c.name;
    EXPECT_TRUE(pxtest::FilterConverts(bytes, img.ifd)) << c.name;
    Tags t;
    ASSERT_TRUE(ReadTags(path, img.ifd, &t));
    Picture ours, theirs;
    std::string why;
    ASSERT_TRUE(pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) << why;
    const bool draws = pxtest::LibtiffRgba(path, img.ifd, &theirs, &why);
    Expectation e = ExpectationFor(t, draws);
    const uint32_t colour = t.photometric == 2 ? 3 : t.photometric == 5 ? 4 : t.photometric <= 1 ? 1 : 3;
    // Overrides whatever ExpectationFor chose, because its rules look at depth and planes and do
    // not know that the file is tiled.
    if (t.photometric <= 1 && t.spp > colour) e.reference = true, e.difference = "TiledGreyAlphaLibtiffMisdraws";
    // Here the flag selects the strip file's rows instead of ReferencePicture. Equal rows suffice
    // because both files hold the same image; how the samples are stored is all that differs.
    if (e.reference) {
        // No RGBA picture of libtiff's to trust here: the rows must be those
        // of the same image stored in strips (the file tiffcp read), whose
        // picture the other cases compare.
        const auto strips = pxtest::FilterImages(pxtest::ReadBytes(path + ".src.tif"));
        ASSERT_EQ(strips.size(), 1u);
        EXPECT_EQ(img.rows, strips[0].rows) << c.name;
        Note(e.difference);
        std::cout << "[ oracle   ] " << c.name << ": same rows as in strips [" << e.difference << "]\n";
    } else {
        if (!e.difference.empty()) Note(e.difference);
        auto same = pxtest::SamePicture(ours, theirs, e.tolerance, e.compose, e.where, e.skipFromX, e.skipFromY);
        EXPECT_TRUE(same) << c.name;
        std::cout << "[ oracle   ] " << c.name << ": " << (same ? "same picture" : "DIFFERENT") << ": " << same.message()
                  << "\n";
    }
    std::remove(path.c_str());
    std::remove((path + ".src.tif").c_str());
}

INSTANTIATE_TEST_SUITE_P(Tiles, TiledImage, ::testing::ValuesIn(kTiledCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the corpus

std::vector<std::string> CorpusFiles() {
    // Without a corpus the list is empty and not an error. It is built during static
    // initialisation, before main, so opening the folder reports through an error code instead of
    // throwing.
    std::vector<std::string> files;
    std::error_code ec;
    if (!pxtest::HaveCorpus()) return files;
    for (const auto &entry : fs::directory_iterator(pxtest::CorpusDir(), ec)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".md" && ext != ".txt") files.push_back(entry.path().filename().string());
    }
    // The order in which a folder is listed is unspecified; sorting keeps the test order the same
    // between runs.
    std::sort(files.begin(), files.end());
    return files;
}

// gtest accepts letters, digits and underscores in names, so a-b.tif becomes a_b_tif. Two files
// that differ in punctuation alone would get the same name, which gtest rejects. The unsigned type
// matters: passing a negative char to isalnum is undefined.
std::string TestName(const std::string &file) {
    std::string out;
    for (unsigned char ch : file) out += std::isalnum(ch) ? char(ch) : '_';
    return out;
}

// Directories of the file as libtiff chains them (classic TIFF only).
std::vector<uint64_t> Directories(const std::string &path) {
    std::vector<uint64_t> out;
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (!tif) return out;
    if (!TIFFIsBigEndian(tif) || true) {
        std::set<uint64_t> seen;
        do {
            uint64_t off = TIFFCurrentDirOffset(tif);
            // A chain of directories can lead back to one already visited, and the set ends the
            // walk there. The size test limits a very long chain to 65 directories.
            if (!seen.insert(off).second || out.size() > 64) break;
            out.push_back(off);
        } while (TIFFReadDirectory(tif));
    }
    TIFFClose(tif);
    return out;
}

struct DirInfo {
    uint16_t compression = 1, photometric = 0, bits = 1, spp = 1, fillOrder = 1, planar = 1;
    bool tiled = false;
};
// If the file or directory cannot be opened the initial values are returned, which describe an
// uncompressed image in strips. Callers then go on and meet the failure in their own reads.
DirInfo InfoOf(const std::string &path, uint64_t ifd) {
    DirInfo d;
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (tif && TIFFSetSubDirectory(tif, ifd)) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d.compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &d.fillOrder);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
        d.tiled = TIFFIsTiled(tif);
    }
    if (tif) TIFFClose(tif);
    return d;
}

// The number 42 must stand in the byte order that the first two letters announce. BigTIFF has 43
// there and is turned away, as it must be: the directory readers above assume 12-byte entries and
// a 4-byte first offset.
bool ClassicTiff(const std::vector<uint8_t> &b) {
    if (b.size() < 8) return false;
    if (b[0] == 'I' && b[1] == 'I') return b[2] == 42 && b[3] == 0;
    if (b[0] == 'M' && b[1] == 'M') return b[2] == 0 && b[3] == 42;
    return false;
}

class CorpusPicture : public ::testing::TestWithParam<std::string> {};

// The stage on libtiff's stored samples of every directory its plan accepts
// and converts (JPEG data is left out: libtiff's stored JPEG samples are not
// what the filter's JPEG decoder gives, which lets the JPEG library convert
// YCbCr; the filter's own JPEG rows are compared below).
TEST_P(CorpusPicture, ConvertedDirectoriesLookAsLibtiffDrawsThem) {
    const std::string path = (fs::path(pxtest::CorpusDir()) / GetParam()).string();
    const std::vector<uint8_t> bytes = pxtest::ReadBytes(path);
    if (!ClassicTiff(bytes)) GTEST_SKIP() << "not classic TIFF";
    for (uint64_t ifd : Directories(path)) {
        const DirInfo d = InfoOf(path, ifd);
        // Tiles are passed over because the stage is fed strips. The offset test protects the cast
        // below, which would cut a larger offset to 32 bits and check the wrong directory.
        if (d.tiled || d.compression == 6 || d.compression == 7 || ifd > 0xFFFFFFFFu) continue;
        // Corpus files may hold layouts that the plan refuses, so mustConvert is false and a
        // refusal is printed with its status instead of failing.
        std::string what = CheckConverted(path, bytes, uint32_t(ifd), false);
        std::cout << "[ oracle   ] " << GetParam() << " directory " << ifd << ": " << what << "\n";
    }
}

// The filter's real rows of every image it shows today, drawn as a host
// draws them, against libtiff's picture of the same directory.
TEST_P(CorpusPicture, ShownImagesLookAsLibtiffDrawsThem) {
    const std::string path = (fs::path(pxtest::CorpusDir()) / GetParam()).string();
    const std::vector<uint8_t> bytes = pxtest::ReadBytes(path);
    if (!ClassicTiff(bytes)) GTEST_SKIP() << "not classic TIFF";
    for (const auto &img : pxtest::FilterImages(bytes)) {
        // Images that were aborted, failed to read or lack rows are passed over without a failure.
        // The row count has to equal the height because the drawing and the comparison below cover
        // the full picture.
        if (img.aborted || img.readStatus != 0 || !img.headerSeen || img.rows.size() != img.header.height) continue;
        std::ostringstream what;
        what << GetParam() << " directory " << img.ifd;
        const DirInfo d = InfoOf(path, img.ifd);
        Tags t;
        if (!ReadTags(path, img.ifd, &t)) continue;
        if (DuplicatedTagTheFilterReads(bytes, img.ifd)) {
            Note("DuplicateTagLaterEntryWins");
            std::cout << "[ oracle   ] " << what.str() << ": DuplicateTagLaterEntryWins\n";
            continue;
        }
        // The header and palette are those the delivery plan announces: for
        // an image shown as stored, what the section start has always sent.
        {
            pxtest::StoredStrips strips;
            pxtest::ConvertedImage planned;
            std::string why;
            // If libtiff gives no strips or the plan refuses the directory, this check is left out
            // and the picture comparison below still takes place.
            if (pxtest::LibtiffStoredStrips(path, img.ifd, &strips, &why) &&
                pxtest::ConvertStoredStrips(bytes, img.ifd, strips, &planned, &why) && planned.status == 0) {
                const BitmapHeader &a = planned.header, &b = img.header;
                EXPECT_EQ(a.kindFlags, b.kindFlags) << what.str();
                EXPECT_EQ(a.bitsPerPixel, b.bitsPerPixel) << what.str();
                EXPECT_EQ(a.bandHeight, b.bandHeight) << what.str();
                EXPECT_EQ(a.width, b.width) << what.str();
                EXPECT_EQ(a.height, b.height) << what.str();
                EXPECT_EQ(planned.palette, img.palette) << what.str();
                // Converted in the row path or on libtiff's samples: the same rows.
                if (planned.converts) {
                    EXPECT_EQ(planned.rows, img.rows) << what.str();
                }
            }
        }
        Picture ours, theirs;
        std::string why;
        // A fatal assertion: if one image cannot be drawn, the later images of the same file are
        // not compared either.
        ASSERT_TRUE(pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) << what.str() << ": " << why;
        const bool draws = pxtest::LibtiffRgba(path, img.ifd, &theirs, &why);
        Expectation e = ExpectationFor(t, draws);
        if (EightBitColourMap(t)) {
            Note("EightBitColourMap");
            std::cout << "[ oracle   ] " << what.str() << ": EightBitColourMap\n";
            continue;
        }
        if (e.reference && !ReferencePicture(path, img.ifd, &theirs, &why)) {
            std::cout << "[ oracle   ] " << what.str() << ": not compared (" << why << ")\n";
            continue;
        }
        const bool fax = d.compression >= 2 && d.compression <= 4 && d.bits == 1;
        // The reference picture is exempt because it follows the photometric value from the tags
        // and not libtiff's drawing. The name set here replaces any difference chosen before, so
        // the output reports the fax rule.
        if (fax && d.photometric == 1 && !e.reference) {
            Note("FaxMinIsBlackOneIsBlack");
            e.difference = "FaxMinIsBlackOneIsBlack";
            // Red, green and blue are inverted, turning 255 into 0. The fourth byte of each pixel
            // is left alone, since inverting it would make opaque pixels transparent and change
            // the composition over white.
            for (size_t i = 0; i < theirs.rgba.size(); ++i)
                if (i % 4 != 3) theirs.rgba[i] = uint8_t(255 - theirs.rgba[i]);
        }
        if (!e.difference.empty()) Note(e.difference);
        auto same = pxtest::SamePicture(ours, theirs, e.tolerance, e.compose, e.where, e.skipFromX, e.skipFromY);
        EXPECT_TRUE(same) << what.str() << (e.difference.empty() ? "" : " [" + e.difference + "]");
        std::cout << "[ oracle   ] " << what.str() << ": " << (same ? "same picture" : "DIFFERENT")
                  << (e.difference.empty() ? "" : " [" + e.difference + "]") << "\n";
    }
}

// Defined above the instantiation that uses it, because objects at namespace scope are initialised
// in the order in which they stand.
const std::vector<std::string> kFiles = CorpusFiles();
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusPicture, ::testing::ValuesIn(kFiles),
                         [](const auto &info) { return TestName(info.param); });
// Without a corpus the list is empty and no case is generated, which gtest would otherwise report
// as a failure of the suite.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusPicture);

// An empty list generates no corpus cases, so nothing else would fail if the folder were present
// but held no usable file.
TEST(CorpusPictures, CorpusIsThere) {
    PXTEST_REQUIRE_CORPUS();
    EXPECT_FALSE(kFiles.empty()) << pxtest::CorpusDir();
}

// The drawing routine itself, on forms whose pictures are known.
TEST(HostPicture, DrawsEachKindAsItsFlagsSay) {
    // One header is reused, so each step sets the kind and depth that it relies on while the size
    // stays at two pixels by one.
    BitmapHeader h{};
    h.width = 2, h.height = 1;
    Picture p;
    std::string why;
    // The first two bits of 0x40 are 0 and 1. With zero as white they must come out as 255 and 0.
    h.kindFlags = PX_KIND_BILEVEL | PX_KIND_ZERO_IS_WHITE, h.bitsPerPixel = 1;
    ASSERT_TRUE(pxtest::DrawHostPicture(h, {}, {{0x40}}, &p, &why)) << why;
    EXPECT_EQ(p.At(0, 0)[0], 255);
    EXPECT_EQ(p.At(1, 0)[0], 0);
    // Two 4-bit samples share the byte, high half first: 0 stays 0, and 15 has to be stretched to
    // 255.
    h.kindFlags = PX_KIND_GREY, h.bitsPerPixel = 4;
    ASSERT_TRUE(pxtest::DrawHostPicture(h, {}, {{0x0F}}, &p, &why)) << why;
    EXPECT_EQ(p.At(0, 0)[0], 0);
    EXPECT_EQ(p.At(1, 0)[0], 255);
    // The byte 0x12 holds the indices 1 and 2. Index 1 is the second colour, whose blue is 6; the
    // palette ends before index 2.
    h.kindFlags = PX_KIND_PALETTE, h.bitsPerPixel = 4;
    ASSERT_TRUE(pxtest::DrawHostPicture(h, {{1, 2, 3}, {4, 5, 6}}, {{0x12}}, &p, &why)) << why;
    EXPECT_EQ(p.At(0, 0)[2], 6);
    EXPECT_EQ(p.At(1, 0)[0], 0);  // colour 2 is not in the palette: black
    // At 32 bits a pixel takes four bytes, so the second starts with 5. Its fourth byte, 8, must
    // not turn up as alpha: the drawn pixel is opaque.
    h.kindFlags = PX_KIND_RGB, h.bitsPerPixel = 32;
    ASSERT_TRUE(pxtest::DrawHostPicture(h, {}, {{1, 2, 3, 4, 5, 6, 7, 8}}, &p, &why)) << why;
    EXPECT_EQ(p.At(1, 0)[0], 5);
    EXPECT_EQ(p.At(1, 0)[3], 255);
    // These flags name no kind that can be drawn, so the routine has to return false rather than
    // draw something.
    h.kindFlags = 0x20;
    EXPECT_FALSE(pxtest::DrawHostPicture(h, {}, {{0}}, &p, &why));
}

}  // namespace

#else
// Built in place of everything above when libtiff is not available, so the test run shows a
// skipped test instead of silently lacking the comparisons.
TEST(PictureOracle, NeedsLibtiff) { GTEST_SKIP() << "libtiff was not found: no picture oracle"; }
#endif
