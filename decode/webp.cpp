// WebP strips and tiles. libwebp allocates with malloc and takes no
// allocator, so what it may allocate is bounded by the picture's size: the
// header's width and height are read first (WebPGetFeatures reads no pixel)
// and must be the strip's or tile's before anything is decoded. The samples
// are then written straight into the strip, row stride rowBytes, cropped to
// the rows wanted.
#include "decode/webp.h"

#if PXTIFF_HAVE_WEBP

#include <cstring>

#include <webp/decode.h>

#include "tiff/status.h"

namespace pxtiff {

uint16_t WebpOpen(const CodecSetup *setup, HGLOBAL *state) {
    *state = nullptr;
    if (setup->bitsPerSample != 8 || (setup->samples != 3 && setup->samples != 4)) return kWebpCorrupt;
    return CodecStateOpen(setup, false, kWebpCorrupt, state);
}

uint16_t WebpLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole) {
    CodecSetup setup;
    uint64_t outBytes = 0;
    const uint16_t start = CodecLoadStart(state, rows, kWebpCorrupt, rowsWhole, &setup, &outBytes);
    if (start != kOk) return start;
    std::memset(out, 0, static_cast<size_t>(outBytes));

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return kWebpCorrupt;
    if (WebPGetFeatures(raw, rawBytes, &config.input) != VP8_STATUS_OK) return kWebpCorrupt;
    const WebPBitstreamFeatures &f = config.input;
    if (f.width <= 0 || f.height <= 0 || static_cast<uint32_t>(f.width) != setup.width ||
        static_cast<uint32_t>(f.height) < rows || static_cast<uint32_t>(f.height) > setup.maxRows)
        return kWebpCorrupt;
    if (static_cast<uint32_t>(f.height) > rows) {
        config.options.use_cropping = 1;
        config.options.crop_left = 0;
        config.options.crop_top = 0;
        config.options.crop_width = f.width;
        config.options.crop_height = static_cast<int>(rows);
    }
    config.output.colorspace = setup.samples == 4 ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(setup.rowBytes);
    config.output.u.RGBA.size = static_cast<size_t>(outBytes);
    const VP8StatusCode r = WebPDecode(raw, rawBytes, &config);
    WebPFreeDecBuffer(&config.output);
    if (r == VP8_STATUS_OK) {
        CodecRowsWhole(setup, outBytes, rowsWhole);
        return kOk;
    }
    // A truncated picture may have been drawn in part; nothing of it is kept.
    std::memset(out, 0, static_cast<size_t>(outBytes));
    return r == VP8_STATUS_OUT_OF_MEMORY ? kNoMemory : kWebpCorrupt;
}

void WebpRelease(HGLOBAL *state) { CodecStateRelease(state); }

}  // namespace pxtiff

#endif
