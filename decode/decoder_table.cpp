// The decoder table: which decoder reads which Compression. A new codec is a
// new file with its Decoder and a row here.
#include "decode/decoder.h"

namespace pxtiff {
namespace {

struct DecoderRow {
    uint16_t compression;
    const Decoder *decoder;
};

constexpr DecoderRow kDecoders[] = {
    {1, &kUncompressedDecoder},
    {2, &kCcittDecoder},  // modified Huffman
    {3, &kCcittDecoder},  // ITU-T T.4
    {4, &kCcittDecoder},  // ITU-T T.6
    {5, &kLzwDecoder},
    {32773, &kPackBitsDecoder},
};

}  // namespace

const Decoder *FindDecoder(uint16_t compression) {
    for (const DecoderRow &row : kDecoders)
        if (row.compression == compression) return row.decoder;
    return nullptr;
}

void ReleaseDecoder(ImageDesc *desc) {
    const Decoder *decoder = FindDecoder(desc->Compression());
    if (decoder != nullptr && decoder->release != nullptr) decoder->release(*desc);
}

void DecoderPositionRestored(ImageDesc *desc) {
    const Decoder *decoder = FindDecoder(desc->Compression());
    if (decoder != nullptr && decoder->restored != nullptr) decoder->restored(*desc);
}

}  // namespace pxtiff
