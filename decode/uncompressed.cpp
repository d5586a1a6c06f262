// Uncompressed strips (Compression 1): rows lie in the file as they are
// shown. The row loop reads many rows with one request into a read chunk (of
// 16 KiB; a request can carry up to 65535 bytes) and hands out rows
// where they lie in it; FillOrder 2 is undone once per chunk. A chunk holds
// rows of one strip, and of the strips after it where they follow it in the
// file with no gap. A row that no chunk can help (the last row of a strip
// that nothing follows, rows wider than half a chunk) is read straight into
// the caller's buffer.
//
// The chunk holds file bytes only: a row is handed out from it only when the
// read gave the whole row, and what a read did not give is never looked at.
// So rows come out exactly as reading each row with a request of its own
// would give them: a read that fails, or gives less than a row, serves that
// one row (what it gave, then zeros, and the row counts as unread), and the
// next row makes a request of its own again; a chunk that ends early (at the
// end of the file) holds the whole rows it got, and the row after them is
// asked for again by itself.
#include <cstring>

#include "decode/decoder.h"
#include "decode/strip_buffers.h"
#include "tiff/check_image_desc.h"

namespace pxtiff {
namespace {

// A chunk stays in the first-level cache beside the row the host reads: on
// the bench set 16 KiB did better than 8 KiB and than larger chunks up to the
// 65535 bytes a request can carry.
constexpr uint32_t kChunkMaxBytes = 16384;

// The record in decoderState, followed by the chunk's bytes.
struct ChunkRecord {
    uint32_t firstRow;   // image row of the chunk's first row
    uint16_t rows;       // whole rows held; 0: none
    uint16_t capacity;   // rows the chunk has room for
};
constexpr uint32_t kChunkDataAt = (sizeof(ChunkRecord) + 15u) & ~15u;

bool FillOrderTwo(const ImageDesc &desc) {
    const TagRecord &fill = desc.Rec(kPosFillOrder);
    return fill.present && fill.ShortValue() == 2;
}

// The rows a chunk holds: as many as fit one request, never more than the
// image has.
uint16_t ChunkRows(const ImageDesc &desc) {
    if (desc.rowBytes == 0) return 0;
    const uint32_t fit = kChunkMaxBytes / desc.rowBytes;
    const uint32_t length = desc.ImageLength();
    return static_cast<uint16_t>(fit < length ? fit : length);
}

// The chunk, where one helps (two rows or more of a strip per request). An
// allocation that fails leaves the image without one: rows are then read one
// at a time, as they come out the same.
Status OpenChunk(const DecodeContext &ctx, uint32_t /*fileLength*/) {
    ImageDesc &desc = ctx.desc;
    desc.decoderState = nullptr;
    const uint16_t capacity = ChunkRows(desc);
    if (capacity < 2) return kOk;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, kChunkDataAt + static_cast<SIZE_T>(capacity) * desc.rowBytes);
    if (handle == nullptr) return kOk;
    auto *record = static_cast<ChunkRecord *>(GlobalLock(handle));
    if (record == nullptr) {
        GlobalFree(handle);
        return kOk;
    }
    // Only the record is set: the chunk's bytes are written by a read before
    // any of them is handed out.
    *record = ChunkRecord{0, 0, capacity};
    GlobalUnlock(handle);
    desc.decoderState = handle;
    return kOk;
}

// `got` of `bytes` stored bytes were read into `row`: the rest is zeros and
// the row counts as unread; then FillOrder.
void FinishBytes(const DecodeContext &ctx, uint8_t *row, uint16_t got, uint16_t bytes) {
    if (got < bytes) {
        // The file ends before the row does (or cannot be read there): what
        // it did not give is zeros, never the bytes of another row.
        std::memset(row + got, 0, bytes - got);
        CountRowUnread(ctx.rowsUnread);
    }
    // FillOrder 2 stores every byte with its bits in reverse order, at every
    // depth, uncompressed or not (the zeros past what was read stay zeros).
    if (FillOrderTwo(ctx.desc) && got != 0) ReverseBits(row, got);
}

// Strips that follow a full strip in the file with no gap (the usual layout)
// continue its rows: a chunk of `want` rows from the end of strip `strip`
// (at stripOffset) may take their rows too, up to `capacity` rows in all.
// The rows of the strips taken, which are rows of the image in order.
uint32_t FollowingStrips(const ImageDesc &desc, uint16_t strip, uint32_t stripOffset, uint32_t want,
                         uint32_t capacity) {
    const uint32_t rps = desc.RowsPerStrip();
    const uint64_t stripBytes = uint64_t{rps} * desc.rowBytes;
    const uint32_t strips = desc.stripCount < desc.Rec(kPosStripOffsets).count ? desc.stripCount
                                                                               : desc.Rec(kPosStripOffsets).count;
    const uint32_t length = desc.ImageLength();
    for (uint32_t next = strip + 1u; want < capacity && next < strips; ++next) {
        const uint64_t start = uint64_t{next} * rps;
        if (start >= length) break;
        if (TagValueAt(&desc, kPosStripOffsets, static_cast<uint16_t>(next)) !=
            stripOffset + (next - strip) * stripBytes)
            break;
        // The last strip holds what is left of the image.
        const uint64_t rows = next + 1u == desc.stripCount && length - start < rps ? length - start : rps;
        want = static_cast<uint32_t>(want + rows < capacity ? want + rows : capacity);
    }
    return want;
}

Status ReadStored(const DecodeContext &ctx, uint16_t strip, uint32_t offsetInStrip, uint16_t bytes,
                  uint8_t *destination) {
    const uint32_t offset = TagValueAt(&ctx.desc, kPosStripOffsets, strip) + offsetInStrip;
    uint16_t got = 0;
    (void)ReadAt(ctx.reader, offset, bytes, destination, &got);
    FinishBytes(ctx, destination, got, bytes);
    return kOk;
}

Status StoredRow(const DecodeContext &ctx, uint16_t strip, uint16_t rowInStrip, uint16_t rowsInStrip,
                 uint8_t *destination, RowLease &lease, const uint8_t **row) {
    ImageDesc &desc = ctx.desc;
    const uint16_t rowBytes = desc.rowBytes;
    *row = destination;
    const uint32_t imageRow = static_cast<uint32_t>(strip) * desc.RowsPerStrip() + rowInStrip;
    if (lease.block == nullptr && desc.decoderState != nullptr) {
        lease.base = static_cast<uint8_t *>(GlobalLock(desc.decoderState));
        if (lease.base != nullptr) lease.block = desc.decoderState;
    }
    auto *record = lease.block != nullptr ? reinterpret_cast<ChunkRecord *>(lease.base) : nullptr;
    uint8_t *chunk = lease.block != nullptr ? lease.base + kChunkDataAt : nullptr;
    // A row the chunk already holds (the lease was just taken, or the walk
    // asks again).
    if (record != nullptr && record->rows != 0 && imageRow - record->firstRow < record->rows) {
        *row = chunk + static_cast<size_t>(imageRow - record->firstRow) * rowBytes;
        lease.data = chunk;
        lease.firstRow = record->firstRow;
        lease.rows = record->rows;
        lease.rowBytes = rowBytes;
        return kOk;
    }

    const uint32_t offsetInStrip = static_cast<uint32_t>(rowInStrip) * rowBytes;
    const uint32_t left = rowInStrip < rowsInStrip ? static_cast<uint32_t>(rowsInStrip) - rowInStrip : 0;
    uint32_t want = record == nullptr ? 0 : (left < record->capacity ? left : record->capacity);
    const uint32_t stripOffset = TagValueAt(&desc, kPosStripOffsets, strip);
    if (want >= 1 && want < record->capacity && rowsInStrip == desc.RowsPerStrip())
        want = FollowingStrips(desc, strip, stripOffset, want, record->capacity);
    const uint32_t offset = stripOffset + offsetInStrip;
    // No chunk, a last row, or a request that would pass the 32-bit offsets:
    // the row by itself.
    const uint32_t at = ctx.reader.baseOffset + offset;  // where the host seeks, as a row's own read would
    if (want < 2 || uint64_t{at} + uint64_t{want} * rowBytes > 0x100000000ull) {
        if (record != nullptr) record->rows = 0;
        lease.rows = 0;
        return ReadStored(ctx, strip, offsetInStrip, rowBytes, destination);
    }

    uint16_t got = 0;
    (void)ReadAt(ctx.reader, offset, static_cast<uint16_t>(want * rowBytes), chunk, &got);
    const uint16_t whole = static_cast<uint16_t>(got / rowBytes);
    record->rows = whole;
    record->firstRow = imageRow;
    lease.rows = 0;
    if (whole == 0) {
        // Not even this row came whole: what came, then zeros.
        std::memcpy(destination, chunk, got);
        FinishBytes(ctx, destination, got, rowBytes);
        return kOk;
    }
    if (FillOrderTwo(desc)) ReverseBits(chunk, static_cast<uint32_t>(whole) * rowBytes);
    *row = chunk;
    lease.data = chunk;
    lease.firstRow = imageRow;
    lease.rows = whole;
    lease.rowBytes = rowBytes;
    return kOk;
}

// A restored position reads its rows again, from the file the host gives now.
void Restored(ImageDesc &desc) {
    if (desc.decoderState == nullptr) return;
    auto *record = static_cast<ChunkRecord *>(GlobalLock(desc.decoderState));
    if (record == nullptr) return;
    record->rows = 0;
    GlobalUnlock(desc.decoderState);
}

}  // namespace

const Decoder kUncompressedDecoder = {
    .kind = DecoderKind::kStoredRows,
    .name = "uncompressed",
    .checkLimits = nullptr,
    .open = nullptr,
    .readStored = ReadStored,
    .storedRow = StoredRow,
    .decodeStrip = nullptr,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = Restored,
    .release = nullptr,
    .openRows = OpenChunk,
    .decodeRowInto = nullptr,
};

}  // namespace pxtiff
