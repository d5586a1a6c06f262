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
        if (!reader->Spend()) return false;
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

void CcittStartStrip(ImageDesc *desc, uint16_t rows) {
    auto *state = desc->decoderState ? static_cast<CcittState *>(GlobalLock(desc->decoderState)) : nullptr;
    if (!state) return;
    state->row = {};
    state->noEolValid = 0;
    // Sound data takes at most one code per bit and one search step per byte.
    // The budget leaves room for many times that, and for every row to be
    // decoded again several times over, so only data made to make each row
    // work through the rest of the strip again ever reaches it; its remaining
    // rows then fail (34) at once instead of costing rows x strip.
    const uint64_t bytes = std::min(desc->rawStripBytes, desc->rawStripSize);
    state->budget = 64 * (bytes + 16) + 4 * uint64_t{rows} * (uint64_t{desc->ImageWidth()} + 16) + 65536;
    state->budgetWhole = state->budget;
    GlobalUnlock(desc->decoderState);
}

void CcittForgetRows(ImageDesc *desc) {
    auto *state = desc->decoderState ? static_cast<CcittState *>(GlobalLock(desc->decoderState)) : nullptr;
    if (!state) return;
    state->row = {};
    state->noEolValid = 0;
    // A restored position walks the strip again from there: the budget is
    // the strip's whole budget again, so that a sound strip resumes exactly
    // however often a host comes back to it. Each pass stays bounded.
    state->budget = state->budgetWhole;
    GlobalUnlock(desc->decoderState);
}

Status CcittDecodeRow(SaveArea &save, ImageDesc *desc) {
    const uint16_t width = desc->ImageWidth();
    const uint16_t rowBytes = desc->rowBytes;
    RowLocks locks;

    auto *row = static_cast<uint8_t *>(locks.Lock(desc->stripBuf));
    if (!row) return kNoMemory;
    auto *state = static_cast<CcittState *>(locks.Lock(desc->decoderState));
    if (!state) return kNoMemory;

    // A row is a function of the strip, the position it starts at and, when it
    // is two-dimensional, its reference row. When the latest row left the
    // position where it began (a failed row of Compression 2 or 4, or T.4 data
    // with no EOL left), this row starts there again: if its reference is the
    // same too, it comes out as the latest one did, which stripBuf still holds.
    // A two-dimensional latest row counts only when it equalled its own
    // reference, so that the reference now (a copy of it) is the same again.
    const CcittState::RowMemo &memo = state->row;
    if (memo.valid && memo.strip == desc->curStrip && memo.pos == save.stripPos && memo.bit == save.bitPos &&
        rowBytes <= desc->stripBufBytes) {
        bool same = !memo.twoD;
        if (memo.twoD) {
            const auto *ref = static_cast<const uint8_t *>(locks.Lock(desc->refRow));
            same = ref != nullptr && std::memcmp(ref, row, rowBytes) == 0;
        }
        if (same) return static_cast<Status>(memo.status);
    }
    state->row.valid = 0;
    const uint32_t startPos = save.stripPos;
    const uint16_t startBit = save.bitPos;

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
    const bool bounced = desc->bounceBuf && save.stripPos >= kCcittBounceStart;
    if (bounced) {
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

    const CcittCodes codes = {kCcittWhiteLengths.data(), kCcittBlackLengths.data(), state->whiteLookup,
                              state->blackLookup};

    BitReader reader(start, available, 0, save.bitPos);
    reader.budget = &state->budget;
    Status status = kOk;
    bool twoD = false;
    const uint16_t compression = desc->Compression();
    if (compression == 4) {
        twoD = true;
    } else if (compression == 3) {
        // T.4 puts an EOL before every row and lets fill bits precede it, so a
        // row starts after the next EOL, whatever lies before it (including the
        // rest of a row that failed). In place the data runs to the strip's
        // end, so once a search found no EOL from some bit, none lies further on.
        const uint64_t here = uint64_t{save.stripPos} * 8 + save.bitPos;
        const bool knownNone = !bounced && state->noEolValid && state->noEolStrip == desc->curStrip &&
                               here >= state->noEolFrom;
        if (knownNone || !CcittFindEol(&reader)) {
            status = kFileAccess;
            if (!bounced && !knownNone && state->budget != 0) {
                state->noEolValid = 1;
                state->noEolStrip = desc->curStrip;
                state->noEolFrom = here;
            }
        }
        const TagRecord &t4 = desc->Rec(kPosT4Options);
        if (t4.present && (t4.LongValue() & 1u)) {
            // The tag bit after the EOL: 1 for a one-dimensional row, 0 for a two-dimensional one.
            twoD = reader.PeekBit() == 0;
            reader.Skip(1);
        }
    }

    const uint8_t *ref = nullptr;
    if (uint64_t{save.stripPos} + reader.byte < stripBytes) {
        if (twoD) {
            ref = static_cast<const uint8_t *>(locks.Lock(desc->refRow));
            if (!ref) return kNoMemory;
            status = CcittDecodeRow2D(save, codes, &reader, row, width, ref);
        } else {
            status = CcittDecodeRow1D(codes, &reader, row, width);
        }
    }
    // Modified Huffman rows begin on a byte boundary.
    if (compression == 2 && status == kOk) reader.AlignToByte();

    save.stripPos += reader.byte;
    save.bitPos = reader.bit;
    if (save.stripPos == startPos && save.bitPos == startBit && !save.blankRest &&
        (ref == nullptr || std::memcmp(row, ref, rowBytes) == 0)) {
        state->row = {1, static_cast<uint16_t>(ref != nullptr), desc->curStrip, status, startPos, startBit};
    }
    return status;
}

}  // namespace pxtiff
