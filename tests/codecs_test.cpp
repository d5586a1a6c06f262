// The library codecs on data made with the libraries themselves: round trips,
// JPEG tables apart from the stream, damaged and truncated data, streams
// longer than the strip, decompression bombs, data of the wrong size, and
// every allocation and lock failure on the way (the libraries' own memory
// goes through the memory layer), with no block left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "decode/codecs.h"
#include "platform/memory_testing.h"
#include "tiff/status.h"

#if PXTIFF_HAVE_DEFLATE
#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif
#endif
#if PXTIFF_HAVE_JPEG
#include <jpeglib.h>
#endif
#if PXTIFF_HAVE_ZSTD
#include <zstd.h>
#endif
#if PXTIFF_HAVE_LZMA
#include <lzma.h>
#endif
#if PXTIFF_HAVE_WEBP
#include <webp/encode.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using pxtiff::CodecSetup;

// Gradients, edges and a little noise.
[[maybe_unused]] Bytes Pattern(uint32_t width, uint32_t rows, uint32_t samples, uint32_t seed = 7) {
    Bytes b(size_t(width) * rows * samples);
    uint32_t r = seed;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < samples; ++s) {
                r = r * 1103515245u + 12345u;
                const uint32_t v = (x * 255 / (width ? width : 1)) * (s + 1) + y * 3 + ((x / 8 + y / 8) % 2) * 60 +
                                   ((r >> 16) & 7);
                b[(size_t(y) * width + x) * samples + s] = uint8_t(v);
            }
    return b;
}

// Smooth ramps, different in each sample, for the lossy codecs.
[[maybe_unused]] Bytes Smooth(uint32_t width, uint32_t rows, uint32_t samples) {
    Bytes b(size_t(width) * rows * samples);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < samples; ++s)
                b[(size_t(y) * width + x) * samples + s] = uint8_t(20 + (x * (s + 2) + y * (4 - s % 4)) % 200);
    return b;
}

[[maybe_unused]] CodecSetup MakeSetup(uint16_t compression, uint32_t width, uint32_t maxRows, uint16_t samples, uint16_t photometric = 1) {
    CodecSetup s = {};
    s.compression = compression;
    s.photometric = photometric;
    s.bitsPerSample = 8;
    s.samples = samples;
    s.width = width;
    s.maxRows = maxRows;
    s.rowBytes = width * samples;
    return s;
}

struct Decoded {
    uint16_t status = 0xFFFF;
    uint32_t rowsWhole = 0xFFFFFFFFu;
    Bytes rows;
    bool overrun = false;
};

// Open, one Load, Release, with a guard after the rows; checks that no block
// or lock is left behind.
[[maybe_unused]] Decoded Decode(const CodecSetup &setup, const Bytes &raw, uint32_t rows) {
    Decoded d;
    const pxtiff::CodecEntry *codec = pxtiff::FindCodec(setup.compression);
    if (codec == nullptr) return d;
    const int64_t live = pxmem::LiveBlocks();
    HGLOBAL state = nullptr;
    d.status = codec->open(&setup, &state);
    if (d.status == 0) {
        // The guard starts after the room the codec may use.
        const size_t n = size_t(rows) * setup.rowBytes;
        Bytes out(n + setup.outRoom + 64, 0xA5);
        d.status = codec->load(state, raw.data(), uint32_t(raw.size()), out.data(), rows, &d.rowsWhole);
        if (d.status == 0) {
            EXPECT_EQ(d.rowsWhole, rows);
        }
        EXPECT_LE(d.rowsWhole, rows);
        for (size_t i = n + setup.outRoom; i < out.size(); ++i) d.overrun |= out[i] != 0xA5;
        out.resize(n);
        d.rows = out;
        codec->release(&state);
        EXPECT_EQ(state, nullptr);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live) << "a block left behind";
    EXPECT_EQ(pxmem::HeldLocks(), 0) << "a lock left behind";
    EXPECT_FALSE(d.overrun) << "written past the rows";
    return d;
}

// --- making data with the libraries ---

#if PXTIFF_HAVE_DEFLATE
Bytes DeflateCompress(const Bytes &data, int level) {
#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
#else
    uLongf n = compressBound(uLong(data.size()));
    Bytes out(n);
    compress2(out.data(), &n, data.data(), uLong(data.size()), level);
    out.resize(n);
#endif
    return out;
}
#endif

#if PXTIFF_HAVE_JPEG
struct JpegMade {
    Bytes full;    // a complete stream with its tables
    Bytes tables;  // JPEGTables: the tables alone
    Bytes image;   // the stream without tables
};
// samples 1 (grey), 3 with ycbcr (and h x v subsampling of Y) or as RGB, 4 CMYK.
JpegMade JpegCompress(const Bytes &data, uint32_t width, uint32_t rows, int samples, bool ycbcr, int h = 2,
                      int v = 2, bool progressive = false) {
    JpegMade made;
    for (int pass = 0; pass < 3; ++pass) {
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char *buffer = nullptr;
        unsigned long bytes = 0;
        jpeg_mem_dest(&c, &buffer, &bytes);
        c.image_width = width;
        c.image_height = rows;
        c.input_components = samples;
        c.in_color_space = samples == 1 ? JCS_GRAYSCALE : samples == 3 ? JCS_RGB : JCS_CMYK;
        jpeg_set_defaults(&c);
        if (samples == 3) jpeg_set_colorspace(&c, ycbcr ? JCS_YCbCr : JCS_RGB);
        if (samples == 3 && ycbcr) {
            c.comp_info[0].h_samp_factor = h;
            c.comp_info[0].v_samp_factor = v;
        }
        c.write_JFIF_header = FALSE;
        c.write_Adobe_marker = FALSE;
        jpeg_set_quality(&c, 90, TRUE);
        if (progressive) jpeg_simple_progression(&c);
        if (pass == 1) {
            jpeg_write_tables(&c);
        } else {
            if (pass == 2) jpeg_suppress_tables(&c, TRUE);
            jpeg_start_compress(&c, pass == 0 ? TRUE : FALSE);
            while (c.next_scanline < c.image_height) {
                JSAMPROW row = const_cast<uint8_t *>(data.data()) + size_t(c.next_scanline) * width * samples;
                jpeg_write_scanlines(&c, &row, 1);
            }
            jpeg_finish_compress(&c);
        }
        Bytes out(buffer, buffer + bytes);
        (pass == 0 ? made.full : pass == 1 ? made.tables : made.image) = out;
        jpeg_destroy_compress(&c);
        free(buffer);
    }
    return made;
}
#endif

#if PXTIFF_HAVE_ZSTD
Bytes ZstdCompress(const Bytes &data, int level = 3) {
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
    return out;
}
#endif

#if PXTIFF_HAVE_LZMA
Bytes LzmaCompress(const Bytes &data, uint32_t preset = 6) {
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos, out.size());
    out.resize(pos);
    return out;
}
#endif

#if PXTIFF_HAVE_WEBP
Bytes WebpCompress(const Bytes &data, uint32_t width, uint32_t rows, int samples, bool lossless) {
    uint8_t *buffer = nullptr;
    size_t n = 0;
    const int stride = int(width) * samples;
    if (samples == 4)
        n = lossless ? WebPEncodeLosslessRGBA(data.data(), int(width), int(rows), stride, &buffer)
                     : WebPEncodeRGBA(data.data(), int(width), int(rows), stride, 90, &buffer);
    else
        n = lossless ? WebPEncodeLosslessRGB(data.data(), int(width), int(rows), stride, &buffer)
                     : WebPEncodeRGB(data.data(), int(width), int(rows), stride, 90, &buffer);
    Bytes out(buffer, buffer + n);
    WebPFree(buffer);
    return out;
}
#endif

// One library-made strip per codec, and what it must decode to.
struct Sample {
    std::string name;
    CodecSetup setup;
    Bytes raw;
    uint32_t rows;
    Bytes expected;  // empty: not compared (lossy)
    uint16_t corrupt;
};

std::vector<Sample> Samples() {
    std::vector<Sample> v;
#if PXTIFF_HAVE_DEFLATE
    {
        const Bytes data = Pattern(61, 9, 3);
        v.push_back({"deflate", MakeSetup(8, 61, 9, 3, 2), DeflateCompress(data, 6), 9, data, pxtiff::kDeflateCorrupt});
        v.push_back({"deflate-32946-stored", MakeSetup(32946, 61, 9, 3, 2), DeflateCompress(data, 0), 9, data,
                     pxtiff::kDeflateCorrupt});
    }
#endif
#if PXTIFF_HAVE_JPEG
    {
        const Bytes data = Pattern(40, 24, 3);
        v.push_back({"jpeg-ycbcr", MakeSetup(7, 40, 24, 3, 6), JpegCompress(data, 40, 24, 3, true).full, 24, {},
                     pxtiff::kJpegCorrupt});
    }
#endif
#if PXTIFF_HAVE_ZSTD
    {
        const Bytes data = Pattern(50, 12, 1);
        v.push_back({"zstd", MakeSetup(50000, 50, 12, 1), ZstdCompress(data), 12, data, pxtiff::kZstdCorrupt});
    }
#endif
#if PXTIFF_HAVE_LZMA
    {
        const Bytes data = Pattern(50, 12, 1);
        v.push_back({"lzma", MakeSetup(34925, 50, 12, 1), LzmaCompress(data), 12, data, pxtiff::kLzmaCorrupt});
    }
#endif
#if PXTIFF_HAVE_WEBP
    {
        // Alpha never 0: the lossless encoder may change the colours of
        // pixels that cannot be seen.
        Bytes data = Pattern(33, 17, 4);
        for (size_t i = 3; i < data.size(); i += 4) data[i] |= 1;
        v.push_back({"webp-lossless-alpha", MakeSetup(50001, 33, 17, 4, 2), WebpCompress(data, 33, 17, 4, true), 17, data,
                     pxtiff::kWebpCorrupt});
        const Bytes rgb = Pattern(33, 17, 3);
        v.push_back({"webp-lossy", MakeSetup(50001, 33, 17, 3, 2), WebpCompress(rgb, 33, 17, 3, false), 17, {},
                     pxtiff::kWebpCorrupt});
    }
#endif
    return v;
}

TEST(Codecs, RoundTripWithTheirOwnLibraries) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        const Decoded d = Decode(s.setup, s.raw, s.rows);
        EXPECT_EQ(d.status, 0) << pxtiff::StatusMessage(d.status);
        if (!s.expected.empty()) {
            EXPECT_EQ(d.rows, s.expected);
        }
    }
}

// Cut anywhere, the data ends before the strip is full: the codec's status.
TEST(Codecs, TruncatedDataGivesTheCodecsStatus) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        const size_t n = s.raw.size();
        for (size_t cut : {size_t(0), size_t(1), size_t(7), n / 3, n / 2, n * 3 / 4}) {
            SCOPED_TRACE(cut);
            if (cut >= n) continue;
            const Decoded d = Decode(s.setup, Bytes(s.raw.begin(), s.raw.begin() + long(cut)), s.rows);
            EXPECT_EQ(d.status, s.corrupt) << pxtiff::StatusMessage(d.status);
            // The rows told whole are the picture's; every byte after the
            // row that follows them is zero (that row may hold what was
            // decoded of it).
            const Decoded full = Decode(s.setup, s.raw, s.rows);
            ASSERT_LE(d.rowsWhole, s.rows);
            const size_t wholeBytes = size_t(d.rowsWhole) * s.setup.rowBytes;
            EXPECT_TRUE(std::equal(d.rows.begin(), d.rows.begin() + long(wholeBytes), full.rows.begin()));
            const size_t zerosFrom = std::min(d.rows.size(), wholeBytes + s.setup.rowBytes);
            EXPECT_TRUE(std::all_of(d.rows.begin() + long(zerosFrom), d.rows.end(), [](uint8_t v) { return v == 0; }));
        }
    }
}

// Damage anywhere: a status (0 where the damage only changes samples of a
// lossy picture), never a crash, a read or write outside a buffer (under
// ASan) or a block left behind (checked in Decode).
TEST(Codecs, DamagedDataEndsWithAStatus) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        std::set<uint16_t> seen;
        // No library prints anything (libjpeg's default error manager would).
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        for (size_t at = 0; at < s.raw.size(); at += 3) {
            for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                Bytes bad = s.raw;
                bad[at] ^= flip;
                const Decoded d = Decode(s.setup, bad, s.rows);
                EXPECT_TRUE(d.status == 0 || d.status == s.corrupt) << at << ": " << d.status;
                seen.insert(d.status);
            }
        }
        const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(seen.count(s.corrupt)) << "no damage was noticed";
    }
}

// Every allocation and every lock, in turn, fails: 1001 (or the codec's
// status where the library reports its memory running out as damage), and
// nothing is left behind; with no failure the strip decodes.
TEST(Codecs, EveryAllocationAndLockFailure) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        for (int lock = 0; lock < 2; ++lock) {
            bool reachedEnd = false;
            for (uint32_t n = 1; n < 200 && !reachedEnd; ++n) {
                SCOPED_TRACE(n);
                const pxtiff::CodecEntry *codec = pxtiff::FindCodec(s.setup.compression);
                HGLOBAL state = nullptr;
                ASSERT_EQ(codec->open(&s.setup, &state), 0);
                Bytes out(size_t(s.rows) * s.setup.rowBytes);
                const int64_t live = pxmem::LiveBlocks();
                pxmem::ResetCounters();
                if (lock) {
                    pxmem::FailLockAt(n);
                } else {
                    pxmem::FailAllocAt(n);
                }
                const uint16_t status =
                    codec->load(state, s.raw.data(), uint32_t(s.raw.size()), out.data(), s.rows, nullptr);
                const uint32_t calls = lock ? pxmem::LockCalls() : pxmem::AllocCalls();
                pxmem::ResetCounters();
                EXPECT_EQ(pxmem::LiveBlocks(), live);
                EXPECT_EQ(pxmem::HeldLocks(), 0);
                codec->release(&state);
                if (calls < n) {
                    reachedEnd = true;  // the n-th call never came: this run had no failure
                    EXPECT_EQ(status, 0);
                } else {
                    EXPECT_TRUE(status == pxtiff::kNoMemory || status == s.corrupt) << status;
                }
            }
            EXPECT_TRUE(reachedEnd);
        }
    }
}

TEST(Codecs, OpenRefusesSetupsThatDoNotHoldTogether) {
    for (const Sample &s : Samples()) {
        SCOPED_TRACE(s.name);
        const pxtiff::CodecEntry *codec = pxtiff::FindCodec(s.setup.compression);
        for (int k = 0; k < 3; ++k) {
            CodecSetup bad = s.setup;
            if (k == 0) bad.rowBytes -= 1;  // shorter than width x samples
            if (k == 1) bad.maxRows = 0;
            if (k == 2) bad.width = 0;
            HGLOBAL state = nullptr;
            EXPECT_EQ(codec->open(&bad, &state), s.corrupt) << k;
            EXPECT_EQ(state, nullptr);
        }
        // A strip over the buffer limit is refused as memory that cannot be had.
        CodecSetup huge = s.setup;
        huge.maxRows = 65535;
        huge.width = 65535;
        huge.rowBytes = 65535u * huge.samples;
        HGLOBAL state = nullptr;
        EXPECT_EQ(codec->open(&huge, &state), pxtiff::kNoMemory);
        // More rows than a strip holds are refused by Load.
        ASSERT_EQ(codec->open(&s.setup, &state), 0);
        Bytes out(size_t(s.rows + 1) * s.setup.rowBytes);
        uint32_t whole = 7;
        EXPECT_EQ(codec->load(state, s.raw.data(), uint32_t(s.raw.size()), out.data(), s.setup.maxRows + 1, &whole),
                  s.corrupt);
        EXPECT_EQ(whole, 0u);
        codec->release(&state);
        codec->release(&state);  // a second release does nothing
    }
}

#if PXTIFF_HAVE_DEFLATE
// A stream that goes on past the strip (a last strip written full) gives its
// first bytes, compressed or in stored blocks; a stream that stops early gives
// what it held and the status; a bomb of zeros takes no more memory than the
// strip.
TEST(CodecsDeflate, LongerShorterAndBombStreams) {
    const Bytes data = Pattern(100, 300, 3);
    for (int level : {0, 6}) {
        SCOPED_TRACE(level);
        const Bytes raw = DeflateCompress(data, level);
        for (uint32_t rows : {1u, 7u, 299u}) {
            const Decoded d = Decode(MakeSetup(8, 100, 300, 3), raw, rows);
            EXPECT_EQ(d.status, 0);
            EXPECT_EQ(d.rows, Bytes(data.begin(), data.begin() + long(rows) * 300));
        }
        const Bytes half(data.begin(), data.begin() + 150 * 300);
        const Decoded d = Decode(MakeSetup(8, 100, 300, 3), DeflateCompress(half, level), 300);
        EXPECT_EQ(d.status, pxtiff::kDeflateCorrupt);
        EXPECT_EQ(d.rowsWhole, 150u);
        EXPECT_EQ(Bytes(d.rows.begin(), d.rows.begin() + 150 * 300), half);
        EXPECT_EQ(Bytes(d.rows.begin() + 150 * 300, d.rows.end()), Bytes(150 * 300, 0));
    }
    const Bytes zeros(64u << 20, 0);  // 64 MiB of zeros in about 64 KiB
    const Bytes bomb = DeflateCompress(zeros, 9);
    pxmem::ResetPeakBytes();
    const int64_t before = pxmem::PeakBytes();
    const Decoded d = Decode(MakeSetup(8, 64, 16, 1), bomb, 16);
    EXPECT_EQ(d.status, 0);
    EXPECT_LT(pxmem::PeakBytes() - before, 512 * 1024);
    // A wrong Adler-32 of a stream that fills the strip exactly.
    Bytes badCheck = DeflateCompress(data, 6);
    badCheck.back() ^= 1;
    EXPECT_EQ(Decode(MakeSetup(8, 100, 300, 3), badCheck, 300).status, pxtiff::kDeflateCorrupt);
    // Without its trailer such a stream still gives the strip.
    const Bytes raw = DeflateCompress(data, 6);
    const Decoded cut = Decode(MakeSetup(8, 100, 300, 3), Bytes(raw.begin(), raw.end() - 4), 300);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.rows, data);
}
#endif

#if PXTIFF_HAVE_DEFLATE
// Room after the rows lets libdeflate stay in its fast loop; it changes no
// row, status or count of whole rows, whatever the stream: whole, cut short,
// damaged anywhere, longer than the strip (and damaged past its end, inside
// the room or beyond it), or ending inside the strip.
TEST(CodecsDeflate, RoomAfterTheRowsChangesNothing) {
    const Bytes data = Pattern(100, 40, 3);
    std::vector<std::pair<std::string, Bytes>> streams;
    for (int level : {0, 1, 6, 9}) {
        const Bytes raw = DeflateCompress(data, level);
        const std::string name = "level " + std::to_string(level);
        streams.push_back({name, raw});
        for (size_t cut = 0; cut < raw.size(); cut += 1 + raw.size() / 40)
            streams.push_back({name + " cut at " + std::to_string(cut), Bytes(raw.begin(), raw.begin() + long(cut))});
        for (size_t at = 2; at < raw.size(); at += 1 + raw.size() / 60) {
            Bytes bad = raw;
            bad[at] ^= 0x5A;
            streams.push_back({name + " damaged at " + std::to_string(at), bad});
        }
    }
    // The same data decoded into strips shorter than the stream: rows 30,
    // 39 and 40 of 40, where 39 leaves the stream's last row in the room.
    const Bytes longer = DeflateCompress(data, 6);
    for (size_t at = longer.size() / 2; at < longer.size(); at += 7) {
        Bytes bad = longer;
        bad[at] ^= 0xFF;
        streams.push_back({"longer, damaged at " + std::to_string(at), bad});
    }
    streams.push_back({"longer", longer});
    for (const auto &[name, raw] : streams) {
        for (uint32_t rows : {30u, 39u, 40u}) {
            SCOPED_TRACE(name + ", rows " + std::to_string(rows));
            CodecSetup exact = MakeSetup(8, 100, 40, 3);
            CodecSetup roomy = exact;
            roomy.outRoom = pxtiff::kCodecOutRoom;
            const Decoded a = Decode(exact, raw, rows);
            const Decoded b = Decode(roomy, raw, rows);
            EXPECT_EQ(a.status, b.status);
            EXPECT_EQ(a.rowsWhole, b.rowsWhole);
            EXPECT_EQ(a.rows, b.rows);
        }
    }
}
#endif

#if PXTIFF_HAVE_JPEG
// Abbreviated streams with JPEGTables give the rows of the complete stream;
// YCbCr with any subsampling, RGB, grey and CMYK; progressive streams.
TEST(CodecsJpeg, TablesSubsamplingAndColourSpaces) {
    struct Case {
        const char *name;
        int samples;
        bool ycbcr;
        int h, v;
        bool progressive;
        uint16_t photometric;
    };
    const Case cases[] = {
        {"ycbcr-2x2", 3, true, 2, 2, false, 6}, {"ycbcr-2x1", 3, true, 2, 1, false, 6},
        {"ycbcr-1x1", 3, true, 1, 1, false, 6}, {"ycbcr-1x2", 3, true, 1, 2, false, 6},
        {"rgb", 3, false, 1, 1, false, 2},      {"grey", 1, false, 1, 1, false, 1},
        {"cmyk", 4, false, 1, 1, false, 5},     {"ycbcr-progressive", 3, true, 2, 2, true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t w = 45, h = 37;
        const Bytes data = Smooth(w, h, c.samples);
        const JpegMade made = JpegCompress(data, w, h, c.samples, c.ycbcr, c.h, c.v, c.progressive);
        CodecSetup s = MakeSetup(7, w, 48, uint16_t(c.samples), c.photometric);
        const Decoded full = Decode(s, made.full, h);
        ASSERT_EQ(full.status, 0) << pxtiff::StatusMessage(full.status);
        // Close to what was encoded (quality 90).
        uint64_t error = 0;
        for (size_t i = 0; i < data.size(); ++i) error += uint64_t(std::abs(int(full.rows[i]) - int(data[i])));
        EXPECT_LT(double(error) / double(data.size()), 4.0);
        if (!c.progressive) {
            s.tables = made.tables.data();
            s.tablesBytes = uint32_t(made.tables.size());
            const Decoded abbreviated = Decode(s, made.image, h);
            EXPECT_EQ(abbreviated.status, 0);
            EXPECT_EQ(abbreviated.rows, full.rows);
            // Without the tables the abbreviated stream cannot be decoded.
            s.tables = nullptr;
            s.tablesBytes = 0;
            EXPECT_EQ(Decode(s, made.image, h).status, pxtiff::kJpegCorrupt);
        }
        // Fewer rows than the stream has (a last strip written full): the first ones.
        const Decoded some = Decode(MakeSetup(7, w, 48, uint16_t(c.samples), c.photometric), made.full, 20);
        EXPECT_EQ(some.status, 0);
        EXPECT_EQ(some.rows, Bytes(full.rows.begin(), full.rows.begin() + 20 * long(w) * c.samples));
    }
}

// Rows that start on a 16-byte boundary are decoded beside their place and
// moved into it (so that the library's colour conversion keeps them in the
// cache): the rows, status and whole rows are the same wherever the rows lie,
// with or without room after them, for whole and cut-short streams.
TEST(CodecsJpeg, RowsComeOutTheSameWhereverTheyLie) {
    const pxtiff::CodecEntry *codec = pxtiff::FindCodec(7);
    ASSERT_NE(codec, nullptr);
    for (uint32_t w : {64u, 45u}) {
        const uint32_t h = 37;
        const JpegMade made = JpegCompress(Smooth(w, h, 3), w, h, 3, true);
        for (size_t cut : {made.full.size(), made.full.size() * 2 / 3}) {
            const Bytes raw(made.full.begin(), made.full.begin() + long(cut));
            SCOPED_TRACE(::testing::Message() << "width " << w << ", " << cut << " bytes");
            // Width 64 at an offset of 8: no row starts on a 16-byte boundary.
            CodecSetup plain = MakeSetup(7, w, 48, 3, 6);
            Decoded reference;
            bool first = true;
            for (uint32_t room : {0u, pxtiff::kCodecOutRoom}) {
                for (size_t offset : {size_t(8), size_t(0), size_t(4), size_t(12)}) {
                    SCOPED_TRACE(::testing::Message() << "room " << room << ", offset " << offset);
                    CodecSetup s = plain;
                    s.outRoom = room;
                    HGLOBAL state = nullptr;
                    ASSERT_EQ(codec->open(&s, &state), 0);
                    const size_t n = size_t(h) * s.rowBytes;
                    Bytes buffer(n + room + 64 + 64, 0xA5);
                    const size_t start = (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64 + offset;
                    Decoded d;
                    d.status = codec->load(state, raw.data(), uint32_t(raw.size()), buffer.data() + start, h,
                                           &d.rowsWhole);
                    codec->release(&state);
                    d.rows.assign(buffer.begin() + long(start), buffer.begin() + long(start + n));
                    for (size_t i = start + n + room; i < buffer.size(); ++i) d.overrun |= buffer[i] != 0xA5;
                    for (size_t i = 0; i < start; ++i) d.overrun |= buffer[i] != 0xA5;
                    EXPECT_FALSE(d.overrun);
                    if (first) {
                        reference = d;
                        first = false;
                        continue;
                    }
                    EXPECT_EQ(d.status, reference.status);
                    EXPECT_EQ(d.rowsWhole, reference.rowsWhole);
                    EXPECT_EQ(d.rows, reference.rows);
                }
            }
        }
    }
}

// One decompressor serves every strip of an image: each strip decodes as it
// does with a decompressor made for it alone (status, whole rows, every byte),
// also after a strip that failed fatally, one that ran out of data, and one
// that carried tables of its own (which must not reach the strips after it).
TEST(CodecsJpeg, StripsAfterOthersDecodeAsWithAFreshDecompressor) {
    const uint32_t w = 45, h = 37;
    const JpegMade made = JpegCompress(Smooth(w, h, 3), w, h, 3, true);
    CodecSetup s = MakeSetup(7, w, 48, 3, 6);
    s.tables = made.tables.data();
    s.tablesBytes = uint32_t(made.tables.size());
    const auto markerAt = [](const Bytes &b, uint8_t code) {
        for (size_t i = 0; i + 1 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == code) return i;
        return b.size();
    };
    Bytes ownTables = made.full;  // a table of its own, unlike the JPEGTables'
    const size_t dqt = markerAt(ownTables, 0xDB);
    ASSERT_LT(dqt + 6, ownTables.size());
    ownTables[dqt + 5] ^= 0x3F;
    Bytes fatal = made.image;  // a frame header of a wrong length
    const size_t sof = markerAt(fatal, 0xC0);
    ASSERT_LT(sof + 4, fatal.size());
    fatal[sof + 3] = 5;
    const Bytes truncated(made.image.begin(), made.image.begin() + long(made.image.size() / 2));
    const Bytes strips[] = {made.image, fatal, made.image, ownTables, made.image, truncated, made.image, fatal};
    const pxtiff::CodecEntry *codec = pxtiff::FindCodec(7);
    ASSERT_NE(codec, nullptr);
    const int64_t live = pxmem::LiveBlocks();
    HGLOBAL state = nullptr;
    ASSERT_EQ(codec->open(&s, &state), 0);
    std::set<uint16_t> statuses;
    for (size_t i = 0; i < sizeof strips / sizeof strips[0]; ++i) {
        SCOPED_TRACE(i);
        const Decoded fresh = Decode(s, strips[i], h);
        Bytes out(size_t(h) * s.rowBytes, 0xA5);
        uint32_t whole = 0;
        const uint16_t status = codec->load(state, strips[i].data(), uint32_t(strips[i].size()), out.data(), h, &whole);
        EXPECT_EQ(status, fresh.status);
        EXPECT_EQ(whole, fresh.rowsWhole);
        EXPECT_TRUE(out == fresh.rows);
        statuses.insert(status);
    }
    codec->release(&state);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
    EXPECT_EQ(statuses, (std::set<uint16_t>{0, pxtiff::kJpegCorrupt}));
    // The strip with its own table decodes otherwise than the strips without.
    EXPECT_FALSE(Decode(s, ownTables, h).rows == Decode(s, made.image, h).rows);
}

// The stream's own size, components and precision are checked before any
// sample is decoded.
TEST(CodecsJpeg, StreamsThatDoNotFitTheStrip) {
    const uint32_t w = 45, h = 37;
    const Bytes data = Pattern(w, h, 3);
    const Bytes raw = JpegCompress(data, w, h, 3, true).full;
    EXPECT_EQ(Decode(MakeSetup(7, 44, 48, 3, 6), raw, 37).status, pxtiff::kJpegCorrupt);  // wider than the strip
    EXPECT_EQ(Decode(MakeSetup(7, 45, 36, 3, 6), raw, 36).status, pxtiff::kJpegCorrupt);  // taller than maxRows
    EXPECT_EQ(Decode(MakeSetup(7, 45, 48, 1, 6), raw, 37).status, pxtiff::kJpegCorrupt);  // 3 components, 1 sample
    const Decoded tall = Decode(MakeSetup(7, 45, 48, 3, 6), raw, 40);  // fewer rows than wanted
    EXPECT_EQ(tall.status, pxtiff::kJpegCorrupt);
    EXPECT_EQ(tall.rowsWhole, 37u);
    EXPECT_EQ(Bytes(tall.rows.begin() + 37 * 45 * 3, tall.rows.end()), Bytes(3 * 45 * 3, 0));
    const Decoded narrow = Decode(MakeSetup(7, 50, 48, 3, 6), raw, 37);  // narrower: left part, rest zeros
    EXPECT_EQ(narrow.status, 0);
    for (uint32_t y = 0; y < 37; ++y)
        EXPECT_EQ(Bytes(narrow.rows.begin() + y * 150 + 135, narrow.rows.begin() + (y + 1) * 150), Bytes(15, 0));
    // BitsPerSample other than 8 is refused at Open.
    CodecSetup twelve = MakeSetup(7, 45, 48, 3, 6);
    twelve.bitsPerSample = 12;
    twelve.rowBytes = 45 * 3 * 2;
    HGLOBAL state = nullptr;
    EXPECT_EQ(pxtiff::FindCodec(7)->open(&twelve, &state), pxtiff::kJpegCorrupt);
    // A header claiming a huge picture is refused before the library
    // allocates for it: width and height patched to 65000 x 65000.
    Bytes huge = raw;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD, huge[i + 8] = 0xE8;
            break;
        }
    }
    EXPECT_EQ(Decode(MakeSetup(7, 45, 48, 3, 6), huge, 37).status, pxtiff::kJpegCorrupt);
}
#endif

#if PXTIFF_HAVE_ZSTD
TEST(CodecsZstd, LongerShorterAndBombFrames) {
    const Bytes data = Pattern(64, 40, 1);
    const Bytes raw = ZstdCompress(data);
    // Frames that go on past the strip give its rows.
    const Decoded longer = Decode(MakeSetup(50000, 64, 40, 1), raw, 25);
    EXPECT_EQ(longer.status, 0);
    EXPECT_EQ(longer.rows, Bytes(data.begin(), data.begin() + 64 * 25));
    const Decoded shorter = Decode(MakeSetup(50000, 64, 41, 1), raw, 41);
    EXPECT_EQ(shorter.status, pxtiff::kZstdCorrupt);
    EXPECT_EQ(shorter.rowsWhole, 40u);
    EXPECT_EQ(Bytes(shorter.rows.begin(), shorter.rows.begin() + long(data.size())), data);
    // Two frames one after the other make one strip.
    Bytes two = ZstdCompress(Bytes(data.begin(), data.begin() + 64 * 10));
    const Bytes second = ZstdCompress(Bytes(data.begin() + 64 * 10, data.end()));
    two.insert(two.end(), second.begin(), second.end());
    const Decoded joined = Decode(MakeSetup(50000, 64, 40, 1), two, 40);
    EXPECT_EQ(joined.status, 0);
    EXPECT_EQ(joined.rows, data);
    // 64 MiB of zeros into a small strip: a frame naming a window of 8 MiB
    // is refused before the window is made; one of 1 MiB gives the strip.
    const Bytes small = ZstdCompress(Bytes(64u << 20, 0), 1);
    ASSERT_LE(ZSTD_getFrameContentSize(small.data(), small.size()), uint64_t(64u << 20));
    pxmem::ResetPeakBytes();
    const int64_t start = pxmem::PeakBytes();
    const Decoded within = Decode(MakeSetup(50000, 64, 16, 1), small, 16);
    EXPECT_EQ(within.status, 0);
    EXPECT_EQ(within.rows, Bytes(64 * 16, 0));
    EXPECT_LT(pxmem::PeakBytes() - start, 3 * 1024 * 1024);
    const Bytes bomb = ZstdCompress(Bytes(64u << 20, 0), 19);
    pxmem::ResetPeakBytes();
    const int64_t before = pxmem::PeakBytes();
    EXPECT_EQ(Decode(MakeSetup(50000, 64, 16, 1), bomb, 16).status, pxtiff::kZstdCorrupt);
    EXPECT_LT(pxmem::PeakBytes() - before, 1024 * 1024);
}
#endif

#if PXTIFF_HAVE_LZMA
TEST(CodecsLzma, LongerShorterBombAndDictionaryLimit) {
    const Bytes data = Pattern(64, 40, 1);
    const Bytes raw = LzmaCompress(data);
    const Decoded longer = Decode(MakeSetup(34925, 64, 40, 1), raw, 25);
    EXPECT_EQ(longer.status, 0);
    EXPECT_EQ(longer.rows, Bytes(data.begin(), data.begin() + 64 * 25));
    const Decoded shorter = Decode(MakeSetup(34925, 64, 41, 1), raw, 41);
    EXPECT_EQ(shorter.status, pxtiff::kLzmaCorrupt);
    EXPECT_EQ(shorter.rowsWhole, 40u);
    EXPECT_EQ(Bytes(shorter.rows.begin(), shorter.rows.begin() + long(data.size())), data);
    // Preset 9 (a 64 MiB dictionary) is within the limit.
    const Decoded nine = Decode(MakeSetup(34925, 64, 40, 1), LzmaCompress(data, 9), 40);
    EXPECT_EQ(nine.status, 0);
    EXPECT_EQ(nine.rows, data);
    // A dictionary of 1.5 GiB named in the header: refused, never allocated.
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = 1536u << 20;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes big(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data.data(), data.size(), big.data(), &pos,
                                        big.size()),
              LZMA_OK);
    big.resize(pos);
    pxmem::ResetPeakBytes();
    const int64_t before = pxmem::PeakBytes();
    EXPECT_EQ(Decode(MakeSetup(34925, 64, 40, 1), big, 40).status, pxtiff::kLzmaCorrupt);
    EXPECT_LT(pxmem::PeakBytes() - before, 1024 * 1024);
    // A bomb: 64 MiB of zeros into a small strip stops at the strip.
    pxmem::ResetPeakBytes();
    const Decoded bomb = Decode(MakeSetup(34925, 64, 16, 1), LzmaCompress(Bytes(64u << 20, 0), 1), 16);
    EXPECT_EQ(bomb.status, 0);
}
#endif

#if PXTIFF_HAVE_WEBP
TEST(CodecsWebp, SizesAreCheckedBeforeDecoding) {
    const uint32_t w = 33, h = 17;
    const Bytes data = Pattern(w, h, 3);
    const Bytes raw = WebpCompress(data, w, h, 3, true);
    EXPECT_EQ(Decode(MakeSetup(50001, 32, 17, 3, 2), raw, 17).status, pxtiff::kWebpCorrupt);  // other width
    EXPECT_EQ(Decode(MakeSetup(50001, 33, 16, 3, 2), raw, 16).status, pxtiff::kWebpCorrupt);  // taller than maxRows
    EXPECT_EQ(Decode(MakeSetup(50001, 33, 20, 3, 2), raw, 18).status, pxtiff::kWebpCorrupt);  // fewer rows than wanted
    const Decoded some = Decode(MakeSetup(50001, 33, 20, 3, 2), raw, 9);  // a last strip written full
    EXPECT_EQ(some.status, 0);
    EXPECT_EQ(some.rows, Bytes(data.begin(), data.begin() + 9 * 33 * 3));
    // RGB data read as RGBA: alpha 255. RGBA read as RGB: the colours.
    const Decoded rgba = Decode(MakeSetup(50001, 33, 17, 4, 2), raw, 17);
    EXPECT_EQ(rgba.status, 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        EXPECT_EQ(rgba.rows[i * 4 + 3], 255);
        EXPECT_EQ(rgba.rows[i * 4], data[i * 3]);
    }
    // Other samples than 3 or 4, or other than 8 bits, are refused at Open.
    HGLOBAL state = nullptr;
    CodecSetup grey = MakeSetup(50001, 33, 17, 1, 1);
    EXPECT_EQ(pxtiff::FindCodec(50001)->open(&grey, &state), pxtiff::kWebpCorrupt);
    CodecSetup sixteen = MakeSetup(50001, 33, 17, 3, 2);
    sixteen.bitsPerSample = 16;
    sixteen.rowBytes *= 2;
    EXPECT_EQ(pxtiff::FindCodec(50001)->open(&sixteen, &state), pxtiff::kWebpCorrupt);
    // A header naming 16383 x 16383 is refused before any pixel memory.
    Bytes huge = raw;
    ASSERT_GT(huge.size(), 25u);
    ASSERT_EQ(huge[12], 'V');  // VP8L: 14-bit width - 1 and height - 1 after the signature byte 0x2F
    huge[21] = 0xFF, huge[22] = 0xFF, huge[23] = 0xFF, huge[24] = (huge[24] & 0xF0) | 0x0F;
    EXPECT_EQ(Decode(MakeSetup(50001, 33, 17, 3, 2), huge, 17).status, pxtiff::kWebpCorrupt);
}
#endif

// Every status the codecs return has words, and the table lists exactly the
// codecs this build has, each found by its Compression.
TEST(Codecs, TableAndStatuses) {
    for (int32_t s : {60, 61, 62, 3001, 3002, 3003, 3004, 3005})
        EXPECT_STRNE(pxtiff::StatusMessage(s), "unknown status") << s;
    uint32_t count = 0;
    const pxtiff::CodecEntry *codecs = pxtiff::BuiltCodecs(&count);
    std::set<uint16_t> built;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(pxtiff::FindCodec(codecs[i].compression), &codecs[i]);
        if (i > 0) {
            EXPECT_LT(codecs[i - 1].compression, codecs[i].compression);
        }
        built.insert(codecs[i].compression);
    }
    std::set<uint16_t> expected;
#if PXTIFF_HAVE_JPEG
    expected.insert(7);
#endif
#if PXTIFF_HAVE_DEFLATE
    expected.insert(8);
    expected.insert(32946);
#endif
#if PXTIFF_HAVE_LZMA
    expected.insert(34925);
#endif
#if PXTIFF_HAVE_ZSTD
    expected.insert(50000);
#endif
#if PXTIFF_HAVE_WEBP
    expected.insert(50001);
#endif
    EXPECT_EQ(built, expected);
    for (uint16_t none : {0, 1, 5, 6, 32773, 65535}) EXPECT_EQ(pxtiff::FindCodec(none), nullptr);
}

}  // namespace
