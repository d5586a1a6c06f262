// Strip and row buffers of an image, and the row fetch.
//
// Uncompressed rows go from the file straight into the caller's buffer. A
// compressed strip is read whole into rawStrip; LZW and PackBits strips are
// then decoded whole into stripBuf, fax strips one row per call. Every buffer
// starts out as zeros, so a row never carries memory the filter did not write
// (a strip a decoder did not fill). What the file cannot supply (a row or a
// strip cut short by the end of the file) comes out as zeros, never as the
// bytes of another row, and is counted in the StreamBlock's rowsUnread.
#include "decode/strip_buffers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decode/ccitt.h"
#include "decode/lzw.h"
#include "decode/packbits.h"
#include "decode/predictor.h"
#include "interface/host_services.h"
#include "tiff/check_image_desc.h"
#include "tiff/file_access.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionPackBits = 32773;
constexpr uint32_t kBounceBytes = 4096;
constexpr uint32_t kStripSlack = 128;  // stripBuf and refRow
constexpr uint32_t kRawSlack = 16;     // rawStrip: LZW's odd byte, the fax read-ahead
constexpr uint32_t kPredSlack = 12;    // auxBuf and predBuf: the predictor's unrolled loops
constexpr uint64_t kSingleReadMax = 65535;  // the largest request FileRead can make

bool IsFax(uint16_t compression) { return compression == 2 || compression == 3 || compression == 4; }

bool HasDecoder(uint16_t compression) {
    return compression == kCompressionNone || IsFax(compression) || compression == kCompressionLzw ||
           compression == kCompressionPackBits;
}

// A moveable block of `bytes` bytes filled with zeros. False (and no block)
// when it is too large, cannot be allocated, or cannot be locked for the fill.
bool AllocZeroed(uint64_t bytes, HGLOBAL *handle) {
    *handle = nullptr;
    if (bytes > kMaxBufferBytes) return false;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    if (h == nullptr) return false;
    void *p = GlobalLock(h);
    if (p == nullptr) {
        GlobalFree(h);
        return false;
    }
    if (bytes > 0) std::memset(p, 0, static_cast<size_t>(bytes));
    GlobalUnlock(h);
    *handle = h;
    return true;
}

void FreeHandle(HGLOBAL *handle) {
    if (*handle != nullptr) {
        GlobalFree(*handle);
        *handle = nullptr;
    }
}

// The length of the host's file, leaving its position where it was; 0xFFFFFFFF
// when it cannot be told.
uint32_t MeasureFile(StreamBlock *sb) {
    HostFile *file = CurrentHostFile(sb);
    if (file == nullptr) return 0xFFFFFFFFu;
    uint32_t position = FileTell(file);
    if (FileSeek(file, 0, 2) != 0) return 0xFFFFFFFFu;
    uint32_t length = FileTell(file);
    if (position != 0xFFFFFFFFu) FileSeek(file, position, 0);
    return length;
}

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) r |= 0x80u >> bit;
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// Copies up to byteCount bytes of the block behind `source` (sourceBytes long
// from `source`) into the destination and zeros what the block cannot give.
void CopyBounded(uint8_t *destination, uint16_t byteCount, const uint8_t *source, uint64_t sourceBytes) {
    uint64_t n = std::min<uint64_t>(byteCount, sourceBytes);
    if (n > 0) std::memcpy(destination, source, static_cast<size_t>(n));
    if (n < byteCount) std::memset(destination + n, 0, static_cast<size_t>(byteCount - n));
}

// One more row the file could not supply (it is delivered as zeros).
void CountRowUnread(StreamBlock *sb) {
    if (sb->rowsUnread != 0xFFFFFFFFu) ++sb->rowsUnread;
}

// Reads the strip into rawStrip (at most what rawStrip holds for strip data)
// and undoes FillOrder 2. Sets rawStripBytes, to the bytes the file gave,
// only once the read succeeded, so the strip held keeps its own count after a
// failed read. A strip that the end of the file cuts short is read as far as
// the file goes (stripCutShort); one of which the file gives nothing fails.
uint16_t LoadStrip(StreamBlock *sb, ImageDesc *desc, uint16_t strip, uint32_t n) {
    uint32_t offset = TagValueAt(desc, kPosStripOffsets, strip);
    uint32_t capacity = desc->rawStripSize >= kRawSlack ? desc->rawStripSize - kRawSlack : 0;
    uint32_t bytes = std::min(n, capacity);

    uint8_t *raw = static_cast<uint8_t *>(GlobalLock(desc->rawStrip));
    if (raw == nullptr) return static_cast<uint16_t>(kNoMemory);
    int16_t status = 0;
    uint32_t got = 0;
    if (bytes == 0) {
        // Nothing to ask the host for.
    } else if (bytes <= kSingleReadMax) {
        uint16_t one = 0;
        status = ReadAt(sb, offset, static_cast<uint16_t>(bytes), raw, &one);
        got = one;
    } else {
        // Pieces of 4096 bytes through bounceBuf; a piece the file ends in
        // is the last one asked for.
        uint8_t *bounce = desc->bounceBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->bounceBuf)) : nullptr;
        if (bounce == nullptr) {
            GlobalUnlock(desc->rawStrip);
            return static_cast<uint16_t>(kNoMemory);
        }
        while (got < bytes) {
            const uint16_t piece = static_cast<uint16_t>(std::min(kBounceBytes, bytes - got));
            uint16_t one = 0;
            const int16_t st = ReadAt(sb, offset + got, piece, bounce, &one);
            if (st != 0) {
                if (got == 0) status = st;
                break;
            }
            std::memcpy(raw + got, bounce, one);
            got += one;
            if (one < piece) break;
        }
        GlobalUnlock(desc->bounceBuf);
    }
    if (status != 0) {
        GlobalUnlock(desc->rawStrip);
        return static_cast<uint16_t>(status);
    }
    desc->rawStripBytes = got;
    desc->stripCutShort = got < n ? 1 : 0;
    const TagRecord &fill = desc->Rec(kPosFillOrder);
    if (fill.present && fill.ShortValue() == 2) ReverseBits(raw, got);
    GlobalUnlock(desc->rawStrip);
    return 0;
}

// Zeros bytes [from, to) of stripBuf (bounded by its size).
void ZeroStripTail(ImageDesc *desc, uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, desc->stripBufBytes);
    if (from >= to) return;
    uint8_t *strips = static_cast<uint8_t *>(GlobalLock(desc->stripBuf));
    if (strips == nullptr) return;
    std::memset(strips + from, 0, static_cast<size_t>(to - from));
    GlobalUnlock(desc->stripBuf);
}

// Rows of a strip: RowsPerStrip, but the last strip holds only what is left of
// the image, and never more than RowsPerStrip (StripOffsets may have fewer
// values than the image needs), so no decoder writes past stripBuf.
uint16_t StripRows(const ImageDesc *desc, uint16_t strip) {
    uint32_t rps = desc->RowsPerStrip();
    if (desc->stripCount == 0 || strip != desc->stripCount - 1u) return static_cast<uint16_t>(rps);
    uint32_t start = static_cast<uint32_t>(strip) * rps;
    uint32_t length = desc->ImageLength();
    if (start >= length) return 0;
    return static_cast<uint16_t>(std::min(rps, length - start));
}

}  // namespace

uint16_t ReverseBits(uint8_t *buffer, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) buffer[i] = kReversedBytes[buffer[i]];
    return 0;
}

uint16_t PrepareStripBuffers(StreamBlock *sb, ImageDesc *desc) {
    const uint16_t compression = desc->Compression();
    const uint64_t rowBytes = desc->rowBytes;
    const uint64_t rowsPerStrip = desc->RowsPerStrip();
    desc->stripBufBytes = 0;
    desc->rawStripSize = 0;

    // The LZW state holds two bytes per byte of a strip: a strip too large for
    // it is refused before any buffer is made (and filled) for nothing.
    if (compression == kCompressionLzw &&
        LzwStateBytes(static_cast<uint32_t>(rowsPerStrip * rowBytes)) > kMaxBufferBytes)
        return static_cast<uint16_t>(kNoMemory);
    if (!AllocZeroed(rowBytes, &desc->rowBuf)) return static_cast<uint16_t>(kNoMemory);
    if (compression == kCompressionNone) return 0;

    uint64_t stripBytes = IsFax(compression) ? rowBytes + kStripSlack : rowsPerStrip * rowBytes + kStripSlack;
    if (!AllocZeroed(stripBytes, &desc->stripBuf)) {
        FreeHandle(&desc->rowBuf);
        return static_cast<uint16_t>(kNoMemory);
    }
    desc->stripBufBytes = static_cast<uint32_t>(stripBytes);
    if (desc->TwoDimensional() && !AllocZeroed(rowBytes + kStripSlack, &desc->refRow)) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return static_cast<uint16_t>(kNoMemory);
    }

    uint32_t largest = 0;
    int16_t status = TagMaxValue(desc, kPosStripByteCounts, &largest);
    if (status != 0) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return static_cast<uint16_t>(status);
    }
    // No strip can hold more bytes than the file has, so a damaged byte count
    // does not make a huge rawStrip; reads are bounded by the same capacity.
    uint64_t capacity = std::min<uint64_t>(largest, MeasureFile(sb));
    uint64_t rawBytes = capacity + kRawSlack;
    if (!AllocZeroed(rawBytes, &desc->rawStrip)) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return static_cast<uint16_t>(kNoMemory);
    }
    desc->rawStripSize = static_cast<uint32_t>(rawBytes);
    desc->rawStripBytes = 0;
    if (static_cast<uint64_t>(largest) + kRawSlack >= 65536) {
        if (!AllocZeroed(kBounceBytes, &desc->bounceBuf)) {
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return static_cast<uint16_t>(kNoMemory);
        }
    } else {
        desc->bounceBuf = nullptr;
    }
    desc->curStrip = -1;

    if (desc->Predictor() == 2) {
        uint16_t samples = static_cast<uint16_t>(static_cast<uint32_t>(desc->ImageWidth()) * desc->SamplesPerPixel());
        if (!AllocZeroed(static_cast<uint64_t>(samples) + kPredSlack, &desc->auxBuf)) {
            FreeHandle(&desc->rawStrip);
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return static_cast<uint16_t>(kNoMemory);
        }
        if (!AllocZeroed(rowBytes + kPredSlack, &desc->predBuf)) {
            FreeHandle(&desc->auxBuf);
            FreeHandle(&desc->rawStrip);
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return static_cast<uint16_t>(kNoMemory);
        }
    }

    // Decoder state; other Compression values need none (FetchRow refuses them).
    uint16_t decoderStatus = 0;
    if (compression == kCompressionLzw) {
        decoderStatus = LzwOpen(desc, static_cast<uint32_t>(rowsPerStrip * rowBytes));
    } else if (IsFax(compression)) {
        decoderStatus = CcittOpen(sb, desc);
    }
    if (decoderStatus != 0) {
        FreeHandle(&desc->predBuf);
        FreeHandle(&desc->auxBuf);
        FreeHandle(&desc->rawStrip);
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return decoderStatus;
    }
    return 0;
}

uint16_t FetchRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination) {
    const uint16_t compression = desc->Compression();
    const bool fax = IsFax(compression);
    const uint16_t rowsPerStrip = desc->RowsPerStrip();
    const uint16_t rowBytes = desc->rowBytes;
    // A restored position: the saved fax position and reference row stand for
    // this one fetch (see PxStreamSeek).
    const bool resume = desc->resumePending != 0;

    if (rowsPerStrip == 0) {  // only a description that failed its checks
        desc->resumePending = 0;
        return static_cast<uint16_t>(kCannotConvert);
    }
    const uint16_t strip = static_cast<uint16_t>(row / rowsPerStrip);
    const uint16_t rowInStrip = static_cast<uint16_t>(row % rowsPerStrip);

    // A row whose strip is missing from a table it needs (StripOffsets, and
    // for compressed strips StripByteCounts, with fewer values than the image
    // needs) has no data: it is delivered blank, and nothing is read past
    // either table. Uncompressed rows are read from StripOffsets alone.
    if (strip >= desc->stripCount || strip >= desc->Rec(kPosStripOffsets).count ||
        (compression != kCompressionNone && strip >= desc->Rec(kPosStripByteCounts).count)) {
        desc->resumePending = 0;
        if (!HasDecoder(compression)) return static_cast<uint16_t>(kCannotConvert);
        std::memset(destination, 0, compression == kCompressionNone ? rowBytes : byteCount);
        return 0;
    }

    if (compression == kCompressionNone) {
        desc->resumePending = 0;
        uint32_t offset = TagValueAt(desc, kPosStripOffsets, strip) + static_cast<uint32_t>(rowInStrip) * rowBytes;
        uint16_t got = 0;
        ReadAt(sb, offset, rowBytes, destination, &got);
        if (got < rowBytes) {
            // The file ends before the row does (or cannot be read there):
            // what it did not give is zeros, never the bytes of another row.
            std::memset(destination + got, 0, rowBytes - got);
            CountRowUnread(sb);
        }
        // FillOrder 2 stores every byte with its bits in reverse order, at
        // every depth, uncompressed or not.
        const TagRecord &fill = desc->Rec(kPosFillOrder);
        if (fill.present && fill.ShortValue() == 2) ReverseBits(destination, rowBytes);
        return 0;
    }

    if (desc->stripBuf == nullptr || desc->rawStrip == nullptr) {
        desc->resumePending = 0;
        return static_cast<uint16_t>(kNoMemory);
    }

    // curStrip is a 16-bit strip number kept signed for its -1 (none, which
    // is 65535 here and never a strip: strips are numbered below stripCount).
    if (strip != static_cast<uint16_t>(desc->curStrip)) {
        const uint32_t n = TagValueAt(desc, kPosStripByteCounts, strip);
        uint16_t status = LoadStrip(sb, desc, strip, n);
        // A failed read leaves the strip held, the fax position and the
        // pending resume as they were, so the next call tries again.
        if (status != 0) return status;
        uint16_t rows = StripRows(desc, strip);
        uint16_t decoderStatus = 0;
        // The decoders are given the bytes the file gave for the strip. Of a
        // strip cut short by the end of the file, the rows its data does not
        // reach are zeros.
        const uint32_t stripBytes = desc->rawStripBytes;
        desc->stripRowsWhole = rows;
        if (compression == kCompressionLzw) {
            const uint32_t size = static_cast<uint32_t>(rows) * rowBytes;
            uint32_t produced = 0;
            decoderStatus = LzwDecodeStrip(desc, stripBytes, size, desc->stripBuf, &produced);
            if (desc->stripCutShort) {
                ZeroStripTail(desc, produced, size);
                desc->stripRowsWhole = static_cast<uint16_t>(std::min<uint32_t>(rows, produced / rowBytes));
            }
        } else if (compression == kCompressionPackBits) {
            uint16_t whole = 0;
            decoderStatus = PackBitsDecodeStrip(desc->rawStrip, desc->stripBuf, rowBytes, rows, stripBytes, &whole);
            if (desc->stripCutShort) desc->stripRowsWhole = whole;
        } else if (fax) {
            // A strip starts at its first byte, unless a restored position
            // inside this very strip (a row other than its first) is pending.
            if (!(resume && rowInStrip != 0)) {
                sb->save.stripPos = 0;
                sb->save.bitPos = 0;
            }
            CcittStartStrip(desc, rows);
        } else {
            desc->resumePending = 0;
            return static_cast<uint16_t>(kCannotConvert);
        }
        desc->curStrip = static_cast<int16_t>(strip);
        if (decoderStatus != 0) {
            desc->resumePending = 0;
            return decoderStatus;
        }
    } else if (fax && resume && rowInStrip == 0) {
        // A position saved before the first row of a strip belongs to the
        // strip before it: this strip starts at its first byte, as it did then.
        sb->save.stripPos = 0;
        sb->save.bitPos = 0;
    }
    desc->resumePending = 0;

    if (desc->TwoDimensional()) {
        // The reference row of a strip's first row is blank; of every other
        // row, the row decoded before it (the start of stripBuf).
        uint8_t *strips = static_cast<uint8_t *>(GlobalLock(desc->stripBuf));
        if (strips == nullptr) return static_cast<uint16_t>(kNoMemory);
        uint8_t *ref = desc->refRow != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->refRow)) : nullptr;
        if (ref == nullptr) {
            GlobalUnlock(desc->stripBuf);
            return static_cast<uint16_t>(kNoMemory);
        }
        if (rowInStrip == 0)
            std::memset(ref, 0, rowBytes);
        else
            std::memcpy(ref, strips, rowBytes);
        GlobalUnlock(desc->refRow);
        GlobalUnlock(desc->stripBuf);
    }

    uint64_t rowOffset = 0;
    if (fax) {
        sb->save.bitPos &= 7;  // a position from outside names a bit of a byte
        const bool usedUp = sb->save.stripPos >= desc->rawStripBytes;
        // A damaged row is delivered as far as it was decoded. Of a strip cut
        // short, a row past its data, or one that fails, is one the file
        // could not supply whole.
        const int16_t rowStatus = CcittDecodeRow(sb, desc);
        if (desc->stripCutShort && (usedUp || rowStatus != 0)) CountRowUnread(sb);
    } else {
        rowOffset = static_cast<uint64_t>(rowInStrip) * rowBytes;
        if (desc->stripCutShort && rowInStrip >= desc->stripRowsWhole) CountRowUnread(sb);
    }

    uint8_t *strips = static_cast<uint8_t *>(GlobalLock(desc->stripBuf));
    if (strips == nullptr) return static_cast<uint16_t>(kNoMemory);
    const uint8_t *rowData = strips + rowOffset;
    const uint64_t rowAvailable = desc->stripBufBytes > rowOffset ? desc->stripBufBytes - rowOffset : 0;
    uint16_t result = 0;
    if (desc->Predictor() == 2) {
        uint8_t *aux = desc->auxBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->auxBuf)) : nullptr;
        uint8_t *pred = desc->predBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->predBuf)) : nullptr;
        if (aux == nullptr || pred == nullptr) {
            result = static_cast<uint16_t>(kNoMemory);
        } else {
            result = UndoPredictor(desc->BitsPerSample(), desc->SamplesPerPixel(), desc->ImageWidth(), rowData, aux,
                                   pred);
            if (result == 0) CopyBounded(destination, byteCount, pred, static_cast<uint64_t>(rowBytes) + kPredSlack);
        }
        if (pred != nullptr) GlobalUnlock(desc->predBuf);
        if (aux != nullptr) GlobalUnlock(desc->auxBuf);
    } else {
        CopyBounded(destination, byteCount, rowData, rowAvailable);
    }
    GlobalUnlock(desc->stripBuf);
    return result;
}

}  // namespace pxtiff
