// Writes one image the filter delivered as a PNG file, from what the host was
// told: the header's kind flags and bits per pixel, the palette and the rows.
// With libpng where the build has it; otherwise (the Win32 build) with a small
// writer of its own, whose data is stored uncompressed.
#ifndef PXTIFF_HOST_PNG_IMAGE_H
#define PXTIFF_HOST_PNG_IMAGE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pxtiff.h"

namespace pxhost {

struct PngSource {
    BitmapHeader header = {};
    bool hasPalette = false;
    std::vector<std::array<uint8_t, 3>> palette;
};

// The PNG form chosen for an image: 8-bit grey, palette or RGB.
enum class PngForm { kGrey, kPalette, kRgb };
PngForm ChoosePngForm(const PngSource &source);

// Turns one delivered row into the 8-bit pixels of the chosen form (one byte
// per pixel for grey and palette, three for RGB).
std::vector<uint8_t> ConvertRow(const PngSource &source, PngForm form, const uint8_t *row, size_t rowBytes);

// Writes a PNG row by row. Open, then exactly height rows, then Finish.
class PngWriter {
public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter &) = delete;
    PngWriter &operator=(const PngWriter &) = delete;

    bool Open(const std::string &path, const PngSource &source, std::string *error);
    bool WriteRow(const uint8_t *row, size_t rowBytes, std::string *error);
    bool Finish(std::string *error);
    // Closes and removes a file that was not finished.
    void Abandon();

private:
    struct State;
    State *state_;
};

}  // namespace pxhost

#endif
