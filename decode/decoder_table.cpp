// The decoder table: which decoder reads which Compression. A new codec is a
// new file with its Decoder and a row here. The library codecs have rows only
// where the build found their libraries (codec_decoder.cpp).
#include "decode/decoder.h"

namespace pxtiff {
namespace {

constexpr DecoderRow kDecoders[] = {
    {1, &kUncompressedDecoder},
    {2, &kCcittDecoder},  // modified Huffman
    {3, &kCcittDecoder},  // ITU-T T.4
    {4, &kCcittDecoder},  // ITU-T T.6
    {5, &kLzwDecoder},
#if PXTIFF_HAVE_JPEG
    {7, &kJpegDecoder},
#endif
#if PXTIFF_HAVE_DEFLATE
    {8, &kDeflateDecoder},
#endif
    {32773, &kPackBitsDecoder},
#if PXTIFF_HAVE_DEFLATE
    {32946, &kDeflateDecoder},  // Deflate's older number
#endif
#if PXTIFF_HAVE_LZMA
    {34925, &kLzmaDecoder},
#endif
#if PXTIFF_HAVE_ZSTD
    {50000, &kZstdDecoder},
#endif
#if PXTIFF_HAVE_WEBP
    {50001, &kWebpDecoder},
#endif
};

}  // namespace

const DecoderRow *DecoderTable(uint32_t *count) {
    *count = sizeof kDecoders / sizeof kDecoders[0];
    return kDecoders;
}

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
