// Small images of the layouts the row conversion draws, written byte for
// byte with the test's own coders (no libtiff): separate planes, subsampled
// YCbCr blocks, any depth, uncompressed, LZW or PackBits strips. The stored
// samples are noise, so every code of every sample is reached.
#ifndef PXTIFF_TESTS_SUPPORT_LAYOUT_WRITER_H
#define PXTIFF_TESTS_SUPPORT_LAYOUT_WRITER_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/coders.h"
#include "support/tiff_builder.h"

namespace pxtest {

struct LayoutSpec {
    std::string name;
    uint16_t width = 13, height = 11, bits = 8, spp = 1, photometric = 1, planar = 1;
    uint16_t compression = 1;  // 1, 5 or 32773
    uint16_t rowsPerStrip = 4;
    uint16_t subH = 0, subV = 0;  // YCbCrSubSampling written when not 0
    std::vector<uint16_t> extra;
    bool big = false;
};

// Bytes of one stored unit of one plane: a row, or a YCbCr block row.
inline uint32_t LayoutUnitBytes(const LayoutSpec &s) {
    const uint32_t h = s.subH ? s.subH : 1, v = s.subV ? s.subV : 1;
    if (s.photometric == 6 && s.planar == 1) return (s.width + h - 1) / h * (h * v + 2);
    return (uint32_t{s.width} * (s.planar == 2 ? 1 : s.spp) * s.bits + 7) / 8;
}

inline std::vector<uint8_t> WriteLayout(const LayoutSpec &s, uint32_t seed = 1) {
    TiffBuilder b(s.big);
    const uint32_t planes = s.planar == 2 ? s.spp : 1;
    const uint32_t v = s.photometric == 6 && s.planar == 1 && s.subV ? s.subV : 1;
    const uint32_t unit = LayoutUnitBytes(s);
    const uint32_t strips = (s.height + s.rowsPerStrip - 1u) / s.rowsPerStrip;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t k = 0; k < strips; ++k) {
            const uint32_t rows = std::min<uint32_t>(s.rowsPerStrip, s.height - k * s.rowsPerStrip);
            std::vector<uint8_t> data(size_t((rows + v - 1) / v) * unit);
            for (auto &byte : data) {
                seed = seed * 1664525u + 1013904223u;
                byte = uint8_t(seed >> 24);
            }
            std::vector<uint8_t> coded = s.compression == 5       ? LzwEncode(data)
                                         : s.compression == 32773 ? PackBitsEncode(data, unit)
                                                                  : data;
            offsets.push_back(b.Append(coded));
            counts.push_back(uint32_t(coded.size()));
        }
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {s.width}).Short(257, {s.height}).Short(258, std::vector<uint16_t>(s.spp, s.bits));
    d.Short(259, {s.compression}).Short(262, {s.photometric}).Long(273, offsets).Short(277, {s.spp});
    d.Short(278, {s.rowsPerStrip}).Long(279, counts).Short(284, {s.planar});
    if (!s.extra.empty()) d.Short(338, s.extra);
    if (s.subH) d.Short(530, {s.subH, s.subV});
    b.AddDirectory(d);
    return b.bytes();
}

}  // namespace pxtest

#endif
