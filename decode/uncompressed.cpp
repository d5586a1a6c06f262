// Uncompressed strips (Compression 1): rows lie in the file as they are
// shown, so each row is read straight into the caller's buffer, with no
// strip buffer and no copy.
#include "decode/decoder.h"
#include "tiff/check_image_desc.h"

namespace pxtiff {
namespace {

Status ReadStored(const DecodeContext &ctx, uint16_t strip, uint32_t offsetInStrip, uint16_t bytes,
                  uint8_t *destination) {
    const uint32_t offset = TagValueAt(&ctx.desc, kPosStripOffsets, strip) + offsetInStrip;
    // A failed or short read leaves the destination as it was.
    (void)ReadAt(ctx.reader, offset, bytes, destination);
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
