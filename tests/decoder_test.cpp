// The decoder table and the decoders' records: which Compression has which
// kind of decoder (and only the operations of its kind), and that a
// decoder's state lives in its own block from the section start to the
// release of the description.
#include "decode/decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "decode/strip_buffers.h"
#include "support/image_spec.h"
#include "support/stream_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/load_directory.h"

namespace pxtest {
namespace {

using pxtiff::Decoder;
using pxtiff::DecoderKind;
using pxtiff::FindDecoder;

TEST(DecoderTable, EachCompressionHasTheOperationsOfItsKind) {
    const struct {
        uint16_t compression;
        DecoderKind kind;
    } cases[] = {
        {1, DecoderKind::kStoredRows}, {2, DecoderKind::kRowByRow},   {3, DecoderKind::kRowByRow},
        {4, DecoderKind::kRowByRow},   {5, DecoderKind::kWholeStrip}, {32773, DecoderKind::kWholeStrip},
        // The library codecs, where the build has them.
#if PXTIFF_HAVE_JPEG
        {7, DecoderKind::kWholeStrip},
#endif
#if PXTIFF_HAVE_DEFLATE
        {8, DecoderKind::kWholeStrip}, {32946, DecoderKind::kWholeStrip},
#endif
#if PXTIFF_HAVE_LZMA
        {34925, DecoderKind::kWholeStrip},
#endif
#if PXTIFF_HAVE_ZSTD
        {50000, DecoderKind::kWholeStrip},
#endif
#if PXTIFF_HAVE_WEBP
        {50001, DecoderKind::kWholeStrip},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.compression);
        const Decoder *d = FindDecoder(c.compression);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_NE(d->name, nullptr);
        EXPECT_EQ(d->readStored != nullptr, c.kind == DecoderKind::kStoredRows);
        EXPECT_EQ(d->decodeStrip != nullptr, c.kind == DecoderKind::kWholeStrip);
        EXPECT_EQ(d->startStrip != nullptr, c.kind == DecoderKind::kRowByRow);
        EXPECT_EQ(d->decodeRow != nullptr, c.kind == DecoderKind::kRowByRow);
    }
    // The three fax codings share one decoder.
    EXPECT_EQ(FindDecoder(2), FindDecoder(3));
    EXPECT_EQ(FindDecoder(2), FindDecoder(4));
    // Both Deflate numbers have the one decoder.
    EXPECT_EQ(FindDecoder(8), FindDecoder(32946));
    for (uint16_t none : {0, 6, 9, 34712, 65535}) EXPECT_EQ(FindDecoder(none), nullptr) << none;
    // The table lists every compression once, in increasing order, each
    // with its decoder.
    uint32_t count = 0;
    const pxtiff::DecoderRow *rows = pxtiff::DecoderTable(&count);
    EXPECT_EQ(count, sizeof cases / sizeof cases[0]);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(FindDecoder(rows[i].compression), rows[i].decoder);
        if (i > 0) {
            EXPECT_LT(rows[i - 1].compression, rows[i].compression);
        }
    }
}

// The section start opens the decoder, whose record then holds all its state
// (the fax lookups and work budget, LZW's tables); ReleaseImageDesc frees it.
TEST(DecoderRecord, LivesFromTheSectionStartToTheRelease) {
    const struct {
        const char *name;
        uint16_t compression;
        bool lzw;       // the record is in lzwState
        bool hasState;  // else in decoderState, or none
    } cases[] = {
        {"uncompressed (its read chunk)", 1, false, true},
        {"T.6", 4, false, true},
        {"LZW", 5, true, true},
        {"PackBits (its read chunk)", 32773, false, true},
#if PXTIFF_HAVE_DEFLATE
        {"Deflate", 8, false, true},
#endif
#if PXTIFF_HAVE_ZSTD
        {"ZSTD", 50000, false, true},
#endif
        {"no decoder", 34712, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s;
        s.width = 16;
        s.height = 4;
        s.bitsPerSample = c.compression == 4 ? 1 : 8;
        s.compression = c.compression;
        s.strips = {std::vector<uint8_t>(8)};
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        StreamBlock *sb = t.sb();
        const int64_t before = pxmem::LiveBlocks();
        ASSERT_EQ(pxtiff::LoadDirectory(sb->Reader(), sb->firstIfd, sb->byteOrder, &t.desc(), &sb->nextIfd), 0);
        ASSERT_EQ(pxtiff::PrepareStripBuffers(sb, &t.desc()), 0);
        EXPECT_EQ(t.desc().lzwState != nullptr, c.lzw);
        EXPECT_EQ(t.desc().decoderState != nullptr, c.hasState && !c.lzw);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        pxtiff::ReleaseImageDesc(&t.desc());
        EXPECT_EQ(t.desc().lzwState, nullptr);
        EXPECT_EQ(t.desc().decoderState, nullptr);
        EXPECT_EQ(pxmem::LiveBlocks(), before);
    }
}

// What a decoder sizes its state by: the largest piece it is given, a full
// strip, or a tile (the tile's width and row size, not the image's). The
// tile walk's block lives from the section start to the release.
TEST(DecoderPiece, IsAFullStripOrATile) {
    const struct {
        const char *name;
        uint16_t width, height, samples, rowsPerStrip;
        uint32_t tileWidth, tileLength;  // 0: strips
        pxtiff::PieceSize piece;
    } cases[] = {
        {"strips", 70, 40, 3, 16, 0, 0, {70, 16, 210}},
        {"one strip", 70, 40, 1, 0, 0, 0, {70, 40, 70}},
        // Tiles reach past the image at its edges: they are whole all the same.
        {"tiles", 70, 40, 3, 0, 32, 48, {32, 48, 96}},
        {"tiles wider than the image", 10, 5, 1, 0, 16, 16, {16, 16, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const bool tiled = c.tileWidth != 0;
        const uint32_t pieces = tiled ? ((c.width + c.tileWidth - 1) / c.tileWidth) *
                                            ((c.height + c.tileLength - 1) / c.tileLength)
                                      : 1;
        const uint32_t bytes = tiled ? c.tileWidth * c.tileLength * c.samples : uint32_t{c.width} * c.height * c.samples;
        const uint32_t data = b.Append(std::vector<uint8_t>(size_t(bytes) * pieces, 0x80));
        std::vector<uint32_t> offsets, counts;
        for (uint32_t i = 0; i < pieces; ++i) {
            offsets.push_back(data + i * bytes);
            counts.push_back(bytes);
        }
        auto d = b.NewDir();
        d.Short(256, {c.width}).Short(257, {c.height}).Short(258, std::vector<uint16_t>(c.samples, 8));
        d.Short(259, {5}).Short(262, {uint16_t(c.samples == 3 ? 2 : 1)}).Short(277, {c.samples});
        if (tiled)
            d.Long(322, {c.tileWidth}).Long(323, {c.tileLength}).Long(324, offsets).Long(325, counts);
        else
            d.Long(273, offsets).Long(279, counts);
        if (c.rowsPerStrip != 0) d.Short(278, {c.rowsPerStrip});
        b.AddDirectory(d);
        TestStream t(b.bytes());
        ASSERT_EQ(t.Open(), 0);
        StreamBlock *sb = t.sb();
        const int64_t before = pxmem::LiveBlocks();
        ASSERT_EQ(pxtiff::LoadDirectory(sb->Reader(), sb->firstIfd, sb->byteOrder, &t.desc(), &sb->nextIfd), 0);
        const pxtiff::PieceSize piece = pxtiff::LargestPiece(t.desc());
        EXPECT_EQ(piece.width, c.piece.width);
        EXPECT_EQ(piece.rows, c.piece.rows);
        EXPECT_EQ(piece.rowBytes, c.piece.rowBytes);
        EXPECT_EQ(pxtiff::LargestPieceBytes(t.desc()), c.piece.rows * c.piece.rowBytes);
        ASSERT_EQ(pxtiff::PrepareStripBuffers(sb, &t.desc()), 0);
        EXPECT_EQ(t.desc().tiled != 0, tiled);
        EXPECT_EQ(t.desc().tileWalk != nullptr, tiled);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        pxtiff::ReleaseImageDesc(&t.desc());
        EXPECT_EQ(t.desc().tileWalk, nullptr);
        EXPECT_EQ(pxmem::LiveBlocks(), before);
    }
}

}  // namespace
}  // namespace pxtest
