// Uncompressed strips (Compression 1): rows lie in the file as they are
// shown, so each row is read straight into the caller's buffer, with no
// strip buffer and no copy.
#include "decode/decoder.h"
#include "tiff/check_image_desc.h"

namespace pxtiff {
namespace {

Status ReadRow(const DecodeContext &ctx, uint16_t strip, uint16_t rowInStrip, uint8_t *destination) {
    const ImageDesc &d = ctx.desc;
    const uint32_t offset = TagValueAt(&d, kPosStripOffsets, strip) + static_cast<uint32_t>(rowInStrip) * d.rowBytes;
    // A failed or short read leaves the destination as it was.
    (void)ReadAt(ctx.reader, offset, d.rowBytes, destination);
    return kOk;
}

}  // namespace

const Decoder kUncompressedDecoder = {
    .kind = DecoderKind::kStoredRows,
    .name = "uncompressed",
    .checkLimits = nullptr,
    .open = nullptr,
    .readRow = ReadRow,
    .decodeStrip = nullptr,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = nullptr,
    .release = nullptr,
};

}  // namespace pxtiff
