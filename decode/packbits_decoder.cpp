// The PackBits decoder (Compression 32773) behind the decoder interface: a
// strip decodes whole, row by row, into its decoded buffer through
// packbits.h. It keeps no state between strips.
#include "decode/decoder.h"
#include "decode/packbits.h"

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
