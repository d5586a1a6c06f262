// The LZW decoder (Compression 5) behind the decoder interface: a strip
// decodes whole into its decoded buffer through lzw.h. Its record is the one
// block LzwOpen makes in ImageDesc::lzwState (the string table, of the same
// size for every strip).
#include <algorithm>
#include <cstring>

#include "decode/decoder.h"
#include "decode/lzw.h"

namespace pxtiff {
namespace {

// A full strip, or a tile of a tiled image.
uint32_t FullStripBytes(const ImageDesc &desc) { return LargestPieceBytes(desc); }

// A state too large for the buffer limit is refused before any buffer is made
// (and filled) for nothing. (The string table alone never is.)
Status CheckLimits(const ImageDesc &desc) {
    return LzwStateBytes(FullStripBytes(desc)) > kMaxBufferBytes ? kNoMemory : kOk;
}

Status Open(const DecodeContext &ctx) { return static_cast<Status>(LzwOpen(&ctx.desc, FullStripBytes(ctx.desc))); }

// Zeros bytes [from, to) of the output (bounded by stripBuf's size).
void ZeroTail(const ImageDesc &desc, HGLOBAL output, uint64_t from, uint64_t to) {
    to = std::min<uint64_t>(to, desc.stripBufBytes);
    if (from >= to) return;
    uint8_t *out = static_cast<uint8_t *>(GlobalLock(output));
    if (out == nullptr) return;
    std::memset(out + from, 0, static_cast<size_t>(to - from));
    GlobalUnlock(output);
}

Status DecodeStrip(const DecodeContext &ctx, const StripJob &job, uint16_t *rowsWhole) {
    uint32_t produced = 0;
    const Status status =
        static_cast<Status>(LzwDecodeStrip(&ctx.desc, job.inputBytes, job.outputBytes, job.output, &produced));
    if (job.cutShort || job.firstInOutput) {
        // The bytes the data did not reach would otherwise show an earlier
        // strip (cut short), or bytes never written (the first strip).
        ZeroTail(ctx.desc, job.output, produced, job.outputBytes);
    }
    if (job.cutShort) *rowsWhole = static_cast<uint16_t>(std::min<uint32_t>(job.rows, produced / job.rowBytes));
    return status;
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
