// Writes one image the filter delivered as a PNG file, from what the host was
// told: the header's kind flags and bits per pixel, the palette and the rows.
// Each kind gets the smallest faithful PNG form: bilevel as 1-bit grey, 4-bit
// grey as 4-bit grey, other grey as 8-bit, palette pictures indexed with only
// the colours up to the highest index used, RGB as 8-bit RGB; zlib level and
// row filters are chosen per form.
#ifndef PXTIFF_HOST_PNG_IMAGE_H
#define PXTIFF_HOST_PNG_IMAGE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pxtiff.h"

namespace pxhost {

struct PngSource {
    BitmapHeader header = {};
    bool hasPalette = false;
    std::vector<std::array<uint8_t, 3>> palette;
};

// The PNG form chosen for an image.
enum class PngForm {
    kBilevel,  // 1-bit grey
    kGrey4,    // 4-bit grey (PNG scales 4 to 8 bits by 17, as the tool does)
    kGrey,     // 8-bit grey
    kPalette,  // indexed, 1, 2, 4 or 8 bits per index
    kRgb,      // 8-bit RGB
};
PngForm ChoosePngForm(const PngSource &source);

// Turns one delivered row into the pixels of the chosen form: packed bits
// (most significant first, 0 black) for kBilevel and kGrey4, one byte per
// pixel for kGrey and kPalette (the index), three for kRgb.
std::vector<uint8_t> ConvertRow(const PngSource &source, PngForm form, const uint8_t *row, size_t rowBytes);

// The pHYs chunk: pixels per unit, unit 1 the metre, 0 unknown (an aspect
// ratio only).
struct PngDensity {
    bool present = false;
    uint32_t x = 0, y = 0;
    uint8_t unit = 0;
};
// From a TIFF resolution: unit 1 none, 2 inch, 3 centimetre.
PngDensity DensityFromResolution(double x, double y, uint16_t tiffUnit);

// Writes a PNG row by row. Open, then exactly height rows, then Finish.
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    // Writes to a new file at `path` (removed again by Abandon).
    bool Open(const std::string &path, const PngSource &source, const PngDensity &density, std::string *error);
    // Writes to an open stream (standard output); it is not closed.
    bool OpenStream(std::FILE *stream, const PngSource &source, const PngDensity &density, std::string *error);
    bool WriteRow(const uint8_t *row, size_t rowBytes, std::string *error);
    bool Finish(std::string *error);
    // Closes and removes a file that was not finished.
    void Abandon();
    PngForm form() const;

private:
    struct State;
    bool Start(const PngSource &source, const PngDensity &density, std::string *error);
    // Writes the PNG's header once the palette is known: `paletteCount`
    // colours (indices past the filter's palette are black), `depth` bits
    // per index.
    bool StartPng(int depth, uint32_t paletteCount, std::string *error);
    State *state_;
};

// Whether this build can write PNG files at all.
bool PngAvailable();

}  // namespace pxhost

#endif
