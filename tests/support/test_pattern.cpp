// The test pictures of TestPattern (differential.h). Built with or without
// libtiff: tests that make their own files (the Win32 build's among them)
// use the same pictures as those libtiff writes.
#include <cstdint>
#include <vector>

#include "tests/support/differential.h"

namespace pxtest {
namespace {

uint32_t Lcg(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

void PutSample(std::vector<uint8_t> *row, uint32_t index, uint16_t bits, uint32_t value) {
    uint64_t bit = uint64_t(index) * bits;
    for (int k = bits - 1; k >= 0; --k, ++bit) {
        if ((value >> k) & 1u) (*row)[size_t(bit >> 3)] |= uint8_t(0x80u >> (bit & 7));
    }
}

}  // namespace

std::vector<std::vector<uint8_t>> TestPattern(const WriteSpec &page, uint32_t seed) {
    const uint32_t w = page.width, h = page.height;
    const uint16_t bits = page.bitsPerSample, spp = page.samplesPerPixel ? page.samplesPerPixel : 1;
    const size_t rowBytes = size_t((uint64_t(w) * spp * bits + 7) / 8);
    const uint32_t maxValue = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(rowBytes, 0));
    uint32_t noise = seed * 2654435761u + 12345u;

    if (bits == 1 && spp == 1) {
        // A fax-like page: white paper, lines of text made of strokes and
        // gaps of varied lengths, a ruled line, and a few specks. "Black" is
        // 1 under min-is-white and 0 otherwise.
        const bool blackIsOne = page.photometric == 0;
        for (uint32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> &row = rows[y];
            uint32_t band = y % 12;
            bool textLine = band >= 2 && band < 9 && w > 8;
            bool rule = (y % 37) == 30;
            uint32_t x = w / 16;
            uint32_t lineSeed = (y / 12) * 7919u + seed;
            while (textLine && x < w - w / 16) {
                uint32_t glyph = 2 + (Lcg(&lineSeed) % 7);
                uint32_t gap = 1 + (Lcg(&lineSeed) % 4);
                bool stem = ((band + glyph) % 3) != 0 || band == 2 || band == 8;
                for (uint32_t k = 0; k < glyph && x + k < w; ++k)
                    if (stem || k == 0 || k + 1 == glyph) PutSample(&row, x + k, 1, 1);
                x += glyph + gap;
                if (Lcg(&lineSeed) % 9 == 0) x += 5;  // a space between words
            }
            if (rule)
                for (uint32_t k = w / 10; k < w - w / 10; ++k) PutSample(&row, k, 1, 1);
            if (Lcg(&noise) % 5 == 0) PutSample(&row, Lcg(&noise) % w, 1, 1);
            if (!blackIsOne)
                for (uint8_t &v : row) v = uint8_t(~v);
            if (w % 8) row.back() &= uint8_t(0xFF00u >> (w % 8));  // pad bits are 0
        }
        return rows;
    }

    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> &row = rows[y];
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t s = 0; s < spp; ++s) {
                uint64_t v;
                uint32_t zone = (y * 4) / (h ? h : 1);
                if (zone == 0) {
                    // gradient across, each sample running another way
                    uint64_t t = w > 1 ? uint64_t(x) * maxValue / (w - 1) : 0;
                    v = (s % 2) ? maxValue - t : (t + uint64_t(s) * maxValue / 3) % (uint64_t(maxValue) + 1);
                } else if (zone == 1) {
                    // sharp edges: blocks of 5 x 3 pixels of full and no intensity
                    v = (((x / 5) + (y / 3) + s) % 2) ? maxValue : 0;
                } else if (zone == 2) {
                    // text-like strokes on a light ground
                    bool stroke = (x % 7 == 1) || ((y % 6 == 0) && (x % 13) < 9) || ((x + y) % 11 == 0);
                    v = stroke ? (s * 3) % (maxValue + 1u) : maxValue - (s % (maxValue + 1u));
                } else {
                    v = Lcg(&noise) % (uint64_t(maxValue) + 1);  // noise
                }
                PutSample(&row, x * spp + s, bits, uint32_t(v));
            }
        }
    }
    return rows;
}

}  // namespace pxtest
