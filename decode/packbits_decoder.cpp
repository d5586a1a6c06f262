// The PackBits decoder (Compression 32773) behind the decoder interface, in
// two ways:
// - whole strips (decodeStrip): a strip read into rawStrip decodes row by
//   row into its decoded buffer through packbits.h; no state between strips.
//   For images whose rows go on to the predictor or the row conversion.
// - rows straight into the delivered row (openRows, decodeRowInto): the
//   strip's bytes are read in chunks of at most 16 KiB into the
//   decoder's record and each row is decoded from there into the row the
//   host is given, with no strip buffer and no copy. The record keeps where
//   the strip decoded last stands, so the next row goes on from there.
//
// Rows come out exactly as from the whole strip: the chunks only cut where
// the bytes are read, never how they decode (a run is decoded only once all
// its bytes are in the chunk; the few bytes left at a chunk's end move to
// its front before the next read).
#include <cstring>

#include "decode/decoder.h"
#include "decode/packbits.h"
#include "decode/strip_buffers.h"
#include "tiff/check_image_desc.h"

namespace pxtiff {
namespace {

// The rows the data does not reach come out as zeros from the decoder itself.
Status DecodeStrip(const DecodeContext &ctx, const StripJob &job, uint16_t *rowsWhole) {
    uint16_t whole = 0;
    const Status status = static_cast<Status>(
        PackBitsDecodeStrip(ctx.desc.rawStrip, job.output, job.rowBytes, job.rows, job.inputBytes, &whole));
    if (job.cutShort) *rowsWhole = whole;
    return status;
}

// ------------------------------------------------------------ straight rows

// A chunk stays in the first-level cache beside the row being written, as
// for uncompressed rows (a request could carry up to 65535 bytes). Reading on
// into the next strip where it follows with no gap, tried with chunks of 8 to
// 64 KiB, did no better on the bench set than a request per strip.
constexpr uint32_t kChunkMaxBytes = 16384;
constexpr uint16_t kNoStrip = 0xFFFF;

// The record in decoderState, followed by the chunk's bytes.
struct RowsRecord {
    uint32_t stripOffset;  // of the strip being decoded
    uint32_t stripBytes;   // its byte count
    uint32_t taken;        // bytes of it read so far
    uint32_t fileLength;   // the host file's (0xFFFFFFFF: not known)
    uint16_t strip;        // kNoStrip: none
    uint16_t nextRow;      // the row of it that decodes next
    uint16_t in, end;      // the chunk's bytes not decoded yet: [in, end)
    uint16_t capacity;     // the chunk's size
    uint8_t more;          // the strip has bytes not read yet
    uint8_t cutShort;      // the end of the file came before its byte count
    uint8_t ended;         // its data ran out: the rows after it are zeros
};
constexpr uint32_t kChunkDataAt = (sizeof(RowsRecord) + 15u) & ~15u;

bool FillOrderTwo(const ImageDesc &desc) {
    const TagRecord &fill = desc.Rec(kPosFillOrder);
    return fill.present && fill.ShortValue() == 2;
}

// The chunk holds the largest strip when it fits, else kChunkMaxBytes. Its
// bytes are written by a read before any of them is decoded.
Status OpenRows(const DecodeContext &ctx, uint32_t fileLength) {
    ImageDesc &desc = ctx.desc;
    desc.decoderState = nullptr;
    uint32_t largest = 0;
    const Status status = TagMaxValue(&desc, kPosStripByteCounts, &largest);
    if (status != kOk) return status;
    const uint32_t capacity = largest < kChunkMaxBytes ? (largest > 0 ? largest : 1) : kChunkMaxBytes;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, kChunkDataAt + capacity);
    if (handle == nullptr) return kNoMemory;
    auto *record = static_cast<RowsRecord *>(GlobalLock(handle));
    if (record == nullptr) {
        GlobalFree(handle);
        return kNoMemory;
    }
    *record = RowsRecord{};
    record->strip = kNoStrip;
    record->capacity = static_cast<uint16_t>(capacity);
    record->fileLength = fileLength;
    GlobalUnlock(handle);
    desc.decoderState = handle;
    return kOk;
}

// Moves the bytes not decoded yet to the chunk's front and reads as many more
// of the strip as fit. A read that gives less than asked (the end of the
// file) ends the strip's data there: it was cut short. The bytes read; when
// none came, *failed tells whether the file goes on where they were asked
// for (or cannot be measured: then it is taken as the end).
uint16_t Refill(const DecodeContext &ctx, RowsRecord &r, uint8_t *chunk, bool *failed = nullptr) {
    const uint16_t tail = static_cast<uint16_t>(r.end - r.in);
    if (tail != 0 && r.in != 0) std::memmove(chunk, chunk + r.in, tail);
    r.in = 0;
    r.end = tail;
    uint32_t want = r.capacity - tail;
    if (want > r.stripBytes - r.taken) want = r.stripBytes - r.taken;
    // A strip that would pass the 32-bit offsets ends where they do.
    const uint64_t at = uint64_t{ctx.reader.baseOffset} + r.stripOffset + r.taken;
    if (at + want > 0x100000000ull) want = at >= 0x100000000ull ? 0 : static_cast<uint32_t>(0x100000000ull - at);
    uint16_t got = 0;
    if (want != 0) (void)ReadAt(ctx.reader, r.stripOffset + r.taken, static_cast<uint16_t>(want), chunk + tail, &got);
    if (failed != nullptr)
        *failed = want != 0 && got == 0 && r.fileLength != 0xFFFFFFFFu && at < r.fileLength;
    if (got != 0 && FillOrderTwo(ctx.desc)) ReverseBits(chunk + tail, got);
    r.taken += got;
    r.end = static_cast<uint16_t>(tail + got);
    if (got < want || (want == 0 && r.taken < r.stripBytes)) {
        r.more = 0;
        r.cutShort = 1;
    } else if (r.taken == r.stripBytes) {
        r.more = 0;
    }
    return got;
}

// One row at destination (room: what may be written from there), counted as
// unread when `counted` and the end of the file cut it short. False when a
// read failed inside the file (the row is not finished).
bool DecodeOneRow(const DecodeContext &ctx, RowsRecord &r, uint8_t *chunk, uint8_t *destination, uint32_t room,
                  bool counted) {
    const uint16_t rowBytes = ctx.desc.rowBytes;
    uint8_t *out = destination;
    uint8_t *const rowEnd = destination + rowBytes;
    const uint8_t *const outLimit = destination + room;
    while (!r.ended) {
        const uint8_t *in = chunk + r.in;
        const uint16_t status = PackBitsDecodeRowPart(in, chunk + r.end, r.more != 0, out,
                                                      static_cast<uint32_t>(rowEnd - out), outLimit);
        r.in = static_cast<uint16_t>(in - chunk);
        if (status == 0) return true;
        if (status == 2) {
            bool failed = false;
            Refill(ctx, r, chunk, &failed);
            if (failed) return false;
            continue;
        }
        r.ended = 1;
    }
    // The strip's data ended before this row did: the rest of it is zeros.
    std::memset(out, 0, static_cast<size_t>(rowEnd - out));
    if (r.cutShort && counted) CountRowUnread(ctx.rowsUnread);
    return true;
}

Status DecodeRowInto(const DecodeContext &ctx, uint16_t strip, uint16_t rowInStrip, uint8_t *destination,
                     uint32_t destinationBytes) {
    ImageDesc &desc = ctx.desc;
    if (desc.decoderState == nullptr) return kNoMemory;
    uint8_t *base = static_cast<uint8_t *>(GlobalLock(desc.decoderState));
    if (base == nullptr) return kNoMemory;
    auto &r = *reinterpret_cast<RowsRecord *>(base);
    uint8_t *chunk = base + kChunkDataAt;
    if (r.strip != strip || rowInStrip < r.nextRow) {
        // The strip from its first byte.
        r.strip = strip;
        r.stripOffset = TagValueAt(&desc, kPosStripOffsets, strip);
        r.stripBytes = TagValueAt(&desc, kPosStripByteCounts, strip);
        r.taken = 0;
        r.in = r.end = 0;
        r.nextRow = 0;
        r.more = r.stripBytes != 0 ? 1 : 0;
        r.cutShort = 0;
        r.ended = 0;
        if (r.more && Refill(ctx, r, chunk) == 0) {
            // Nothing of the strip could be read: the fetch fails, and the
            // next one tries the strip again.
            r.strip = kNoStrip;
            GlobalUnlock(desc.decoderState);
            return kFileAccess;
        }
    }
    // Rows before the one asked for (a row asked for out of turn, or a strip
    // started again) are decoded into the destination too, each over the one
    // before; only the row asked for counts.
    for (; r.nextRow <= rowInStrip; ++r.nextRow) {
        if (!DecodeOneRow(ctx, r, chunk, destination, destinationBytes, r.nextRow == rowInStrip)) {
            // A read failed inside the file: the fetch fails, and the next
            // one starts the strip again.
            r.strip = kNoStrip;
            GlobalUnlock(desc.decoderState);
            return kFileAccess;
        }
    }
    GlobalUnlock(desc.decoderState);
    return kOk;
}

// A restored position reads its strip again, from the file the host gives now.
void Restored(ImageDesc &desc) {
    if (!desc.rowsDirect || desc.decoderState == nullptr) return;
    auto *record = static_cast<RowsRecord *>(GlobalLock(desc.decoderState));
    if (record == nullptr) return;
    record->strip = kNoStrip;
    GlobalUnlock(desc.decoderState);
}

}  // namespace

const Decoder kPackBitsDecoder = {
    .kind = DecoderKind::kWholeStrip,
    .name = "PackBits",
    .checkLimits = nullptr,
    .open = nullptr,
    .readStored = nullptr,
    .storedRow = nullptr,
    .decodeStrip = DecodeStrip,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = Restored,
    .release = nullptr,
    .openRows = OpenRows,
    .decodeRowInto = DecodeRowInto,
};

}  // namespace pxtiff
