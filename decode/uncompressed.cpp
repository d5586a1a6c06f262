// Uncompressed strips (Compression 1): rows lie in the file as they are
// shown, so each row is read straight into the caller's buffer, with no
// strip buffer and no copy; only FillOrder 2 is undone in place.
#include <cstring>

#include "decode/decoder.h"
#include "decode/strip_buffers.h"
#include "tiff/check_image_desc.h"

namespace pxtiff {
namespace {

Status ReadStored(const DecodeContext &ctx, uint16_t strip, uint32_t offsetInStrip, uint16_t bytes,
                  uint8_t *destination) {
    const uint32_t offset = TagValueAt(&ctx.desc, kPosStripOffsets, strip) + offsetInStrip;
    uint16_t got = 0;
    (void)ReadAt(ctx.reader, offset, bytes, destination, &got);
    if (got < bytes) {
        // The file ends before the row does (or cannot be read there): what
        // it did not give is zeros, never the bytes of another row.
        std::memset(destination + got, 0, bytes - got);
        CountRowUnread(ctx.rowsUnread);
    }
    // FillOrder 2 stores every byte with its bits in reverse order, at every
    // depth, uncompressed or not.
    const TagRecord &fill = ctx.desc.Rec(kPosFillOrder);
    if (fill.present && fill.ShortValue() == 2) ReverseBits(destination, bytes);
    return kOk;
}

}  // namespace

const Decoder kUncompressedDecoder = {
    .kind = DecoderKind::kStoredRows,
    .name = "uncompressed",
    .checkLimits = nullptr,
    .open = nullptr,
    .readStored = ReadStored,
    .decodeStrip = nullptr,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = nullptr,
    .release = nullptr,
};

}  // namespace pxtiff
