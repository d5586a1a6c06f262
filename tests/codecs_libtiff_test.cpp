// The library codecs against libtiff, strip by strip and tile by tile: the
// raw bytes of each strip or tile (TIFFReadRawStrip / TIFFReadRawTile) go
// through the codec, and the rows must be libtiff's TIFFReadEncodedStrip /
// TIFFReadEncodedTile, exactly for the lossless codecs and within 3 levels
// for JPEG (libtiff set to JPEGCOLORMODE_RGB for YCbCr). Where Predictor 2
// is set, the codec's rows go through UndoPredictor (8 bits) or
// UndoPredictor16 (on the file's byte order, before swapping to the
// machine's).
//
// Files: the corpus files with these compressions, and files tiffcp makes
// from the project's samples with every codec, predictor, tile and plane
// layout, in both byte orders.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "decode/codecs.h"
#include "decode/predictor.h"
#include "platform/memory_testing.h"
#include "support/corpus.h"
#include "support/differential.h"
#include "tiff/status.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using pxtiff::CodecSetup;

// Installed as both the warning and the error handler of libtiff. Those handlers are global to the
// process, and damaged files would otherwise fill the test output; the tests judge libtiff by its
// return values instead.
void Quiet(const char *, const char *, va_list) {}

struct TiffCloser {
    // For a file opened for writing, TIFFClose also writes out what is pending, so the WebP test
    // lets its pointer go out of scope before it reads the file back.
    void operator()(TIFF *t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Only JPEG gets a tolerance. WebP may lose data when encoding, but here two decoders read the
// same bytes, so its rows must still agree exactly.
bool IsLossy(uint16_t compression) { return compression == 7; }

// What happened to one file.
struct FileResult {
    uint32_t compared = 0;    // strips or tiles decoded by both and equal
    // Segments for which libtiff returned an error or fewer bytes than the rows need. The codec's
    // status and rows are not judged there.
    uint32_t libtiffFailed = 0;
    // Also counts directories with a zero width or row count, for which Open is not even called.
    uint32_t refused = 0;     // directories the codec's Open refused
    // Empty means nothing went wrong. Later mismatches do not replace the first, and a file
    // libtiff cannot open leaves its message here too.
    std::string firstMismatch;
};

// Works on whole pairs, so an odd last byte stays where it is: of 5 bytes, 0 and 1 are swapped, 2
// and 3 are swapped, and 4 is left.
void SwapSamples16(uint8_t *p, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(p[i], p[i + 1]);
}

// Compares every strip or tile of every directory of `path` whose
// compression this build decodes.
FileResult CompareFile(const std::string &path) {
    TIFFSetWarningHandler(Quiet);
    TIFFSetErrorHandler(Quiet);
    FileResult result;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        result.firstMismatch = "libtiff cannot open the file";
        return result;
    }
    TIFF *t = tif.get();
    // A `continue` in this loop's body goes to the TIFFReadDirectory condition, so skipping a
    // directory moves on to the next one.
    do {
        // TIFFGetField leaves its argument alone when the tag is absent, so these starting values
        // stand in for missing tags. A missing width or height stays 0 and ends up as a refused
        // directory or as no rows.
        uint16_t compression = 1, bits = 1, spp = 1, photometric = 0, planar = 1, predictor = 1;
        uint32_t width = 0, height = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        const pxtiff::CodecEntry *codec = pxtiff::FindCodec(compression);
        if (codec == nullptr) continue;
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        const bool tiled = TIFFIsTiled(t) != 0;
        uint32_t segWidth = width, segRows = 0;
        if (tiled) {
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &segWidth);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &segRows);
        } else {
            TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &segRows);
            // Without a RowsPerStrip tag libtiff's default is the largest 32-bit value, meaning a
            // single strip. The clamp turns that into the image height and keeps the buffers sized
            // from it in proportion.
            if (segRows > height) segRows = height;
        }
        // Must be set before any segment is decoded. Otherwise libtiff returns YCbCr samples,
        // packed in blocks when the chroma is subsampled, which match neither the codec's RGB rows
        // nor rowBytes.
        if (compression == 7 && photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

        CodecSetup setup = {};
        setup.compression = compression;
        setup.photometric = photometric;
        setup.bitsPerSample = bits;
        // With separate planes each strip or tile holds one sample per pixel, whatever
        // SamplesPerPixel says.
        setup.samples = planar == PLANARCONFIG_SEPARATE ? 1 : spp;
        setup.width = segWidth;
        setup.maxRows = segRows;
        // Rounded up to whole bytes: one sample of 1 bit at width 70 gives (70 + 7) / 8 = 9. The
        // product is taken in 64 bits so that a damaged file's large width does not wrap before
        // the division.
        setup.rowBytes = static_cast<uint32_t>((uint64_t(setup.samples) * bits * segWidth + 7) / 8);
        uint32_t tablesBytes = 0;
        void *tables = nullptr;
        // The tables stay in libtiff's memory and are not copied here. They belong to the current
        // directory, so the codec state is released before TIFFReadDirectory moves on.
        if (compression == 7 && TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesBytes, &tables)) {
            setup.tables = static_cast<const uint8_t *>(tables);
            setup.tablesBytes = tablesBytes;
        }
        HGLOBAL state = nullptr;
        // The size test comes first, so the codec is never opened on an empty segment. Release is
        // not called after a refused open.
        if (setup.width == 0 || setup.maxRows == 0 || codec->open(&setup, &state) != 0) {
            ++result.refused;
            continue;
        }
        const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        // Separate planes are numbered one plane after the other: 12 strips of 3 samples make 4
        // per plane, so strip 5 is the second strip of the second plane.
        const uint32_t perPlane = planar == PLANARCONFIG_SEPARATE && spp > 0 ? count / spp : count;
        const uint64_t fullBytes = uint64_t(setup.maxRows) * setup.rowBytes;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t rows = setup.maxRows;
            if (!tiled) {
                // The last strip of a plane may be short. With 45 rows in strips of 16 the first
                // rows are 0, 16 and 32, and the third strip has 13. A strip that starts past the
                // image gets 0 rows and is skipped. Tiles keep their full height, padding
                // included.
                const uint32_t first = (perPlane ? i % perPlane : 0) * setup.maxRows;
                rows = first < height ? std::min(setup.maxRows, height - first) : 0;
            }
            if (rows == 0) continue;
            const uint64_t rawBytes = TIFFGetStrileByteCount(t, i);
            // Damaged files can claim any byte count, so empty segments and those above 64 MiB are
            // passed over before a buffer is allocated for them.
            if (rawBytes == 0 || rawBytes > (64u << 20)) continue;
            // `got` has one byte more than the largest segment and is filled with 0xA5, so there
            // is a guard byte after the rows even when the segment is full height.
            Bytes raw(rawBytes), expected(fullBytes), got(fullBytes + 1, 0xA5);
            const tmsize_t readRaw = tiled ? TIFFReadRawTile(t, i, raw.data(), tmsize_t(rawBytes))
                                           : TIFFReadRawStrip(t, i, raw.data(), tmsize_t(rawBytes));
            const tmsize_t readRows = tiled ? TIFFReadEncodedTile(t, i, expected.data(), tmsize_t(fullBytes))
                                            : TIFFReadEncodedStrip(t, i, expected.data(), tmsize_t(fullBytes));
            // The file ends before the segment does, or the read failed. There are no complete raw
            // bytes to give the codec, so the segment enters none of the counts.
            if (readRaw != tmsize_t(rawBytes)) continue;
            // Counted after Open, because the state may hold blocks of its own until release. Load
            // must bring the number back to this value, whether it succeeds or fails.
            const int64_t live = pxmem::LiveBlocks();
            uint32_t whole = 0;
            const uint16_t status = codec->load(state, raw.data(), uint32_t(rawBytes), got.data(), rows, &whole);
            if (status == 0) {
                EXPECT_EQ(whole, rows) << path;
            }
            EXPECT_EQ(pxmem::LiveBlocks(), live) << path << " segment " << i << ": a block left behind";
            EXPECT_EQ(pxmem::HeldLocks(), 0) << path << " segment " << i;
            // The guard sits right after the rows asked for, not at the end of the buffer, so a
            // short last strip is checked as closely as a full one.
            EXPECT_EQ(got[size_t(rows) * setup.rowBytes], 0xA5) << path << ": written past the rows";
            // This comes after the block, lock and guard checks on purpose: those must hold for
            // damaged segments too, while rows are compared only where libtiff produced all of
            // them.
            if (readRows != tmsize_t(uint64_t(rows) * setup.rowBytes)) {
                ++result.libtiffFailed;
                continue;
            }
            // libtiff decoded this segment in full, so any failure status from the codec is a
            // mismatch.
            if (status != 0) {
                if (result.firstMismatch.empty())
                    result.firstMismatch = "segment " + std::to_string(i) + ": status " + std::to_string(status) +
                                           " (" + pxtiff::StatusMessage(status) + ")";
                continue;
            }
            if (predictor == 2) {
                std::vector<uint8_t> aux(setup.rowBytes + 12), pred(setup.rowBytes + 12);
                for (uint32_t y = 0; y < rows; ++y) {
                    uint8_t *row = got.data() + size_t(y) * setup.rowBytes;
                    if (bits == 8) {
                        // The 8-bit routine gives its result in a separate buffer, which is copied
                        // back over the row; the 16-bit one below works in place.
                        pxtiff::UndoPredictor(8, setup.samples, setup.width, row, aux.data(), pred.data());
                        std::memcpy(row, pred.data(), setup.rowBytes);
                    } else if (bits == 16) {
                        // Undone on the file's order, as the row path does; then
                        // into the machine's, libtiff's.
                        pxtiff::UndoPredictor16(row, setup.width * setup.samples, setup.samples, TIFFIsBigEndian(t));
                        if (TIFFIsByteSwapped(t)) SwapSamples16(row, setup.rowBytes);
                    }
                }
            } else if (bits == 16 && TIFFIsByteSwapped(t)) {
                // Without a predictor only the byte order differs: libtiff returns 16-bit samples
                // in the machine's order, the codec in the file's.
                SwapSamples16(got.data(), size_t(rows) * setup.rowBytes);
            }
            const size_t n = size_t(rows) * setup.rowBytes;
            // `n` stands for "no difference found"; the loop stops at the first byte that is off,
            // which the message then reports.
            size_t bad = n;
            for (size_t k = 0; k < n && bad == n; ++k) {
                const int d = int(got[k]) - int(expected[k]);
                if (IsLossy(compression) ? (d > 3 || d < -3) : d != 0) bad = k;
            }
            if (bad == n) {
                ++result.compared;
            } else if (result.firstMismatch.empty()) {
                result.firstMismatch = "segment " + std::to_string(i) + " byte " + std::to_string(bad) + ": " +
                                       std::to_string(got[bad]) + " instead of " + std::to_string(expected[bad]);
            }
        }
        // One state serves all segments of the directory, so it is released only after the last of
        // them, and the codec must clear the handle.
        codec->release(&state);
        EXPECT_EQ(state, nullptr);
    } while (TIFFReadDirectory(t));
    return result;
}

std::string Corpus(const std::string &name) { return pxtest::CorpusDir() + "/" + name; }
std::string Sample(const std::string &name) { return std::string(PXTIFF_SOURCE_DIR) + "/samples/" + name; }

bool Built(uint16_t compression) { return pxtiff::FindCodec(compression) != nullptr; }

// Corpus files every strip or tile of which must come out as libtiff's.
struct CorpusCase {
    const char *file;
    uint16_t compression;
};
const CorpusCase kCorpus[] = {
    {"tiff_adobe_deflate.tif", 8},          {"16bit.deflate.tif", 8},
    {"16bit.MM.deflate.tif", 8},            {"tiff_16bit_RGB.tiff", 8},
    {"separate_planar_extra_samples.tiff", 8}, {"hopper_jpg.tif", 7},
    {"pil168.tif", 7},                      {"tiff_strip_cmyk_jpeg.tif", 7},
    {"tiff_tiled_cmyk_jpeg.tif", 7},        {"tiff_strip_ycbcr_jpeg_1x1_sampling.tif", 7},
    {"tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 7}, {"tiff_tiled_ycbcr_jpeg_1x1_sampling.tif", 7},
    {"tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", 7}, {"hopper_lzma.tif", 34925},
    {"hopper_webp.tif", 50001},
};

TEST(CodecsLibtiff, CorpusFilesDecodeAsLibtiffDoes) {
    PXTEST_REQUIRE_CORPUS();
    for (const CorpusCase &c : kCorpus) {
        SCOPED_TRACE(c.file);
        // A codec left out of the build is passed over, not failed.
        if (!Built(c.compression)) continue;
        ASSERT_TRUE(fs::exists(Corpus(c.file))) << "missing from the corpus";
        const FileResult r = CompareFile(Corpus(c.file));
        EXPECT_TRUE(r.firstMismatch.empty()) << r.firstMismatch;
        // Without this a file whose segments were all skipped would pass with nothing compared.
        EXPECT_GT(r.compared, 0u);
        EXPECT_EQ(r.libtiffFailed, 0u);
        EXPECT_EQ(r.refused, 0u);
    }
}

// Every other corpus file with one of these compressions (damaged files
// among them): where libtiff decodes a strip the codec gives the same rows;
// where it does not, the codec still ends with a status, no block left
// behind and nothing written past the rows (checked inside CompareFile).
TEST(CodecsLibtiff, EveryCorpusFileOfTheseCompressions) {
    uint32_t built = 0;
    pxtiff::BuiltCodecs(&built);
    if (built == 0) GTEST_SKIP() << "this build has no library codec";
    PXTEST_REQUIRE_CORPUS();
    std::error_code ec;
    uint32_t files = 0;
    // With `ec` a directory that cannot be opened gives an empty loop instead of an exception, and
    // the file count after the loop then fails the test.
    for (const auto &entry : fs::directory_iterator(pxtest::CorpusDir(), ec)) {
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const FileResult r = CompareFile(path);
        if (r.compared + r.libtiffFailed + r.refused > 0) ++files;
        // The corpus may hold files that libtiff cannot open; these are the only mismatch text let
        // through.
        EXPECT_TRUE(r.firstMismatch.empty() || r.firstMismatch == "libtiff cannot open the file") << r.firstMismatch;
    }
    EXPECT_GT(files, 0u);
}

// tiffcp's output from the samples.
struct TiffcpCase {
    const char *name;
    const char *source;  // "s:" a sample, "c:" a corpus file
    const char *options;
    uint16_t compression;
};
const TiffcpCase kTiffcp[] = {
    {"grey-zip", "s:grey-lzw.tif", "-c zip", 8},
    {"grey-zip-pred", "s:grey-lzw.tif", "-c zip:2", 8},
    {"rgb-zip", "s:rgb-lzw.tif", "-c zip", 8},
    {"rgb-zip-pred-mm", "s:rgb-lzw.tif", "-c zip:2 -B", 8},
    {"rgb-zip-r7", "s:rgb-lzw.tif", "-c zip -r 7", 8},
    {"palette-zip", "s:palette.tif", "-c zip", 8},
    {"bilevel-zip", "s:fax-g4.tif", "-c zip", 8},
    {"grey16-zip", "c:16bit.cropped.tif", "-c zip", 8},
    {"grey16-zip-pred", "c:16bit.cropped.tif", "-c zip:2", 8},
    {"grey16-zip-pred-mm", "c:16bit.cropped.tif", "-c zip:2 -B", 8},
    {"rgb16-zip-pred-mm", "c:tiff_16bit_RGB.tiff", "-c zip:2 -B -s -r 16", 8},
    {"rgb-zip-tiles", "s:rgb-lzw.tif", "-c zip -t -w 48 -l 32", 8},
    {"rgb-zip-tiles-planes", "s:rgb-lzw.tif", "-c zip:2 -t -w 64 -l 48 -p separate", 8},
    {"rgb-jpeg", "s:rgb-lzw.tif", "-c jpeg", 7},
    {"rgb-jpeg-r", "s:rgb-lzw.tif", "-c jpeg:r", 7},
    {"rgb-jpeg-r32", "s:rgb-lzw.tif", "-c jpeg -r 32", 7},
    {"grey-jpeg", "s:grey-lzw.tif", "-c jpeg:90", 7},
    {"rgb-jpeg-tiles", "s:rgb-lzw.tif", "-c jpeg -t -w 48 -l 32", 7},
    {"rgb-jpeg-r-planes-mm", "s:rgb-lzw.tif", "-c jpeg:r -p separate -B", 7},
    {"grey-zstd", "s:grey-lzw.tif", "-c zstd", 50000},
    {"rgb-zstd-pred", "s:rgb-lzw.tif", "-c zstd:2", 50000},
    {"grey16-zstd-mm", "c:16bit.cropped.tif", "-c zstd:2 -B", 50000},
    {"rgb-zstd-tiles-planes", "s:rgb-lzw.tif", "-c zstd -t -w 64 -l 48 -p separate", 50000},
    {"grey-lzma", "s:grey-lzw.tif", "-c lzma", 34925},
    {"rgb-lzma-pred-mm", "s:rgb-lzw.tif", "-c lzma:2 -B", 34925},
    {"rgb-lzma-planes", "s:rgb-lzw.tif", "-c lzma -p separate", 34925},
    {"rgb-webp", "s:rgb-lzw.tif", "-c webp", 50001},
    {"rgb-webp-lossless", "s:rgb-lzw.tif", "-c webp:p100", 50001},
    {"rgb-webp-tiles", "s:rgb-lzw.tif", "-c webp -t -w 64 -l 64", 50001},
    {"rgb-webp-mm-r10", "s:rgb-lzw.tif", "-c webp -B -r 10", 50001},
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case instead of
// the struct's raw bytes.
void PrintTo(const TiffcpCase &c, std::ostream *os) { *os << c.name << " (tiffcp " << c.options << ")"; }

class TiffcpFiles : public ::testing::TestWithParam<TiffcpCase> {};

TEST_P(TiffcpFiles, DecodeAsLibtiffDoes) {
    const TiffcpCase &c = GetParam();
    if (!Built(c.compression)) GTEST_SKIP() << "this build has no codec for " << c.compression;
    if (c.source[0] == 'c') PXTEST_REQUIRE_CORPUS();
    const std::string source = c.source[0] == 's' ? Sample(c.source + 2) : Corpus(c.source + 2);
    fs::create_directories(PXTIFF_TEST_TMP);
    const std::string out = std::string(PXTIFF_TEST_TMP) + "/codec-" + c.name + ".tif";
    const std::string command =
        std::string("tiffcp ") + c.options + " '" + source + "' '" + out + "' > /dev/null 2>&1";
    // tiffcp's own output is discarded, so the failure message gives the whole command to run by
    // hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    uint16_t compression = 0;
    {
        TIFFSetErrorHandler(Quiet);
        TiffPtr t(TIFFOpen(out.c_str(), "r"));
        ASSERT_TRUE(t);
        TIFFGetField(t.get(), TIFFTAG_COMPRESSION, &compression);
    }
    // Makes sure the case tests the codec it names, and not whatever compression the output ended
    // up with.
    ASSERT_EQ(compression, c.compression) << "tiffcp made another compression";
    const FileResult r = CompareFile(out);
    EXPECT_TRUE(r.firstMismatch.empty()) << r.firstMismatch;
    EXPECT_GT(r.compared, 0u);
    EXPECT_EQ(r.libtiffFailed, 0u);
    EXPECT_EQ(r.refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, TiffcpFiles, ::testing::ValuesIn(kTiffcp),
                         [](const ::testing::TestParamInfo<TiffcpCase> &info) {
                             // GoogleTest allows no hyphens in these names, so "grey-zip-pred"
                             // becomes "grey_zip_pred". Case names must therefore differ in more
                             // than punctuation.
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// RGBA with unassociated alpha through WebP, lossy and lossless, written by
// libtiff itself (tiffcp has no 8-bit RGBA source here).
TEST(CodecsLibtiff, WebpWithAlphaAsLibtiffWritesIt) {
    if (!Built(50001)) GTEST_SKIP() << "this build has no WebP";
    for (int lossless = 0; lossless < 2; ++lossless) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        fs::create_directories(PXTIFF_TEST_TMP);
        const std::string path = std::string(PXTIFF_TEST_TMP) + "/codec-webp-alpha-" + std::to_string(lossless) + ".tif";
        {
            TIFFSetErrorHandler(Quiet);
            TiffPtr t(TIFFOpen(path.c_str(), "w"));
            ASSERT_TRUE(t);
            const uint32_t w = 70, h = 45;
            TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
            TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t.get(), TIFFTAG_COMPRESSION, 50001);
            TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 16);
            // This is a setting of libtiff's WebP codec, not a tag stored in the file, and it is
            // known only once Compression has been set, hence the order.
            if (lossless) TIFFSetField(t.get(), TIFFTAG_WEBP_LOSSLESS, 1);
            std::vector<uint8_t> row(w * 4);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    row[x * 4] = uint8_t(x * 3);
                    row[x * 4 + 1] = uint8_t(y * 5);
                    row[x * 4 + 2] = uint8_t((x * y) & 0xFF);
                    // The first 20 columns are opaque and the rest vary, wrapping at 256: x = 69,
                    // y = 44 gives 527, stored as 15. At x = 36, y = 4 the sum is 256, so fully
                    // transparent pixels occur too.
                    row[x * 4 + 3] = uint8_t(x < 20 ? 255 : (x * 7 + y) & 0xFF);
                }
                ASSERT_EQ(TIFFWriteScanline(t.get(), row.data(), y, 0), 1);
            }
        }
        const FileResult r = CompareFile(path);
        EXPECT_TRUE(r.firstMismatch.empty()) << r.firstMismatch;
        // 45 rows in strips of 16 make strips of 16, 16 and 13 rows. The exact count also rules
        // out a refused directory or a strip libtiff could not read.
        EXPECT_EQ(r.compared, 3u);
    }
}

}  // namespace
