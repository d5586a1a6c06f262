// The PackBits decoder (Compression 32773) behind the decoder interface: a
// strip decodes whole, row by row, into its decoded buffer through
// packbits.h. It keeps no state between strips.
#include "decode/decoder.h"
#include "decode/packbits.h"

namespace pxtiff {
namespace {

Status DecodeStrip(const DecodeContext &ctx, const StripJob &job) {
    return static_cast<Status>(
        PackBitsDecodeStrip(ctx.desc.rawStrip, job.output, job.rowBytes, job.rows, job.inputBytes));
}

}  // namespace

const Decoder kPackBitsDecoder = {
    .kind = DecoderKind::kWholeStrip,
    .name = "PackBits",
    .checkLimits = nullptr,
    .open = nullptr,
    .readStored = nullptr,
    .decodeStrip = DecodeStrip,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = nullptr,
    .release = nullptr,
};

}  // namespace pxtiff
