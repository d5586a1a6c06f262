// The tile walk. A tiled image is decoded a band at a time: a band is one row
// of tiles, TileLength rows of the image (the last band what is left). When a
// row of a band not held is wanted, each tile of the band is read and decoded
// into stripBuf (one decodeStrip per tile: the decoders are those of strips,
// given the tile's geometry), the predictor is undone on each tile row, and
// the tile's columns inside the image are copied into bandBuf; what lies past
// the image's right and bottom edges is dropped. The band's rows then leave
// like the rows of a decoded strip. Rows are found by number alone, so any
// row can be fetched at any time (a restored position, a fresh stream).
//
// Separate planes (PlanarConfiguration 2): every plane the row conversion
// reads has a band of its own, decoded from that plane's tiles, and the
// conversion interleaves the planes' rows as it does for strips. Plane 0's
// band follows the walk's record; planes 1 to 4 are planeBuf.
//
// The walk's own state (the geometry and which band is held) and the band
// itself are one block, ImageDesc::tileWalk, made by PrepareTileBuffers: the
// record first, the band's rows after it. Nothing of it sits in the
// StreamBlock but the handle, and the block holds no further block, so it is
// freed without being locked.
// The decoder of every tile is the strip decoder of its Compression, through
// decodeStrip: a tile is a StripJob of TileLength rows of the tile's row
// bytes, its compressed bytes in rawStrip, decoded into stripBuf.
//
// Stored (uncompressed) tiles are read by their size, TileLength rows of the
// tile's row bytes, as uncompressed strips are read by rows, without their
// byte counts. What the file cannot give (also a read that fails) is zeros,
// and the rows it touches are counted as unread.
#include "decode/tile_walk.h"

#include <algorithm>
#include <cstring>

#include "decode/predictor.h"
#include "decode/strip_buffers.h"  // AllocZeroed, FreeHandle, MeasureFile, the slacks
#include "tiff/file_access.h"
#include "tiff/tile_tags.h"

namespace pxtiff {
namespace {

constexpr uint32_t kLargestRead = 65535;    // the largest request FileRead can make

// The record at the start of ImageDesc::tileWalk.
struct TileWalkState {
    TileGeometry geometry;
    uint32_t bandBufBytes;  // the band of tiles, cropped: band rows x the image's rowBytes
    int32_t curBand;        // the band held; -1 none
    // The band held was cut short by the end of the file: its rows from
    // bandRowsWhole on lie past the data of a tile and are counted as rows
    // the file could not supply when they are fetched.
    uint16_t bandCutShort;
    uint16_t bandRowsWhole;
    uint16_t bandPlanes;  // planes decoded into bands (1 unless separate planes)
    uint16_t bigEndian;   // 16-bit samples in "MM" order
};

// The band starts this far into the block, so its rows are as aligned as
// the block itself.
constexpr uint32_t kStateBytes = (sizeof(TileWalkState) + 15) & ~uint32_t{15};

void FreeTileBuffers(ImageDesc &d) {
    FreeHandle(&d.predBuf);
    FreeHandle(&d.auxBuf);
    FreeHandle(&d.rawStrip);
    FreeHandle(&d.stripBuf);
    FreeHandle(&d.rowBuf);
    for (HGLOBAL &plane : d.planeBuf) FreeHandle(&plane);
    FreeHandle(&d.tileWalk);
    d.stripBufBytes = 0;
    d.rawStripSize = 0;
}

bool Stored(const Decoder *decoder) { return decoder != nullptr && decoder->kind == DecoderKind::kStoredRows; }
// Tiles decode whole, one decodeStrip each: a decoder that only decodes row
// by row (the fax codings, whose rows have the image's width) cannot serve.
bool RowsOnly(const Decoder *decoder) {
    return decoder != nullptr && decoder->kind != DecoderKind::kStoredRows && decoder->decodeStrip == nullptr;
}

// n bytes at the TIFF offset into `to`, in requests of at most 65535 bytes.
// A file that ends (or fails) after the first request gives what it gave;
// one that gives nothing at all fails with the read's status.
Status ReadTile(const FileReader &reader, uint32_t offset, uint32_t n, uint8_t *to, uint32_t *got) {
    *got = 0;
    while (*got < n) {
        const uint64_t at = uint64_t{offset} + *got;
        if (at > 0xFFFFFFFFu) break;
        const uint16_t piece = static_cast<uint16_t>(std::min(kLargestRead, n - *got));
        uint16_t one = 0;
        const Status status = ReadAt(reader, static_cast<uint32_t>(at), piece, to + *got, &one);
        if (status != kOk) {
            if (*got == 0) return status;
            break;
        }
        *got += one;
        if (one < piece) break;
    }
    return kOk;
}

// nbits bits from the start of `from` to bit `atBit` of `to` (bits counted
// from the most significant bit of a byte). Bits of `to` outside the stretch
// keep their value.
void CopyBits(uint8_t *to, uint64_t atBit, const uint8_t *from, uint64_t nbits) {
    if (nbits == 0) return;
    if ((atBit & 7) == 0) {
        uint8_t *dst = to + (atBit >> 3);
        const uint64_t whole = nbits >> 3;
        std::memcpy(dst, from, static_cast<size_t>(whole));
        const uint32_t rest = static_cast<uint32_t>(nbits & 7);
        if (rest != 0) {
            const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
            dst[whole] = static_cast<uint8_t>((dst[whole] & ~mask) | (from[whole] & mask));
        }
        return;
    }
    // Tiles whose width is no whole number of bytes (sub-byte pixels): bit by bit.
    for (uint64_t i = 0; i < nbits; ++i) {
        const uint64_t d = atBit + i;
        const bool on = (from[i >> 3] >> (7 - (i & 7))) & 1u;
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (d & 7));
        if (on)
            to[d >> 3] = static_cast<uint8_t>(to[d >> 3] | bit);
        else
            to[d >> 3] = static_cast<uint8_t>(to[d >> 3] & ~bit);
    }
}

// Reads tile `tile` into stripBuf and decodes it there. *rowsWhole gets the
// rows of it the file supplied whole (all of them unless it was cut short).
Status LoadTile(const DecodeContext &ctx, const Decoder *decoder, const TileGeometry &g, uint32_t tile,
                uint32_t bandRows, uint32_t *rowsWhole) {
    ImageDesc &d = ctx.desc;
    const uint32_t offset = TileTableValue(TileOffsetsTable(d), tile);
    const TagRecord &fill = d.Rec(kPosFillOrder);
    const bool reversed = fill.present && fill.ShortValue() == 2;
    *rowsWhole = g.tileLength;

    if (Stored(decoder)) {
        // Only the rows the band shows are read.
        const uint32_t want = static_cast<uint32_t>(g.tileRowBytes * bandRows);
        uint8_t *tileData = static_cast<uint8_t *>(GlobalLock(d.stripBuf));
        if (tileData == nullptr) return kNoMemory;
        // As with stored strips, a read that fails gives zeros, not a status.
        uint32_t got = 0;
        if (ReadTile(ctx.reader, offset, want, tileData, &got) != kOk) got = 0;
        if (got < want) {
            std::memset(tileData + got, 0, want - got);
            *rowsWhole = static_cast<uint32_t>(got / g.tileRowBytes);
        }
        if (reversed) ReverseBits(tileData, got);
        GlobalUnlock(d.stripBuf);
        return kOk;
    }

    // A compressed tile: its bytes into rawStrip (never more than rawStrip
    // holds, which is never more than the file), then its decoder.
    const uint32_t n = TileTableValue(TileByteCountsTable(d), tile);
    const uint32_t capacity = d.rawStripSize >= kRawSlack ? d.rawStripSize - kRawSlack : 0;
    const uint32_t bytes = std::min(n, capacity);
    uint8_t *raw = static_cast<uint8_t *>(GlobalLock(d.rawStrip));
    if (raw == nullptr) return kNoMemory;
    uint32_t got = 0;
    const Status status = bytes == 0 ? kOk : ReadTile(ctx.reader, offset, bytes, raw, &got);
    if (status == kOk && reversed) ReverseBits(raw, got);
    GlobalUnlock(d.rawStrip);
    if (status != kOk) return status;
    d.rawStripBytes = got;

    // A tile the decoder cannot fill (damaged data) shows zeros, never the
    // tile decoded before it.
    uint8_t *tileData = static_cast<uint8_t *>(GlobalLock(d.stripBuf));
    if (tileData == nullptr) return kNoMemory;
    std::memset(tileData, 0, static_cast<size_t>(g.tileBytes));
    GlobalUnlock(d.stripBuf);

    const StripJob job = {static_cast<uint16_t>(tile),
                          got,
                          got < n,
                          d.stripBuf,
                          static_cast<uint32_t>(g.tileBytes),
                          static_cast<uint16_t>(g.tileLength),
                          static_cast<uint16_t>(g.tileRowBytes)};
    uint16_t whole = static_cast<uint16_t>(g.tileLength);
    const Status decoded = decoder->decodeStrip(ctx, job, &whole);
    if (job.cutShort) *rowsWhole = whole;
    return decoded;
}

// Copies the rows of the tile in stripBuf that lie in the band into the
// band, at the tile's columns, cropped at the image's right edge; undoes the
// predictor on each row on the way. The differences run along a tile row,
// over the samples of a pixel (one in a plane of its own): 8-bit ones into
// predBuf, 16-bit ones in place on the decoded tile, on the sample values in
// the file's byte order (the tile is decoded again whenever its band is).
Status PlaceTile(ImageDesc &d, const Decoder *decoder, const TileWalkState &state, uint8_t *band,
                 uint32_t column, uint32_t bandRows) {
    const TileGeometry &g = state.geometry;
    const uint32_t x0 = column * g.tileWidth;
    const uint32_t pixels = std::min<uint32_t>(g.tileWidth, d.ImageWidth() - x0);
    const uint64_t bits = uint64_t{pixels} * g.bitsPerPixel;
    const uint64_t atBit = uint64_t{x0} * g.bitsPerPixel;
    const bool predicted = d.Predictor() == 2 && !Stored(decoder);
    const bool wide = d.BitsPerSample() == 16;
    const uint16_t samples = static_cast<uint16_t>(g.planes > 1 ? 1 : d.SamplesPerPixel());
    const bool viaPred = predicted && !wide;

    uint8_t *tileData = static_cast<uint8_t *>(GlobalLock(d.stripBuf));
    uint8_t *aux = viaPred && d.auxBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(d.auxBuf)) : nullptr;
    uint8_t *pred = viaPred && d.predBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(d.predBuf)) : nullptr;
    Status result = kOk;
    if (tileData == nullptr || (viaPred && (aux == nullptr || pred == nullptr))) {
        result = kNoMemory;
    } else {
        const uint32_t rowSamples = g.tileWidth * samples;
        for (uint32_t r = 0; r < bandRows && result == kOk; ++r) {
            uint8_t *row = tileData + r * g.tileRowBytes;
            const uint8_t *from = row;
            if (predicted && wide) {
                UndoPredictor16(row, rowSamples, samples, state.bigEndian != 0);
            } else if (predicted) {
                result = UndoPredictor(8, samples, g.tileWidth, row, aux, pred);
                from = pred;
            }
            if (result == kOk) CopyBits(band + uint64_t{r} * d.rowBytes, atBit, from, bits);
        }
    }
    if (pred != nullptr) GlobalUnlock(d.predBuf);
    if (aux != nullptr) GlobalUnlock(d.auxBuf);
    if (tileData != nullptr) GlobalUnlock(d.stripBuf);
    return result;
}

// Decodes band `band` into `bandData`. A tile that cannot be read leaves no
// band held (the next call starts the band again); a damaged tile is placed
// as decoded, the band is held, and the first such status is returned.
Status DecodeBand(const DecodeContext &ctx, const Decoder *decoder, TileWalkState *state, uint8_t *bandData,
                  uint32_t band) {
    ImageDesc &d = ctx.desc;
    const TileGeometry &g = state->geometry;
    const uint32_t bandRows = TileBandRows(g, d, band);
    uint32_t rowsWhole = bandRows;
    Status firstDamage = kOk;
    state->curBand = -1;
    for (uint16_t p = 0; p < state->bandPlanes; ++p) {
        uint8_t *planeBand = bandData;
        if (p > 0) {
            planeBand = d.planeBuf[p - 1] != nullptr ? static_cast<uint8_t *>(GlobalLock(d.planeBuf[p - 1])) : nullptr;
            if (planeBand == nullptr) return kNoMemory;
        }
        Status failed = kOk;
        for (uint32_t column = 0; column < g.tilesAcross && failed == kOk; ++column) {
            const uint32_t tile = p * g.tilesPerPlane + band * g.tilesAcross + column;
            uint32_t whole = g.tileLength;
            const Status status = LoadTile(ctx, decoder, g, tile, bandRows, &whole);
            if (status == kFileAccess || status == kNoMemory) {
                failed = status;
                break;
            }
            if (status != kOk && firstDamage == kOk) firstDamage = status;
            rowsWhole = std::min(rowsWhole, whole);
            failed = PlaceTile(d, decoder, *state, planeBand, column, bandRows);
        }
        if (p > 0) GlobalUnlock(d.planeBuf[p - 1]);
        if (failed != kOk) return failed;
    }
    state->curBand = static_cast<int32_t>(band);
    state->bandCutShort = rowsWhole < bandRows ? 1 : 0;
    state->bandRowsWhole = static_cast<uint16_t>(rowsWhole);
    return firstDamage;
}

}  // namespace

Status PrepareTileBuffers(const DecodeContext &ctx, const Decoder *decoder, uint16_t planesUsed) {
    ImageDesc &d = ctx.desc;
    d.stripBufBytes = 0;
    d.rawStripSize = 0;
    TileWalkState state;
    std::memset(&state, 0, sizeof state);
    state.curBand = -1;
    if (!GetTileGeometry(d, &state.geometry)) return kBadTileTags;
    const TileGeometry &g = state.geometry;
    if (planesUsed == 0 || planesUsed > g.planes || planesUsed > 5) return kCannotConvert;
    state.bandPlanes = planesUsed;
    state.bigEndian = d.byteOrder == kOrderMM ? 1 : 0;
    if (RowsOnly(decoder)) return kTiledFax;
    if (decoder != nullptr && decoder->checkLimits != nullptr) {
        const Status status = decoder->checkLimits(d);
        if (status != kOk) return status;
    }

    const uint64_t bandBytes = uint64_t{TileBandRows(g, d, 0)} * d.rowBytes;
    const uint64_t tileBytes = g.tileBytes + kStripSlack;
    // The band is refused past the limit as every buffer is; the record in
    // front of it does not count.
    bool ok = bandBytes <= kMaxBufferBytes && AllocZeroed(kStateBytes + bandBytes, &d.tileWalk) &&
              AllocZeroed(d.rowBytes, &d.rowBuf) && AllocZeroed(tileBytes, &d.stripBuf);
    for (uint16_t p = 1; ok && p < planesUsed; ++p) ok = AllocZeroed(bandBytes, &d.planeBuf[p - 1]);
    if (ok) {
        state.bandBufBytes = static_cast<uint32_t>(bandBytes);
        d.stripBufBytes = static_cast<uint32_t>(tileBytes);
        void *block = GlobalLock(d.tileWalk);
        ok = block != nullptr;
        if (ok) {
            std::memcpy(block, &state, sizeof state);
            GlobalUnlock(d.tileWalk);
        }
    }
    if (ok && !Stored(decoder)) {
        // No tile can hold more bytes than the file has: a damaged byte count
        // does not make a huge rawStrip.
        const uint64_t largest = std::min<uint64_t>(TileTableMax(TileByteCountsTable(d), g.tiles),
                                                    MeasureFile(ctx.reader));
        ok = AllocZeroed(largest + kRawSlack, &d.rawStrip);
        if (ok) d.rawStripSize = static_cast<uint32_t>(largest + kRawSlack);
        d.rawStripBytes = 0;
    }
    if (ok && !Stored(decoder) && d.Predictor() == 2) {
        // The predictor runs along tile rows, TileWidth pixels each.
        ok = AllocZeroed(uint64_t{g.tileWidth} * d.SamplesPerPixel() + kPredSlack, &d.auxBuf) &&
             AllocZeroed(g.tileRowBytes + kPredSlack, &d.predBuf);
    }
    if (!ok) {
        FreeTileBuffers(d);
        return kNoMemory;
    }
    const Status opened = decoder != nullptr && decoder->open != nullptr ? decoder->open(ctx) : kOk;
    if (opened != kOk) {
        FreeTileBuffers(d);
        return opened;
    }
    return kOk;
}

Status LockTiledPlanes(const DecodeContext &ctx, const Decoder *decoder, uint16_t row, uint16_t planes,
                       const uint8_t **rowData, uint64_t *available, HGLOBAL *locked) {
    ImageDesc &d = ctx.desc;
    for (uint16_t p = 0; p < planes; ++p) {
        rowData[p] = nullptr;
        available[p] = 0;
        locked[p] = nullptr;
    }
    if (decoder == nullptr) return kCannotConvert;
    if (RowsOnly(decoder)) return kTiledFax;
    if (d.tileWalk == nullptr || d.stripBuf == nullptr || d.rowBytes == 0) return kNoMemory;
    if (row >= d.ImageLength()) return kCannotConvert;
    uint8_t *block = static_cast<uint8_t *>(GlobalLock(d.tileWalk));
    if (block == nullptr) return kNoMemory;
    TileWalkState state;
    std::memcpy(&state, block, sizeof state);
    uint8_t *bandData = block + kStateBytes;
    const TileGeometry &g = state.geometry;
    if (planes == 0 || planes > state.bandPlanes) {
        GlobalUnlock(d.tileWalk);
        return kCannotConvert;
    }

    const uint32_t band = row / g.tileLength;
    if (state.curBand != static_cast<int32_t>(band)) {
        // A damaged tile fails this fetch; the band is held as decoded, so
        // the next fetch of a row of it delivers the row, as with strips.
        const Status status = DecodeBand(ctx, decoder, &state, bandData, band);
        std::memcpy(block, &state, sizeof state);
        if (status != kOk) {
            GlobalUnlock(d.tileWalk);
            return status;
        }
    }
    const uint32_t inBand = row % g.tileLength;
    const uint64_t at = uint64_t{inBand} * d.rowBytes;
    if (at >= state.bandBufBytes) {
        GlobalUnlock(d.tileWalk);
        return kNoMemory;
    }
    rowData[0] = bandData + at;
    locked[0] = d.tileWalk;
    for (uint16_t p = 1; p < planes; ++p) {
        const uint8_t *planeBand =
            d.planeBuf[p - 1] != nullptr ? static_cast<const uint8_t *>(GlobalLock(d.planeBuf[p - 1])) : nullptr;
        if (planeBand == nullptr) {
            for (uint16_t q = 0; q < p; ++q) GlobalUnlock(locked[q]);
            for (uint16_t q = 0; q < planes; ++q) {
                rowData[q] = nullptr;
                locked[q] = nullptr;
            }
            return kNoMemory;
        }
        rowData[p] = planeBand + at;
        locked[p] = d.planeBuf[p - 1];
    }
    for (uint16_t p = 0; p < planes; ++p) available[p] = state.bandBufBytes - at;
    if (state.bandCutShort && inBand >= state.bandRowsWhole) CountRowUnread(ctx.rowsUnread);
    return kOk;
}

Status LockTiledRow(const DecodeContext &ctx, const Decoder *decoder, uint16_t row, const uint8_t **rowData,
                    uint64_t *available, HGLOBAL *locked) {
    return LockTiledPlanes(ctx, decoder, row, 1, rowData, available, locked);
}

PieceSize LargestPiece(const ImageDesc &desc) {
    TileGeometry g;
    if (IsTiled(desc)) {
        if (!GetTileGeometry(desc, &g)) return PieceSize{0, 0, 0};
        return PieceSize{g.tileWidth, g.tileLength, static_cast<uint32_t>(g.tileRowBytes)};
    }
    return PieceSize{desc.ImageWidth(), desc.RowsPerStrip(), desc.rowBytes};
}

uint32_t LargestPieceBytes(const ImageDesc &desc) {
    const PieceSize piece = LargestPiece(desc);
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{piece.rows} * piece.rowBytes, 0xFFFFFFFFu));
}

}  // namespace pxtiff
