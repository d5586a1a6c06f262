// The LZW decoder (Compression 5) behind the decoder interface: a strip
// decodes whole into its decoded buffer through lzw.h. Its record is the one
// block LzwOpen makes in ImageDesc::lzwState (the string table and the code
// array, sized for a full strip).
#include "decode/decoder.h"
#include "decode/lzw.h"

namespace pxtiff {
namespace {

uint32_t FullStripBytes(const ImageDesc &desc) {
    return static_cast<uint32_t>(uint64_t{desc.RowsPerStrip()} * desc.rowBytes);
}

// The state holds two bytes per byte of a strip: a strip too large for it is
// refused before any buffer is made (and filled) for nothing.
Status CheckLimits(const ImageDesc &desc) {
    return LzwStateBytes(FullStripBytes(desc)) > kMaxBufferBytes ? kNoMemory : kOk;
}

Status Open(const DecodeContext &ctx) { return static_cast<Status>(LzwOpen(&ctx.desc, FullStripBytes(ctx.desc))); }

Status DecodeStrip(const DecodeContext &ctx, const StripJob &job) {
    return static_cast<Status>(LzwDecodeStrip(&ctx.desc, job.inputBytes, job.outputBytes, job.output));
}

void Release(ImageDesc &desc) {
    if (desc.lzwState != nullptr) LzwRelease(&desc);
}

}  // namespace

const Decoder kLzwDecoder = {
    .kind = DecoderKind::kWholeStrip,
    .name = "LZW",
    .checkLimits = CheckLimits,
    .open = Open,
    .readStored = nullptr,
    .decodeStrip = DecodeStrip,
    .startStrip = nullptr,
    .decodeRow = nullptr,
    .restored = nullptr,
    .release = Release,
};

}  // namespace pxtiff
