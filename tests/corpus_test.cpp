// Every file of the corpus of real TIFF files, shown through the real shared
// library. libtiff sorts each image into what the filter reads (strips;
// no compression, PackBits, LZW, modified Huffman, T.4, T.6, and the library
// codecs this build has; 1 to 16 bits per sample) and everything else. The
// images the filter shows as stored must come out with libtiff's rows;
// converted ones are compared as pictures by the picture oracle; layouts the
// conversion cannot draw are refused with their cause; every other image, and
// every file libtiff cannot read, must end in a clear status: the section
// refused (OutAbort), a failed row read, or the image's end.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <iostream>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "tests/support/corpus.h"
#include "tests/support/differential.h"
#include "tests/support/picture_oracle.h"
#include "tiff/status.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>

#include "host/host_file.h"

namespace {

namespace fs = std::filesystem;
using pxhost::RecordingHost;
using pxtest::LibtiffImage;

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    if (!pxtest::HaveCorpus()) return files;
    for (const auto &entry : fs::directory_iterator(pxtest::CorpusDir(), ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".md" || ext == ".txt") continue;
        files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string TestName(const std::string &file) {
    std::string out;
    for (unsigned char c : file) out += std::isalnum(c) ? char(c) : '_';
    return out;
}

void Quiet(const char *, const char *, va_list) {}

// What libtiff tells about one directory beyond the rows.
struct Details {
    bool read = false;
    uint16_t planar = 1, predictor = 1;
    uint32_t strips = 0;
};

Details DetailsOf(const std::string &path, uint64_t ifd) {
    Details d;
    TIFFErrorHandler oldError = TIFFSetErrorHandler(Quiet);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(Quiet);
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    if (tif && TIFFSetSubDirectory(tif, ifd)) {
        d.read = true;
        uint16_t compression = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d.planar);
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
            compression == COMPRESSION_DEFLATE)
            TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &d.predictor);
        d.strips = TIFFIsTiled(tif) ? 0 : TIFFNumberOfStrips(tif);
    }
    if (tif) TIFFClose(tif);
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return d;
}

// The tags of a classic TIFF directory in the order they are stored.
std::vector<uint16_t> StoredTags(const std::vector<uint8_t> &b, uint64_t ifd) {
    std::vector<uint16_t> tags;
    if (b.size() < 8 || (b[0] != 'I' && b[0] != 'M')) return tags;
    const bool big = b[0] == 'M';
    auto u16 = [&](uint64_t at) { return big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]); };
    if (ifd + 2 > b.size()) return tags;
    const uint16_t n = u16(ifd);
    for (uint32_t i = 0; i < n && ifd + 2 + 12ull * i + 12 <= b.size(); ++i) tags.push_back(u16(ifd + 2 + 12ull * i));
    return tags;
}

// A tag the filter reads that the directory stores twice. The filter keeps
// the later entry (each entry is stored as it is read), libtiff the first, so
// the two describe different images (another width, BitsPerSample, ...).
uint16_t DuplicatedTagTheFilterReads(const std::vector<uint8_t> &bytes, uint64_t ifd) {
    static const std::set<uint16_t> kRead = {256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 292, 317, 320, 330};
    std::set<uint16_t> seen;
    for (uint16_t tag : StoredTags(bytes, ifd))
        if (!seen.insert(tag).second && kRead.count(tag)) return tag;
    return 0;
}

// Why the filter cannot show an image the way libtiff does; empty when it
// reads it (its rows must be libtiff's, or, converted, its picture libtiff's).
std::string NotForTheFilter(const LibtiffImage &img, const Details &d) {
    static const std::set<uint16_t> kPhotometrics = {0, 1, 2, 3, 5, 6, 8};
    std::ostringstream why;
    const uint64_t rowBytes = (uint64_t(img.width) * img.samplesPerPixel * img.bitsPerSample + 7) / 8;
    // The compressions of the decoder table: the library codecs only where
    // this build has them.
    if (pxtiff::FindDecoder(img.compression) == nullptr) why << "compression " << img.compression;
    else if (img.bitsPerSample == 0 || img.bitsPerSample > 16) why << img.bitsPerSample << " bits per sample";
    else if (!kPhotometrics.count(img.photometric)) why << "photometric " << img.photometric;
    else if (d.predictor != 1 && !(d.predictor == 2 && img.bitsPerSample == 8)) why << "predictor " << d.predictor;
    else if (img.width > 65535 || img.height > 65535 || d.strips > 65535) why << "dimensions beyond 16 bits";
    else if ((img.compression == 4) && rowBytes > 1536) why << "two-dimensional fax rows above 1536 bytes";
    return why.str();
}

// The filter's own rules where its rows are not libtiff's decoded rows by
// design; empty when the rows must be equal.
std::string FilterRule(const std::vector<uint8_t> &bytes, const LibtiffImage &img) {
    // Separate planes, depths other than 1, 4, 6 and 8, YCbCr, CMYK, CIELab
    // and extra samples are converted into a form hosts know: the picture
    // oracle compares their picture with libtiff's.
    if (pxtest::FilterConverts(bytes, uint32_t(img.ifdOffset))) return "Converted";
    return "";
}

// An image that ended, or that the filter refused or could not read.
bool EndedClearly(const RecordingHost::Image &img) {
    return img.endBreak == PX_BREAK_LAST_IMAGE || img.endBreak == PX_BREAK_NEXT_IMAGE || img.aborted ||
           img.readStatus != 0;
}

class CorpusFile : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusFile, ReadsLikeLibtiffOrEndsClearly) {
    const std::string path = (fs::path(pxtest::CorpusDir()) / GetParam()).string();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &error)) << error;

    const std::vector<RecordingHost::Image> filter = pxtest::FilterImages(bytes);
    for (size_t i = 0; i < filter.size(); ++i) {
        const RecordingHost::Image &img = filter[i];
        EXPECT_TRUE(EndedClearly(img)) << "image " << i << " (directory " << img.ifd << ") stopped after "
                                       << img.rows.size() << " rows with no status and no end";
    }

    // BigTIFF (version 43, 64-bit offsets) is not classic TIFF. The filter
    // does not check the version: it takes the word at byte 4 as the first
    // directory's offset and reads whatever lies there as a directory, which
    // only has to end clearly (checked above).
    const bool bigTiff = bytes.size() >= 4 && ((bytes[0] == 'I' && bytes[2] == 43 && bytes[3] == 0) ||
                                               (bytes[0] == 'M' && bytes[2] == 0 && bytes[3] == 43));
    if (bigTiff) {
        std::cout << "[ corpus   ] " << GetParam() << ": BigTIFF, not for the filter; it showed " << filter.size()
                  << " image(s) and ended clearly\n";
        return;
    }

    std::vector<LibtiffImage> reference;
    std::string why;
    if (!pxtest::LibtiffImages(path, &reference, &why)) {
        std::cout << "[ corpus   ] " << GetParam() << ": libtiff: " << why << "; the filter showed "
                  << filter.size() << " image(s) and ended clearly\n";
        return;
    }

    // The filter shows the directories in the order the walk of the oracle
    // reproduces (next directory and SubIFDs on one pending stack).
    std::vector<uint64_t> filterOrder, libtiffOrder;
    for (const auto &img : filter) filterOrder.push_back(img.ifd);
    for (const auto &img : reference) libtiffOrder.push_back(img.ifdOffset);
    EXPECT_EQ(filterOrder, libtiffOrder) << "directories shown";

    std::map<uint64_t, const RecordingHost::Image *> byIfd;
    for (const auto &img : filter) byIfd.emplace(img.ifd, &img);
    for (size_t i = 0; i < reference.size(); ++i) {
        const LibtiffImage &ref = reference[i];
        const Details d = DetailsOf(path, ref.ifdOffset);
        const std::string notForFilter = NotForTheFilter(ref, d);
        const auto found = byIfd.find(ref.ifdOffset);
        std::ostringstream what;
        what << GetParam() << " image " << i << " (directory " << ref.ifdOffset << ", " << ref.width << "x"
             << ref.height << ", " << ref.bitsPerSample << "x" << ref.samplesPerPixel << " bits, compression "
             << ref.compression << ", photometric " << ref.photometric << ")";
        if (!notForFilter.empty()) {
            // The checks refuse a depth, photometric interpretation or
            // predictor they do not take; a compression without a decoder
            // passes the section start and fails the first row with 1.
            if (found != byIfd.end() && notForFilter.rfind("compression", 0) == 0) {
                const RecordingHost::Image &img = *found->second;
                EXPECT_TRUE(img.aborted || (img.readStatus == 1 && img.rows.empty()))
                    << what.str() << ": no decoder, yet " << img.rows.size() << " rows and status " << img.readStatus;
            } else if (found != byIfd.end() && notForFilter.find("dimensions") == std::string::npos) {
                EXPECT_TRUE(found->second->aborted) << what.str() << ": " << notForFilter << " must be refused";
            }
            std::cout << "[ corpus   ] " << what.str() << ": not for the filter (" << notForFilter << ")"
                      << (found == byIfd.end() ? ", not reached" : found->second->aborted ? ", refused" : "")
                      << "\n";
            continue;
        }
        ASSERT_NE(found, byIfd.end()) << what.str() << ": the filter did not show this directory";
        const RecordingHost::Image &img = *found->second;
        // A layout the conversion cannot draw right is refused with the
        // status naming the cause (40 and on), never shown wrong.
        int16_t loadStatus = 0;
        pxtest::FilterConverts(bytes, uint32_t(ref.ifdOffset), &loadStatus);
        if (loadStatus >= pxtiff::kMixedBitsPerSample && loadStatus < 60) {
            EXPECT_TRUE(img.aborted) << what.str() << ": status " << loadStatus << " must refuse the section";
            std::cout << "[ corpus   ] " << what.str() << ": refused with " << loadStatus << " ("
                      << pxtiff::StatusMessage(loadStatus) << ")\n";
            continue;
        }
        if (DuplicatedTagTheFilterReads(bytes, ref.ifdOffset) == 0) {
            EXPECT_FALSE(img.aborted) << what.str() << ": refused with " << loadStatus;
        }
        // The palette is the ColorMap's high bytes.
        if (!ref.red.empty() && uint32_t(ref.bitsPerSample) * ref.samplesPerPixel < 16 && img.headerSeen) {
            EXPECT_TRUE(img.paletteSeen) << what.str() << ": no palette for a ColorMap";
            const size_t n = size_t(1) << (ref.bitsPerSample * ref.samplesPerPixel);
            if (img.paletteSeen && ref.samplesPerPixel == 1) {
                EXPECT_EQ(img.palette.size(), n) << what.str();
                for (size_t k = 0; k < std::min(n, img.palette.size()); ++k) {
                    const std::array<uint8_t, 3> want = {uint8_t(ref.red[k] >> 8), uint8_t(ref.green[k] >> 8),
                                                         uint8_t(ref.blue[k] >> 8)};
                    ASSERT_EQ(img.palette[k], want) << what.str() << ": colour " << k;
                }
            }
        }
        std::string rule = FilterRule(bytes, ref);
        if (uint16_t tag = DuplicatedTagTheFilterReads(bytes, ref.ifdOffset))
            rule = "DuplicateTagLaterEntryWins (tag " + std::to_string(tag) + ")";
        if (!rule.empty()) {
            std::cout << "[ corpus   ] " << what.str() << ": rows not compared (" << rule << ")\n";
            continue;
        }
        EXPECT_TRUE(pxtest::SameRows(img, ref)) << what.str();
    }
}

const std::vector<std::string> kFiles = CorpusFiles();
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, ::testing::ValuesIn(kFiles),
                         [](const auto &info) { return TestName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusFile);

// Without the corpus there is no CorpusFile test at all: this one says so.
TEST(Corpus, DirectoryIsThere) {
    PXTEST_REQUIRE_CORPUS();
    EXPECT_FALSE(kFiles.empty()) << pxtest::CorpusDir();
}

}  // namespace

#else
TEST(Corpus, NeedsLibtiff) { GTEST_SKIP() << "libtiff was not found: the corpus is not compared"; }
#endif
