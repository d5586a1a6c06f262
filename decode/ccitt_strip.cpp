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
        if (!h || count_ == 8) return nullptr;
        void *p = GlobalLock(h);
        if (p) handles_[count_++] = h;
        return p;
    }

private:
    HGLOBAL handles_[8] = {};
    int count_ = 0;
};

}  // namespace

void CcittStartStrip(ImageDesc *desc, uint16_t rows) {
    auto *state = desc->decoderState ? static_cast<CcittState *>(GlobalLock(desc->decoderState)) : nullptr;
    if (!state) return;
    state->row = {};
    state->noEolValid = 0;
    state->changesValid = 0;  // the reference of a strip's first row is blank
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
    state->changesValid = 0;  // stripBuf holds the restored reference row
    // A restored position walks the strip again from there: the budget is
    // the strip's whole budget again, so that a sound strip resumes exactly
    // however often a host comes back to it. Each pass stays bounded.
    state->budget = state->budgetWhole;
    GlobalUnlock(desc->decoderState);
}

Status CcittDecodeRow(SaveArea &save, ImageDesc *desc, bool stripStart) {
    const uint16_t width = desc->ImageWidth();
    const uint16_t rowBytes = desc->rowBytes;
    RowLocks locks;

    // Every block the row needs is locked before anything changes, so that a
    // row whose lock fails (1001) leaves the row, its reference and the
    // position as they were, and is decoded exactly when it is tried again.
    auto *row = static_cast<uint8_t *>(locks.Lock(desc->stripBuf));
    if (!row) return kNoMemory;
    auto *state = static_cast<CcittState *>(locks.Lock(desc->decoderState));
    if (!state) return kNoMemory;
    const bool twoDImage = desc->TwoDimensional();
    // Two-dimensional images have their change lists (CcittOpen).
    const bool listed = state->changeCapacity >= CcittChangeCapacity(width);
    if (twoDImage && !listed) return kNoMemory;
    uint8_t *refBits = nullptr;
    if (twoDImage) {
        refBits = static_cast<uint8_t *>(locks.Lock(desc->refRow));
        if (!refBits) return kNoMemory;
    }
    // The decoders write width bits, and the two-dimensional one up to four
    // pixels more before it refuses a row; the reference row is read for width
    // bits. An image whose row buffers are too small for that gets white rows.
    const uint32_t widthBytes = (uint32_t{width} + 7) / 8;
    const bool fits = widthBytes <= rowBytes && (uint32_t{width} + 4 + 7) / 8 <= desc->stripBufBytes;
    const uint32_t stripBytes = std::min(desc->rawStripBytes, desc->rawStripSize);
    // The row is decoded from the data when there is data left (else it stays
    // white) and the bit position is sound (not one from a damaged save area).
    const bool decode = fits && save.stripPos < stripBytes && save.bitPos <= 7;
    const uint8_t *raw = nullptr;
    uint8_t *bounce = nullptr;
    const bool bounced = decode && desc->bounceBuf && save.stripPos >= kCcittBounceStart;
    if (decode) {
        raw = static_cast<const uint8_t *>(locks.Lock(desc->rawStrip));
        if (!raw) return kNoMemory;
        if (bounced) {
            bounce = static_cast<uint8_t *>(locks.Lock(desc->bounceBuf));
            if (!bounce) return kNoMemory;
        }
    }

    // The reference row of two-dimensional rows: blank for a strip's first
    // row, otherwise the row decoded before (the start of stripBuf), kept in
    // refRow while the row is decoded.
    if (twoDImage) {
        if (stripStart)
            std::memset(refBits, 0, rowBytes);
        else
            std::memcpy(refBits, row, rowBytes);
    }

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
        const bool same = !memo.twoD || (refBits != nullptr && std::memcmp(refBits, row, rowBytes) == 0);
        if (same) return static_cast<Status>(memo.status);
    }
    state->row.valid = 0;
    const uint32_t startPos = save.stripPos;
    const uint16_t startBit = save.bitPos;

    // The reference's change list is the one the row before left when it was
    // decoded whole, one- or two-dimensionally, and stripBuf still holds it
    // (a failed row leaves no list, and whatever sets stripBuf from outside,
    // as a restore, leaves changesValid clear); a strip's first row has the
    // blank list; otherwise the list is made from refRow when a row needs it.
    const bool refListed = listed && state->changesValid && !stripStart;
    state->changesValid = 0;

    std::memset(row, 0, std::min<uint32_t>(rowBytes, desc->stripBufBytes));
    if (!fits) return kBadImageWidth;
    if (save.stripPos >= stripBytes) return kOk;
    if (save.bitPos > 7) return kNoCcittCode;

    const uint8_t *start = raw + save.stripPos;
    uint32_t available = stripBytes - save.stripPos;
    if (bounced) {
        // Data this far into a strip is decoded from a copy that starts a few
        // bytes before the row; the copy, and so the data the row may use,
        // ends with bounceBuf.
        const uint32_t copied = std::min<uint32_t>(available, kCcittBounceBytes - kCcittBounceBack) + kCcittBounceBack;
        std::memcpy(bounce, raw + save.stripPos - kCcittBounceBack, copied);
        start = bounce + kCcittBounceBack;
        available = copied - kCcittBounceBack;
    }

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
            ref = refBits;
            uint16_t *refList = state->ChangeList(state->changeCurrent);
            if (stripStart) {
                // The blank reference of a strip's first row has no changes.
                refList[0] = 0;
                for (uint32_t i = 1; i <= kCcittChangeEnds; ++i) refList[i] = width;
                state->changeCount = 0;
            } else if (!refListed) {
                state->changeCount = CcittListChanges(ref, width, refList);
            }
            uint16_t *rowList = state->ChangeList(state->changeCurrent ^ 1u);
            status = CcittDecodeRow2D(save, &reader, row, width, refList, rowList, &state->changeCount);
            if (status == kOk && !save.blankRest) {
                state->changeCurrent ^= 1u;
                state->changesValid = 1;
            }
        } else if (listed) {
            // A one-dimensional row of a T.4 two-dimensional image lists its
            // changes too, for the row after it.
            status = CcittDecodeRow1D(&reader, row, width, state->ChangeList(state->changeCurrent ^ 1u),
                                      &state->changeCount);
            if (status == kOk) {
                state->changeCurrent ^= 1u;
                state->changesValid = 1;
            }
        } else {
            status = CcittDecodeRow1D(&reader, row, width);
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
