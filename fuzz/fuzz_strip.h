// The decoder targets: fuzzed strip bytes put into a small TIFF file whose
// directory the first input bytes choose (size, depth, Compression, Predictor,
// FillOrder, T4Options, the number of strips), then shown through a whole
// stream, so each decoder runs as FetchRow calls it, with the buffers
// PrepareStripBuffers made for it.
#ifndef PXTIFF_FUZZ_FUZZ_STRIP_H
#define PXTIFF_FUZZ_FUZZ_STRIP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace pxtest {

struct StripImage {
    uint16_t width = 8, height = 1, bitsPerSample = 8, samplesPerPixel = 1, photometric = 1;
    uint16_t compression = 1, predictor = 1, fillOrder = 1, rowsPerStrip = 1;
    bool t4Present = false;
    uint32_t t4Options = 0;
    std::vector<std::vector<uint8_t>> strips;
};

// A little-endian TIFF file: header, the strips from byte 8 on, then the
// directory (entries in ascending tag order).
inline std::vector<uint8_t> BuildStripTiff(const StripImage &im) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (const auto &s : im.strips) {
        offsets.push_back(static_cast<uint32_t>(f.size()));
        counts.push_back(static_cast<uint32_t>(s.size()));
        f.insert(f.end(), s.begin(), s.end());
    }
    if (f.size() & 1) f.push_back(0);
    auto append32 = [&f](uint32_t v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Arrays of more than one LONG go out of line, ahead of the directory.
    auto outOfLine = [&](const std::vector<uint32_t> &v) -> uint32_t {
        if (v.size() == 1) return v[0];
        const uint32_t at = static_cast<uint32_t>(f.size());
        for (uint32_t x : v) append32(x);
        return at;
    };
    const uint32_t offsetsField = outOfLine(offsets);
    const uint32_t countsField = outOfLine(counts);

    struct Entry {
        uint16_t tag, type;
        uint32_t count, field;
    };
    std::vector<Entry> e;
    e.push_back({256, 3, 1, im.width});
    e.push_back({257, 3, 1, im.height});
    e.push_back({258, 3, 1, im.bitsPerSample});
    e.push_back({259, 3, 1, im.compression});
    e.push_back({262, 3, 1, im.photometric});
    if (im.fillOrder != 1) e.push_back({266, 3, 1, im.fillOrder});
    e.push_back({273, 4, static_cast<uint32_t>(offsets.size()), offsetsField});
    e.push_back({277, 3, 1, im.samplesPerPixel});
    e.push_back({278, 3, 1, im.rowsPerStrip});
    e.push_back({279, 4, static_cast<uint32_t>(counts.size()), countsField});
    if (im.t4Present) e.push_back({292, 4, 1, im.t4Options});
    if (im.predictor != 1) e.push_back({317, 3, 1, im.predictor});

    const uint32_t dir = static_cast<uint32_t>(f.size());
    PutLe32(f.data() + 4, dir);
    f.push_back(static_cast<uint8_t>(e.size()));
    f.push_back(0);
    for (const Entry &x : e) {
        f.push_back(static_cast<uint8_t>(x.tag));
        f.push_back(static_cast<uint8_t>(x.tag >> 8));
        f.push_back(static_cast<uint8_t>(x.type));
        f.push_back(static_cast<uint8_t>(x.type >> 8));
        append32(x.count);
        append32(x.field);  // SHORT values sit in the low half, as "II" stores them
    }
    append32(0);
    return f;
}

// Splits the data into `count` strips of nearly equal size.
inline std::vector<std::vector<uint8_t>> SplitStrips(const uint8_t *data, size_t size, uint32_t count) {
    std::vector<std::vector<uint8_t>> strips;
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t n = (size - at) / (count - i);
        strips.emplace_back(data + at, data + at + n);
        at += n;
    }
    return strips;
}

// Repeats the first strip's bytes until it is longer than 65535 bytes, so
// that it is read in pieces through the bounce buffer and, for fax data,
// decoded through the window at byte 61440 and beyond.
inline void Lengthen(std::vector<std::vector<uint8_t>> *strips) {
    if (strips->empty() || (*strips)[0].empty()) return;
    std::vector<uint8_t> &s = (*strips)[0];
    const size_t unit = s.size();
    const size_t copies = (66000 + unit - 1) / unit;
    s.resize(unit * copies);
    for (size_t i = 1; i < copies; ++i) std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(unit), s.begin() + static_cast<ptrdiff_t>(i * unit));
}

// Keeps RowsPerStrip x rowBytes (the decoded strip) and the whole image within
// bounds that let one input run fast.
inline void BoundImage(StripImage *im, uint32_t strips) {
    const uint64_t rowBytes =
        (static_cast<uint64_t>(im->width) * im->bitsPerSample * (im->samplesPerPixel ? im->samplesPerPixel : 1) + 7) / 8;
    const uint64_t maxStripBytes = 64u << 10;
    uint64_t rowsPerStrip = (static_cast<uint64_t>(im->height) + strips - 1) / strips;
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    if (rowBytes * rowsPerStrip > maxStripBytes) rowsPerStrip = rowBytes ? maxStripBytes / rowBytes : 1;
    if (rowsPerStrip == 0) rowsPerStrip = 1;
    uint64_t height = rowsPerStrip * strips;
    if (height > im->height) height = im->height;
    if (height > 4096) height = 4096;
    im->height = static_cast<uint16_t>(height);
    im->rowsPerStrip = static_cast<uint16_t>(rowsPerStrip);
}

inline void ShowStripImage(const StripImage &im, bool longStrip) {
    pxhost::MemoryFile file(BuildStripTiff(im));
    FuzzLimits limits;
    limits.maxRows = 4096;
    limits.maxRowBytes = longStrip ? 1u << 20 : 128u << 10;
    limits.breakEvery = 5;
    FuzzHost host(limits);
    if (!host.Open(file.host(), PX_FILE_TYPE_TIFF)) FuzzFail("a well-formed header did not open", 0);
    host.ShowAll();
    host.Close();
}

// The six control bytes that the PackBits and LZW targets share: bytes 0-1
// ImageWidth, 2-3 ImageLength (little-endian); byte 4: bits 0-1 index
// `bits`, bit 2 three samples, bit 3 FillOrder 2, bits 4-6 one to eight
// strips, bit 7 Predictor 2 when `predictorBit`; byte 5: bits 0-1
// PhotometricInterpretation, bit 6 a strip of more than 65535 bytes (the data
// repeated), bit 7: SamplesPerPixel is (bits 2-5) x 4368 + 1. The rest is
// the strip data, split evenly over the strips. Inputs of fewer than six
// bytes are ignored.
inline void ShowSampleStrips(const uint8_t *data, size_t size, uint16_t compression, const uint16_t (&bits)[4],
                             bool predictorBit) {
    if (size < 6) return;
    StripImage im;
    im.compression = compression;
    im.width = Le16(data);
    im.height = Le16(data + 2);
    im.bitsPerSample = bits[data[4] & 3];
    im.samplesPerPixel = (data[4] & 4) ? 3 : 1;
    if (data[5] & 0x80) im.samplesPerPixel = static_cast<uint16_t>(((data[5] >> 2) & 0xF) * 4368 + 1);
    const bool longStrip = (data[5] & 0x40) != 0;
    im.fillOrder = (data[4] & 8) ? 2 : 1;
    if (predictorBit) im.predictor = (data[4] & 0x80) ? 2 : 1;
    im.photometric = data[5] & 3;
    const uint32_t strips = 1 + ((data[4] >> 4) & 7);
    BoundImage(&im, strips);
    im.strips = SplitStrips(data + 6, size - 6, strips);
    if (longStrip) Lengthen(&im.strips);
    ShowStripImage(im, longStrip);
}

}  // namespace pxtest

#endif
