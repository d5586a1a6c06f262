// A one-directory TIFF file described by its tags and strip bytes, for the
// tests of the strip buffers and the stream driver.
#ifndef PXTIFF_TESTS_SUPPORT_IMAGE_SPEC_H
#define PXTIFF_TESTS_SUPPORT_IMAGE_SPEC_H

#include <cstdint>
#include <optional>
#include <vector>

#include "support/tiff_builder.h"

namespace pxtest {

struct ImageSpec {
    uint16_t width = 8, height = 4, bitsPerSample = 8, samplesPerPixel = 1, photometric = 1, compression = 1;
    uint16_t rowsPerStrip = 0;  // 0: no RowsPerStrip tag
    uint16_t predictor = 0;     // 0: no Predictor tag
    uint16_t fillOrder = 0;     // 0: no FillOrder tag
    std::optional<uint32_t> t4Options;
    std::vector<std::vector<uint8_t>> strips;  // the bytes of each strip, as stored
    std::optional<std::vector<uint32_t>> byteCounts;  // replaces the real sizes
    std::optional<std::vector<uint32_t>> offsets;     // replaces the real offsets
    std::optional<std::vector<uint32_t>> subIfds;
    std::vector<uint16_t> colorMap;
    uint32_t next = 0;
    bool bigEndian = false;
};

// Appends the strips and the directory to `b`; returns the directory offset.
inline uint32_t AddImage(TiffBuilder &b, const ImageSpec &s) {
    std::vector<uint32_t> offsets, sizes;
    for (const auto &strip : s.strips) {
        offsets.push_back(b.Append(strip));
        sizes.push_back(static_cast<uint32_t>(strip.size()));
    }
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {s.width}).Short(257, {s.height});
    d.Short(258, std::vector<uint16_t>(s.samplesPerPixel ? s.samplesPerPixel : 1, s.bitsPerSample));
    d.Short(259, {s.compression}).Short(262, {s.photometric});
    if (s.fillOrder) d.Short(266, {s.fillOrder});
    d.Long(273, s.offsets ? *s.offsets : offsets);
    d.Short(277, {s.samplesPerPixel});
    if (s.rowsPerStrip) d.Short(278, {s.rowsPerStrip});
    d.Long(279, s.byteCounts ? *s.byteCounts : sizes);
    if (s.t4Options) d.Long(292, {*s.t4Options});
    if (s.predictor) d.Short(317, {s.predictor});
    if (!s.colorMap.empty()) d.Short(320, s.colorMap);
    if (s.subIfds) d.Long(330, *s.subIfds);
    d.Next(s.next);
    return b.AddDirectory(d);
}

inline std::vector<uint8_t> BuildImage(const ImageSpec &s) {
    TiffBuilder b(s.bigEndian);
    AddImage(b, s);
    return b.bytes();
}

// Splits rows into strips of rowsPerStrip rows (uncompressed data).
inline std::vector<std::vector<uint8_t>> SplitStrips(const std::vector<uint8_t> &rows, uint32_t rowBytes,
                                                     uint32_t rowsPerStrip) {
    std::vector<std::vector<uint8_t>> strips;
    const size_t stripBytes = static_cast<size_t>(rowBytes) * rowsPerStrip;
    for (size_t at = 0; at < rows.size(); at += stripBytes)
        strips.emplace_back(rows.begin() + at, rows.begin() + std::min(rows.size(), at + stripBytes));
    return strips;
}

// PackBits literal runs (of at most 128 bytes) for one row's bytes.
inline std::vector<uint8_t> PackBitsLiteral(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < bytes.size(); at += 128) {
        size_t n = std::min<size_t>(128, bytes.size() - at);
        out.push_back(static_cast<uint8_t>(n - 1));
        out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + n);
    }
    return out;
}

// PackBits data for rows of rowBytes bytes: every row coded on its own, as
// the decoder takes them.
inline std::vector<uint8_t> PackBitsRows(const std::vector<uint8_t> &rows, uint32_t rowBytes) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < rows.size(); at += rowBytes) {
        std::vector<uint8_t> one = PackBitsLiteral(std::vector<uint8_t>(rows.begin() + at, rows.begin() + at + rowBytes));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

}  // namespace pxtest

#endif
