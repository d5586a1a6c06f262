// The fax decoder (Compression 2 modified Huffman, 3 ITU-T T.4, 4 ITU-T T.6):
// rows decode one at a time in stored order, from the position kept in the
// save area, into the start of stripBuf, where the row decoded last stays as
// the next row's reference (and what PxStreamTell saves of it). The walk
// through a strip is ccitt_strip.cpp; the row codings are ccitt_1d.cpp and
// ccitt_2d.cpp; the record is CcittState (ccitt.h).
#include <cstring>

#include "decode/ccitt.h"
#include "decode/ccitt_1d.h"
#include "decode/ccitt_tables.h"
#include "decode/decoder.h"
#include "platform/win32_memory.h"

namespace pxtiff {

Status CcittOpen(ImageDesc *desc) {
    desc->decoderState = nullptr;
    // Rows coded against the row before them read it as a list of changes:
    // two lists follow the record.
    const uint32_t capacity = desc->TwoDimensional() ? CcittChangeCapacity(desc->ImageWidth()) : 0;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, sizeof(CcittState) + 2 * capacity * sizeof(uint16_t));
    if (!handle) return kNoMemory;
    auto *state = static_cast<CcittState *>(GlobalLock(handle));
    if (!state) {
        GlobalFree(handle);
        return kNoMemory;
    }
    std::memset(state, 0, sizeof *state);
    state->changeCapacity = capacity;
    GlobalUnlock(handle);
    desc->decoderState = handle;
    return kOk;
}

namespace {

Status Open(const DecodeContext &ctx) { return CcittOpen(&ctx.desc); }

void StartStrip(const DecodeContext &ctx, uint16_t rows) { CcittStartStrip(&ctx.desc, rows); }

Status DecodeRow(const DecodeContext &ctx, uint16_t rowInStrip) {
    ImageDesc &d = ctx.desc;
    ctx.save.bitPos &= 7;  // a position from outside names a bit of a byte
    const bool usedUp = ctx.save.stripPos >= d.rawStripBytes;
    // A damaged row is delivered as far as it was decoded: its status stays
    // here. Of a strip cut short, a row past its data, or one that fails, is
    // one the file could not supply whole. A row whose block could not be
    // locked was not decoded at all (nothing changed): the fetch fails, and
    // the row is tried again.
    const Status rowStatus = CcittDecodeRow(ctx.save, &d, rowInStrip == 0);
    if (rowStatus == kNoMemory) return kNoMemory;
    if (d.stripCutShort && (usedUp || rowStatus != kOk)) CountRowUnread(ctx.rowsUnread);
    return kOk;
}

void Restored(ImageDesc &desc) { CcittForgetRows(&desc); }

}  // namespace

// The record holds no block of its own: ReleaseImageDesc frees it whole.
const Decoder kCcittDecoder = {
    .kind = DecoderKind::kRowByRow,
    .name = "CCITT fax",
    .checkLimits = nullptr,
    .open = Open,
    .readStored = nullptr,
    .decodeStrip = nullptr,
    .startStrip = StartStrip,
    .decodeRow = DecodeRow,
    .restored = Restored,
    .release = nullptr,
};

}  // namespace pxtiff
