#include "decode/ccitt_strip.h"

#include <algorithm>
#include <cstring>

#include "decode/ccitt.h"
#include "decode/ccitt_1d.h"
#include "decode/ccitt_2d.h"
#include "platform/win32_memory.h"
#include "tiff/status.h"

namespace pxtiff {

bool CcittFindEol(BitReader *reader) {
    uint32_t byte = reader->byte;
    uint16_t bit = reader->bit;
    // 0 bits seen since the last 1 (kept small: only "at least 11" matters).
    uint32_t zeros = 0;
    while (byte < reader->size) {
        const uint8_t v = reader->data[byte];
        if (bit == 0 && v == 0) {
            zeros = std::min<uint32_t>(zeros + 8, 16);
            ++byte;
            continue;
        }
        for (; bit < 8; ++bit) {
            if (((v >> (7 - bit)) & 1u) == 0) {
                zeros = std::min<uint32_t>(zeros + 1, 16);
                continue;
            }
            if (zeros >= 11) {
                reader->byte = byte;
                reader->bit = bit;
                reader->Skip(1);
                return true;
            }
            zeros = 0;
        }
        bit = 0;
        ++byte;
    }
    return false;
}

namespace {

// The locks one row takes, released in reverse order whatever happens.
class RowLocks {
public:
    ~RowLocks() {
        for (int i = count_ - 1; i >= 0; --i) GlobalUnlock(handles_[i]);
    }
    void *Lock(HGLOBAL h) {
        if (!h) return nullptr;
        void *p = GlobalLock(h);
        if (p) handles_[count_++] = h;
        return p;
    }

private:
    HGLOBAL handles_[6] = {};
    int count_ = 0;
};

}  // namespace

int16_t CcittDecodeRow(StreamBlock *sb, ImageDesc *desc) {
    SaveArea &save = sb->save;
    const uint16_t width = desc->ImageWidth();
    const uint16_t rowBytes = desc->rowBytes;
    RowLocks locks;

    auto *row = static_cast<uint8_t *>(locks.Lock(desc->stripBuf));
    if (!row) return kNoMemory;
    std::memset(row, 0, std::min<uint32_t>(rowBytes, desc->stripBufBytes));
    // The decoders write width bits, and the two-dimensional one up to four
    // pixels more before it refuses a row; the reference row is read for width
    // bits. An image whose row buffers are too small for that gets white rows.
    const uint32_t widthBytes = (uint32_t{width} + 7) / 8;
    if (widthBytes > rowBytes || (uint32_t{width} + 4 + 7) / 8 > desc->stripBufBytes) return kBadImageWidth;

    // The strip's data is used up: the row stays white.
    const uint32_t stripBytes = std::min(desc->rawStripBytes, desc->rawStripSize);
    if (save.stripPos >= stripBytes) return kOk;
    // A bit position from a damaged save area: nothing to decode from.
    if (save.bitPos > 7) return kNoCcittCode;

    const auto *raw = static_cast<const uint8_t *>(locks.Lock(desc->rawStrip));
    if (!raw) return kNoMemory;
    const uint8_t *start = raw + save.stripPos;
    uint32_t available = stripBytes - save.stripPos;
    if (desc->bounceBuf && save.stripPos >= kCcittBounceStart) {
        // Data this far into a strip is decoded from a copy that starts a few
        // bytes before the row; the copy, and so the data the row may use,
        // ends with bounceBuf.
        auto *bounce = static_cast<uint8_t *>(locks.Lock(desc->bounceBuf));
        if (!bounce) return kNoMemory;
        const uint32_t copied = std::min<uint32_t>(available, kCcittBounceBytes - kCcittBounceBack) + kCcittBounceBack;
        std::memcpy(bounce, raw + save.stripPos - kCcittBounceBack, copied);
        start = bounce + kCcittBounceBack;
        available = copied - kCcittBounceBack;
    }

    const CcittCodes codes = {desc->whiteLengths, desc->blackLengths,
                              static_cast<const uint8_t *>(locks.Lock(desc->whiteLookup)),
                              static_cast<const uint8_t *>(locks.Lock(desc->blackLookup))};
    if (!codes.whiteLookup || !codes.blackLookup || !codes.whiteLengths || !codes.blackLengths) return kNoMemory;

    BitReader reader(start, available, 0, save.bitPos);
    int16_t status = kOk;
    bool twoD = false;
    const uint16_t compression = desc->Compression();
    if (compression == 4) {
        twoD = true;
    } else if (compression == 3) {
        // T.4 puts an EOL before every row and lets fill bits precede it, so a
        // row starts after the next EOL, whatever lies before it (including the
        // rest of a row that failed).
        if (!CcittFindEol(&reader)) status = kFileAccess;
        const TagRecord &t4 = desc->Rec(kPosT4Options);
        if (t4.present && (t4.LongValue() & 1u)) {
            // The tag bit after the EOL: 1 for a one-dimensional row, 0 for a two-dimensional one.
            twoD = reader.PeekBit() == 0;
            reader.Skip(1);
        }
    }

    if (uint64_t{save.stripPos} + reader.byte < stripBytes) {
        if (twoD) {
            const auto *ref = static_cast<const uint8_t *>(locks.Lock(desc->refRow));
            if (!ref) return kNoMemory;
            status = static_cast<int16_t>(CcittDecodeRow2D(sb, codes, &reader, row, width, ref));
        } else {
            status = static_cast<int16_t>(CcittDecodeRow1D(codes, &reader, row, width));
        }
    }
    // Modified Huffman rows begin on a byte boundary.
    if (compression == 2 && status == kOk) reader.AlignToByte();

    save.stripPos += reader.byte;
    save.bitPos = reader.bit;
    return status;
}

}  // namespace pxtiff
