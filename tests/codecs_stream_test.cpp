// The library codecs end to end, through the public stream routines of the
// real shared library: files tiffcp writes from the project's samples (and
// from corpus files) with Deflate, JPEG, ZSTD, LZMA and WebP, with and
// without the predictor, in both byte orders, are shown with libtiff's rows
// (JPEG within 3 levels, libtiff's YCbCr taken as RGB by the JPEG library)
// and drawn as libtiff's RGBA interface draws them; a position saved at any
// row resumes with the same rows, in the same stream and in a fresh one; a
// build without a codec's library leaves its images to the no-decoder
// status.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "interface/rows_unread.h"
#include "pxtiff.h"
#include "support/corpus.h"
#include "support/differential.h"
#include "support/picture_oracle.h"
#include "support/stream_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint8_t>>;
using pxhost::RecordingHost;
using pxtest::RowsSince;

void Quiet(const char *, const char *, va_list) {}

bool Built(uint16_t compression) { return pxtiff::FindDecoder(compression) != nullptr; }

struct Case {
    const char *name;
    const char *source;   // "s:" a sample, "c:" a corpus file
    const char *options;  // tiffcp's
    uint16_t compression;
    // The image goes through the row conversion stage (16-bit samples, CMYK):
    // its picture is compared, its rows are not libtiff's stored samples.
    bool converted = false;
    bool resumeEveryRow = false;
    uint16_t renumber = 0;  // Compression written into the file afterwards (32946)
};

const Case kCases[] = {
    {"grey-zip", "s:grey-lzw.tif", "-c zip", 8, false, true},
    {"grey-zip-pred", "s:grey-lzw.tif", "-c zip:2", 8},
    {"rgb-zip", "s:rgb-lzw.tif", "-c zip", 8},
    {"rgb-zip-pred-mm", "s:rgb-lzw.tif", "-c zip:2 -B", 8, false, true},
    {"rgb-zip-one-strip", "s:rgb-lzw.tif", "-c zip -s -r 220", 8},
    {"palette-zip", "s:palette.tif", "-c zip", 8},
    {"bilevel-zip", "s:fax-g4.tif", "-c zip -r 300", 8},
    {"grey-zip-old-number", "s:grey-lzw.tif", "-c zip:2", 32946, false, true, 32946},
    {"grey16-zip", "c:16bit.cropped.tif", "-c zip", 8, true},
    {"grey16-zip-pred", "c:16bit.cropped.tif", "-c zip:2 -r 9", 8, true},
    {"grey16-zip-pred-mm", "c:16bit.cropped.tif", "-c zip:2 -B -r 9", 8, true},
    {"rgb16-zip-pred", "c:tiff_16bit_RGB.tiff", "-c zip:2 -s -r 16", 8, true},
    {"rgb-jpeg-ycbcr", "s:rgb-lzw.tif", "-c jpeg", 7, false, true},
    {"rgb-jpeg-ycbcr-mm-r32", "s:rgb-lzw.tif", "-c jpeg -B -r 32", 7},
    {"rgb-jpeg-rgb", "s:rgb-lzw.tif", "-c jpeg:r", 7},
    {"grey-jpeg", "s:grey-lzw.tif", "-c jpeg:90", 7},
    {"cmyk-jpeg", "c:tiff_strip_cmyk_jpeg.tif", "-c jpeg -r 16", 7, true},
    {"grey-zstd", "s:grey-lzw.tif", "-c zstd", 50000, false, true},
    {"rgb-zstd-pred-mm", "s:rgb-lzw.tif", "-c zstd:2 -B", 50000},
    {"palette-zstd", "s:palette.tif", "-c zstd", 50000},
    {"grey16-zstd-pred", "c:16bit.cropped.tif", "-c zstd:2 -r 5", 50000, true},
    {"grey-lzma", "s:grey-lzw.tif", "-c lzma", 34925},
    {"rgb-lzma-pred-mm", "s:rgb-lzw.tif", "-c lzma:2 -B", 34925, false, true},
    {"rgb-webp", "s:rgb-lzw.tif", "-c webp", 50001, false, true},
    {"rgb-webp-lossless", "s:rgb-lzw.tif", "-c webp:p100", 50001},
    {"rgb-webp-mm-r10", "s:rgb-lzw.tif", "-c webp -B -r 10", 50001},
    // Tiles whose sizes do not divide the image.
    {"rgb-zip-pred-tiles", "s:rgb-lzw.tif", "-c zip:2 -t -w 48 -l 32", 8, false, true},
    {"grey-zip-tiles-mm", "s:grey-lzw.tif", "-c zip -B -t -w 64 -l 48", 8},
    {"rgb-jpeg-tiles", "s:rgb-lzw.tif", "-c jpeg -t -w 48 -l 32", 7, false, true},
    {"grey-jpeg-tiles", "s:grey-lzw.tif", "-c jpeg -t -w 80 -l 64", 7},
    {"rgb-zstd-tiles", "s:rgb-lzw.tif", "-c zstd -t -w 96 -l 48", 50000},
    {"rgb-lzma-pred-tiles-mm", "s:rgb-lzw.tif", "-c lzma:2 -B -t -w 64 -l 48", 34925},
    {"rgb-webp-tiles", "s:rgb-lzw.tif", "-c webp -t -w 64 -l 64", 50001},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name << " (tiffcp " << c.options << ")"; }

// The first directory's entry `tag`: its type set to `type` in place.
bool Retype(Bytes &b, uint16_t tag, uint16_t type) {
    if (b.size() < 8) return false;
    const bool mm = b[0] == 'M';
    auto u16 = [&](size_t at) { return mm ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]); };
    const size_t ifd = mm ? size_t(b[4]) << 24 | size_t(b[5]) << 16 | size_t(b[6]) << 8 | b[7]
                          : size_t(b[7]) << 24 | size_t(b[6]) << 16 | size_t(b[5]) << 8 | b[4];
    if (ifd + 2 > b.size()) return false;
    for (size_t i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * i + 12 <= b.size(); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag) continue;
        b[e + 2] = uint8_t(mm ? type >> 8 : type);
        b[e + 3] = uint8_t(mm ? type : type >> 8);
        return true;
    }
    return false;
}

// The first directory's SHORT entry `tag` set to `value` in place.
bool RenumberShort(Bytes &b, uint16_t tag, uint16_t value) {
    if (b.size() < 8) return false;
    const bool mm = b[0] == 'M';
    auto u16 = [&](size_t at) { return mm ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]); };
    auto u32 = [&](size_t at) {
        return mm ? uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]
                  : uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
    };
    const size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return false;
    for (size_t i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * i + 12 <= b.size(); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag || u16(e + 2) != 3) continue;
        b[e + 8] = uint8_t(mm ? value >> 8 : value);
        b[e + 9] = uint8_t(mm ? value : value >> 8);
        return true;
    }
    return false;
}

// tiffcp's file for a case, as bytes and on disk (libtiff reads the path).
bool MakeFile(const Case &c, std::string *path, Bytes *bytes, std::string *why) {
    const std::string source = c.source[0] == 's' ? std::string(PXTIFF_SOURCE_DIR) + "/samples/" + (c.source + 2)
                                                  : pxtest::CorpusDir() + "/" + (c.source + 2);
    fs::create_directories(PXTIFF_TEST_TMP);
    // Each test suite writes its own copy: ctest runs the suites' cases of
    // one file at the same time, and a file rewritten under a reader breaks it.
    std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    for (char &ch : suite)
        if (ch == '/') ch = '-';
    *path = std::string(PXTIFF_TEST_TMP) + "/stream-" + suite + "-" + c.name + ".tif";
    const std::string command = std::string("tiffcp ") + c.options + " '" + source + "' '" + *path + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        *why = "tiffcp failed: " + command;
        return false;
    }
    if (!pxhost::ReadWholeFile(*path, bytes, why)) return false;
    if (c.renumber != 0) {
        if (!RenumberShort(*bytes, 259, c.renumber)) {
            *why = "no Compression entry to renumber";
            return false;
        }
        FILE *f = std::fopen(path->c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), f) != bytes->size()) {
            if (f) std::fclose(f);
            *why = "cannot write " + *path;
            return false;
        }
        std::fclose(f);
    }
    return true;
}

struct Facts {
    uint16_t compression = 0, photometric = 0, bits = 0;
    bool jpegTables = false;
};
Facts FactsOf(const std::string &path) {
    Facts f;
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    if (TIFF *t = TIFFOpen(path.c_str(), "r")) {
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &f.compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &f.photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bits);
        uint32_t n = 0;
        void *p = nullptr;
        f.jpegTables = TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &p) && n > 0;
        TIFFClose(t);
    }
    return f;
}

class CodecStream : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const Case &c = GetParam();
        if (c.source[0] == 'c') PXTEST_REQUIRE_CORPUS();
        std::string why;
        ASSERT_TRUE(MakeFile(c, &path_, &bytes_, &why)) << why;
        facts_ = FactsOf(path_);
        ASSERT_EQ(facts_.compression, c.renumber ? c.renumber : c.compression) << "tiffcp made another compression";
        // libtiff's JPEG strips are abbreviated: their tables are JPEGTables.
        if (c.compression == 7) {
            ASSERT_TRUE(facts_.jpegTables);
        }
    }
    std::string path_;
    Bytes bytes_;
    Facts facts_;
};

// Rows and picture.
TEST_P(CodecStream, ShowsLibtiffsRowsAndPicture) {
    const Case &c = GetParam();
    const auto images = pxtest::FilterImages(bytes_);
    ASSERT_EQ(images.size(), 1u);
    const RecordingHost::Image &img = images[0];
    if (!Built(c.compression)) {
        // Without the codec's library the section starts and the first row
        // fails with 1, as for any compression without a decoder.
        EXPECT_TRUE(img.headerSeen);
        EXPECT_EQ(img.readStatus, PX_STATUS_CANNOT_CONVERT);
        EXPECT_TRUE(img.rows.empty());
        return;
    }
    ASSERT_FALSE(img.aborted);
    ASSERT_EQ(img.readStatus, 0) << PxStatusMessage(img.readStatus);
    ASSERT_TRUE(img.headerSeen);

    pxtest::Picture ours, theirs;
    std::string why;
    ASSERT_TRUE(pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) << why;
    ASSERT_TRUE(pxtest::LibtiffRgba(path_, img.ifd, &theirs, &why)) << why;
    EXPECT_TRUE(pxtest::SamePicture(ours, theirs, c.compression == 7 ? 3 : 0));

    // Images shown as stored have libtiff's decoded rows besides.
    if (!c.converted) {
        std::vector<pxtest::LibtiffImage> reference;
        ASSERT_TRUE(pxtest::LibtiffImages(path_, &reference, &why)) << why;
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_TRUE(pxtest::SameRows(img, reference[0]));
    }
}

// A position saved after every row (and before the first) resumes with the
// rows that followed it, in the same stream and in one opened afresh: one
// file of each codec.
class CodecResume : public CodecStream {};

TEST_P(CodecResume, ResumesAtEveryRow) {
    const Case &c = GetParam();
    if (!Built(c.compression)) GTEST_SKIP() << "this build has no codec for " << c.compression;
    const auto images = pxtest::FilterImages(bytes_);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].readStatus, 0);
    const Rows &all = images[0].rows;
    ASSERT_FALSE(all.empty());
    for (size_t at = 0; at < all.size(); ++at) {
        SCOPED_TRACE("saved after row " + std::to_string(at));
        pxhost::MemoryFile file(bytes_);
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        host.Section();
        std::vector<uint8_t> saved;
        if (at == 0) {
            saved = host.Save();
        } else {
            ASSERT_NO_FATAL_FAILURE(pxtest::SaveAfterRows(host, at, &saved));
        }
        // On to the end, then back to the saved position.
        ASSERT_EQ(host.Read(), 0);
        host.Restore(saved);
        size_t from = host.events.size();
        ASSERT_EQ(host.Read(), 0);
        ASSERT_TRUE(RowsSince(host, from) == Rows(all.begin() + ptrdiff_t(at), all.end()));
        host.Close();

        pxhost::MemoryFile again(bytes_);
        RecordingHost fresh(pxhost::LinkedFilterApi());
        ASSERT_EQ(fresh.Open(again.host()), 0);
        fresh.Section();
        fresh.Restore(saved);
        from = fresh.events.size();
        ASSERT_EQ(fresh.Read(), 0);
        ASSERT_TRUE(RowsSince(fresh, from) == Rows(all.begin() + ptrdiff_t(at), all.end()));
        fresh.Close();
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
    std::string n = info.param.name;
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

std::vector<Case> ResumeCases() {
    std::vector<Case> out;
    for (const Case &c : kCases)
        if (c.resumeEveryRow) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Tiffcp, CodecStream, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Tiffcp, CodecResume, ::testing::ValuesIn(ResumeCases()), CaseName);

// A damaged strip fails its first row with the codec's status, after the
// rows of the strip before it came out as before.
TEST(CodecStreamDamage, CorruptStripFailsWithTheCodecsStatus) {
    struct Damage {
        const char *options;
        uint16_t compression;
        int16_t status;
    } cases[] = {
        {"-c zip -r 16", 8, PX_STATUS_DEFLATE_CORRUPT},   {"-c jpeg -r 16", 7, PX_STATUS_JPEG_CORRUPT},
        {"-c zstd -r 16", 50000, PX_STATUS_ZSTD_CORRUPT}, {"-c lzma -r 16", 34925, PX_STATUS_LZMA_CORRUPT},
        {"-c webp -r 16", 50001, PX_STATUS_WEBP_CORRUPT},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.options);
        if (!Built(d.compression)) continue;
        const Case c = {"damage", "s:rgb-lzw.tif", d.options, d.compression};
        std::string path, why;
        Bytes bytes;
        ASSERT_TRUE(MakeFile(c, &path, &bytes, &why)) << why;
        const auto clean = pxtest::FilterImages(bytes);
        ASSERT_EQ(clean.size(), 1u);
        ASSERT_EQ(clean[0].readStatus, 0);
        // Strip 1 (rows 16 to 31) overwritten with bytes no codec takes.
        TIFFSetErrorHandler(Quiet);
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        const uint64_t offset = TIFFGetStrileOffset(t, 1), count = TIFFGetStrileByteCount(t, 1);
        TIFFClose(t);
        ASSERT_LE(offset + count, bytes.size());
        for (uint64_t i = 0; i < count; ++i) bytes[offset + i] = uint8_t(0xFF - (i * 37) % 7);

        pxhost::MemoryFile file(bytes);
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        host.Section();
        const int16_t status = host.Read();
        EXPECT_EQ(status, d.status) << PxStatusMessage(status);
        EXPECT_TRUE(RowsSince(host) == Rows(clean[0].rows.begin(), clean[0].rows.begin() + 16));
        host.Close();
    }
}

// The last strip moved to the end of the file and cut in half there (its
// offset and byte count as before, so the end of the file cuts it short):
// the rows its half decodes to come out as they were, the rest as zeros
// counted as rows the file could not supply, and no row fails.
TEST(CodecStreamDamage, StripCutShortByTheEndOfTheFile) {
    struct Cut {
        const char *options;
        uint16_t compression;
    } cases[] = {{"-c zip -r 40", 8}, {"-c zstd -r 40", 50000}, {"-c lzma -r 40", 34925}, {"-c jpeg -r 48", 7}};
    for (const Cut &k : cases) {
        SCOPED_TRACE(k.options);
        if (!Built(k.compression)) continue;
        const Case c = {"cut", "s:grey-lzw.tif", k.options, k.compression};
        std::string path, why;
        Bytes bytes;
        ASSERT_TRUE(MakeFile(c, &path, &bytes, &why)) << why;
        const auto whole = pxtest::FilterImages(bytes);
        ASSERT_EQ(whole.size(), 1u);
        ASSERT_EQ(whole[0].readStatus, 0);
        TIFFSetErrorHandler(Quiet);
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        const uint32_t last = TIFFNumberOfStrips(t) - 1;
        const uint64_t offset = TIFFGetStrileOffset(t, last), count = TIFFGetStrileByteCount(t, last);
        TIFFClose(t);
        // StripOffsets' last value, found by its old value in the offsets array.
        Bytes cut = bytes;
        const uint32_t moved = uint32_t(cut.size());
        size_t patched = 0;
        for (size_t i = 0; i + 4 <= bytes.size(); ++i)
            if (bytes[i] == uint8_t(offset) && bytes[i + 1] == uint8_t(offset >> 8) &&
                bytes[i + 2] == uint8_t(offset >> 16) && bytes[i + 3] == uint8_t(offset >> 24) && i != offset) {
                for (int b = 0; b < 4; ++b) cut[i + b] = uint8_t(moved >> (8 * b));
                ++patched;
            }
        ASSERT_EQ(patched, 1u) << "the offset is not found once";
        cut.insert(cut.end(), bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + count / 2));

        pxhost::MemoryFile file(cut);
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        host.Section();
        ASSERT_EQ(host.Read(), 0);
        const Rows rows = RowsSince(host);
        const uint32_t unread = pxtiff::RowsUnread(host.block());
        host.Close();
        const Rows &before = whole[0].rows;
        ASSERT_EQ(rows.size(), before.size());
        const size_t lastStripFrom = size_t(last) * 40;
        // Every strip before the last is whole.
        EXPECT_TRUE(Rows(rows.begin(), rows.begin() + ptrdiff_t(lastStripFrom)) ==
                    Rows(before.begin(), before.begin() + ptrdiff_t(lastStripFrom)));
        const size_t lastRows = rows.size() - lastStripFrom;
        EXPECT_GT(unread, 0u);
        // ZSTD gives whole blocks only, and this strip is one block.
        if (k.compression != 50000) {
            EXPECT_LT(unread, lastRows) << "half a strip holds some rows";
        }
        const size_t good = lastRows - unread;
        for (size_t y = lastStripFrom; y < lastStripFrom + good; ++y) EXPECT_EQ(rows[y], before[y]) << "row " << y;
        // (The row after them may hold the bytes decoded of it.)
        for (size_t y = lastStripFrom + good + 1; y < rows.size(); ++y)
            EXPECT_TRUE(std::all_of(rows[y].begin(), rows[y].end(), [](uint8_t v) { return v == 0; })) << "row " << y;
    }
}

// JPEGTables written as BYTE values are the same tables; of a type no bytes
// are taken from (ASCII) they are unreadable, which refuses nothing: the
// strips, abbreviated, then fail as JPEG data without tables.
TEST(CodecStreamJpegTables, TypeOfTheTablesTag) {
    if (!Built(7)) GTEST_SKIP() << "this build has no JPEG";
    const Case c = {"tables", "s:rgb-lzw.tif", "-c jpeg -r 16", 7};
    std::string path, why;
    Bytes bytes;
    ASSERT_TRUE(MakeFile(c, &path, &bytes, &why)) << why;
    const auto clean = pxtest::FilterImages(bytes);
    ASSERT_EQ(clean.size(), 1u);
    ASSERT_EQ(clean[0].readStatus, 0);

    Bytes asBytes = bytes;
    ASSERT_TRUE(Retype(asBytes, 347, 1));
    const auto same = pxtest::FilterImages(asBytes);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].readStatus, 0);
    EXPECT_TRUE(same[0].rows == clean[0].rows);

    Bytes asText = bytes;
    ASSERT_TRUE(Retype(asText, 347, 2));
    const auto without = pxtest::FilterImages(asText);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_FALSE(without[0].aborted);
    EXPECT_EQ(without[0].readStatus, PX_STATUS_JPEG_CORRUPT);
    EXPECT_TRUE(without[0].rows.empty());
}

// The old-style JPEG files of the corpus are refused at the section start;
// PxStreamRead then gives the status that names them.
TEST(CodecStreamRefused, OldStyleJpegIsRefusedByName) {
    PXTEST_REQUIRE_CORPUS();
    for (const char *name : {"old-style-jpeg-compression.tif", "old-style-jpeg-compression-no-samplesperpixel.tif"}) {
        SCOPED_TRACE(name);
        Bytes bytes;
        std::string why;
        ASSERT_TRUE(pxhost::ReadWholeFile(pxtest::CorpusDir() + "/" + name, &bytes, &why)) << why;
        pxhost::MemoryFile file(bytes);
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        host.Section();
        bool aborted = false;
        for (const auto &e : host.events) aborted = aborted || e.kind == pxhost::Event::kAbort;
        EXPECT_TRUE(aborted);
        // A read after the refused start names the cause.
        EXPECT_EQ(host.Read(), PX_STATUS_OLD_JPEG_REFUSED);
        host.Close();
    }
}

}  // namespace
