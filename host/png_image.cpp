// PNG output of the pxtiff tool. The picture is drawn only from what the
// filter gave the host: the kind flags say how to read a pixel (bilevel,
// grey, palette, RGB, and whether 0 is white), bits per pixel say how wide a
// pixel is, and the palette gives the colours. The resolution comes from the
// tool, which reads it from the directory itself.
#include "host/png_image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#if defined(PXTIFF_HAVE_PNG)
#include <png.h>
#endif

namespace pxhost {

namespace {

// The value of `bits` bits (1 to 16) of a row starting at bit `bitOffset`,
// most significant bit first. Bits past the row read as 0.
uint32_t TakeBits(const uint8_t *row, size_t rowBytes, uint64_t bitOffset, uint32_t bits) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint64_t bit = bitOffset + i;
        const uint64_t byte = bit >> 3;
        uint32_t b = 0;
        if (byte < rowBytes) b = (row[byte] >> (7 - (bit & 7))) & 1u;
        value = (value << 1) | b;
    }
    return value;
}

// The same, with a fast path for whole bytes.
uint32_t TakeSample(const uint8_t *row, size_t rowBytes, uint64_t bitOffset, uint32_t bits) {
    if (bits == 8 && (bitOffset & 7) == 0) {
        const uint64_t byte = bitOffset >> 3;
        return byte < rowBytes ? row[byte] : 0;
    }
    return TakeBits(row, rowBytes, bitOffset, bits);
}

// Scales a sample of `bits` bits to 8 bits: 4-bit values times 17, 6-bit
// values times 255/63 rounded, 8-bit as they are.
uint8_t ScaleTo8(uint32_t value, uint32_t bits) {
    if (bits == 8) return static_cast<uint8_t>(value);
    if (bits == 0) return 0;
    if (bits > 8) return static_cast<uint8_t>(value >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    return static_cast<uint8_t>((value * 255u + max / 2) / max);
}

// Bits of one colour sample of an RGB pixel, and how many samples the pixel
// holds (three, or four with an extra sample that is not shown).
void RgbLayout(uint32_t bitsPerPixel, uint32_t *sampleBits, uint32_t *samples) {
    if (bitsPerPixel % 3 == 0 && bitsPerPixel / 3 <= 8) {
        *samples = 3;
        *sampleBits = bitsPerPixel / 3;
    } else if (bitsPerPixel % 4 == 0 && bitsPerPixel / 4 <= 8) {
        *samples = 4;
        *sampleBits = bitsPerPixel / 4;
    } else if (bitsPerPixel % 8 == 0) {
        *samples = bitsPerPixel / 8;
        *sampleBits = 8;
    } else {
        *samples = 1;
        *sampleBits = bitsPerPixel > 8 ? 8 : bitsPerPixel;
    }
}

bool IsPalette(const PngSource &s) {
    const uint16_t flags = s.header.kindFlags;
    if (!s.hasPalette || s.palette.empty()) return false;
    if (flags & PX_KIND_PALETTE) return true;
    // An image of no known kind that came with colours is drawn with them.
    return (flags & (PX_KIND_GREY | PX_KIND_BILEVEL | PX_KIND_RGB)) == 0;
}

}  // namespace

PngForm ChoosePngForm(const PngSource &source) {
    const uint32_t bpp = source.header.bitsPerPixel;
    if (source.header.kindFlags & PX_KIND_RGB) return bpp >= 3 ? PngForm::kRgb : PngForm::kGrey;
    if (IsPalette(source)) {
        // A PNG palette holds at most 256 colours: wider indices become RGB.
        return bpp >= 1 && bpp <= 8 ? PngForm::kPalette : PngForm::kRgb;
    }
    if (bpp == 1) return PngForm::kBilevel;
    if (bpp == 4) return PngForm::kGrey4;
    return PngForm::kGrey;
}

std::vector<uint8_t> ConvertRow(const PngSource &source, PngForm form, const uint8_t *row, size_t rowBytes) {
    const BitmapHeader &h = source.header;
    const uint32_t width = h.width;
    const uint32_t bpp = h.bitsPerPixel;
    const bool zeroIsWhite = (h.kindFlags & PX_KIND_ZERO_IS_WHITE) != 0;
    std::vector<uint8_t> out;
    if (row == nullptr) rowBytes = 0;

    if (form == PngForm::kBilevel || form == PngForm::kGrey4) {
        // The delivered row is packed as PNG wants it already; only the sense
        // of 0 and the unused bits of the last byte change.
        const uint64_t bits = static_cast<uint64_t>(width) * bpp;
        out.assign(static_cast<size_t>((bits + 7) / 8), 0);
        std::copy(row, row + std::min(rowBytes, out.size()), out.begin());
        if (zeroIsWhite)
            for (uint8_t &b : out) b = static_cast<uint8_t>(~b);
        if (bits % 8 != 0) out.back() &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
        return out;
    }
    if (form == PngForm::kRgb && (h.kindFlags & PX_KIND_RGB)) {
        out.resize(static_cast<size_t>(width) * 3);
        uint32_t sampleBits = 8, samples = 3;
        RgbLayout(bpp, &sampleBits, &samples);
        if (sampleBits == 8 && samples == 3 && rowBytes >= out.size()) {
            std::copy(row, row + out.size(), out.begin());
            return out;
        }
        for (uint32_t x = 0; x < width; ++x) {
            const uint64_t base = static_cast<uint64_t>(x) * bpp;
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t s = c < samples ? c : samples - 1;
                out[x * 3 + c] = ScaleTo8(TakeSample(row, rowBytes, base + s * sampleBits, sampleBits), sampleBits);
            }
        }
        return out;
    }
    if (form == PngForm::kRgb) {
        // Palette indices too wide for a PNG palette: look each colour up.
        out.assign(static_cast<size_t>(width) * 3, 0);
        const uint32_t bits = bpp > 16 ? 16 : bpp;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t index = TakeBits(row, rowBytes, static_cast<uint64_t>(x) * bpp, bits);
            if (index < source.palette.size()) {
                for (uint32_t c = 0; c < 3; ++c) out[x * 3 + c] = source.palette[index][c];
            }
        }
        return out;
    }
    out.resize(width);
    if (form == PngForm::kPalette) {
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>(TakeSample(row, rowBytes, static_cast<uint64_t>(x) * bpp, bpp));
        return out;
    }

    // 8-bit grey. A pixel of more than 16 bits, or of several 8-bit samples,
    // is drawn from its first sample.
    uint32_t bits = bpp;
    if (bits > 8 && bits % 8 == 0) bits = 8;
    if (bits > 16) bits = 16;
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t v = bits == 0 ? 0 : ScaleTo8(TakeSample(row, rowBytes, static_cast<uint64_t>(x) * bpp, bits), bits);
        out[x] = zeroIsWhite ? static_cast<uint8_t>(255 - v) : v;
    }
    return out;
}

PngDensity DensityFromResolution(double x, double y, uint16_t tiffUnit) {
    PngDensity d;
    if (!(x > 0 && y > 0) || tiffUnit < 1 || tiffUnit > 3) return d;
    double px = x, py = y;
    if (tiffUnit == 2) {
        px = x / 0.0254;
        py = y / 0.0254;
    } else if (tiffUnit == 3) {
        px = x * 100;
        py = y * 100;
    } else if (px != std::floor(px) || py != std::floor(py)) {
        // Only the aspect ratio is known; keep three decimals of it.
        px *= 1000;
        py *= 1000;
    }
    px = std::floor(px + 0.5);
    py = std::floor(py + 0.5);
    if (px < 1 || py < 1 || px > 2147483647.0 || py > 2147483647.0) return d;
    d.present = true;
    d.x = static_cast<uint32_t>(px);
    d.y = static_cast<uint32_t>(py);
    d.unit = tiffUnit == 1 ? 0 : 1;
    return d;
}

#if defined(PXTIFF_HAVE_PNG)

namespace {

// Palette pictures are held (one byte per pixel) until their last row, so
// that the palette can stop at the highest index used and the indices take
// no more bits than that needs. Larger pictures are written as they come,
// with every colour the filter sent.
constexpr uint64_t kMaxHeldPaletteBytes = 256u << 20;

// zlib level and row filters per form. Bilevel, 4-bit grey and palette rows
// are runs and repeats that deflate finds without help, and filters on
// packed or indexed pixels only blur them; photographic grey and RGB gain
// from libpng's choice of filter per row.
struct Packing {
    int level;
    int filters;
};

Packing PackingFor(PngForm form) {
    switch (form) {
    case PngForm::kBilevel: return {9, PNG_FILTER_NONE};
    case PngForm::kGrey4: return {9, PNG_FILTER_NONE};
    case PngForm::kPalette: return {9, PNG_FILTER_NONE};
    case PngForm::kGrey: return {9, PNG_ALL_FILTERS};
    case PngForm::kRgb: return {9, PNG_ALL_FILTERS};
    }
    return {9, PNG_ALL_FILTERS};
}

}  // namespace

struct PngWriter::State {
    std::FILE *file = nullptr;
    bool ownFile = false;  // false for standard output
    std::string path;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source;
    PngDensity density;
    PngForm form = PngForm::kGrey;
    uint32_t rowsWritten = 0;
    bool holding = false;          // palette rows are held until Finish
    std::vector<uint8_t> held;     // width x height indices
    char message[256] = {};
};

namespace {

void OnPngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<char *>(png_get_error_ptr(png));
    if (state != nullptr) std::snprintf(state, 256, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

struct PngLayout {
    uint32_t width, height;
    int bitDepth, colorType;
    const png_color *palette;
    int paletteCount;
    PngDensity density;
    Packing packing;
};

// The libpng calls of each step sit in functions of their own that hold no
// C++ objects, so that libpng's long jump on an error skips no destructor.
bool PngStart(png_structp png, png_infop info, std::FILE *file, const PngLayout *l) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, l->width, l->height, l->bitDepth, l->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (l->colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, l->palette, l->paletteCount);
    if (l->density.present)
        png_set_pHYs(png, info, l->density.x, l->density.y,
                     l->density.unit == 1 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    png_set_compression_level(png, l->packing.level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, l->packing.filters);
    png_write_info(png, info);
    return true;
}

bool PngRow(png_structp png, const uint8_t *row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool PngEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

// Packs one byte per index into `depth` bits per index.
void PackIndices(const uint8_t *indices, uint32_t width, int depth, std::vector<uint8_t> *out) {
    out->assign((static_cast<size_t>(width) * depth + 7) / 8, 0);
    if (depth == 8) {
        std::copy(indices, indices + width, out->begin());
        return;
    }
    const uint32_t perByte = 8 / depth;
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t shift = 8 - depth * (x % perByte + 1);
        (*out)[x / perByte] |= static_cast<uint8_t>(indices[x] << shift);
    }
}

}  // namespace

PngWriter::PngWriter() : state_(new State) {}

PngWriter::~PngWriter() {
    Abandon();
    delete state_;
}

PngForm PngWriter::form() const { return state_->form; }

bool PngWriter::Open(const std::string &path, const PngSource &source, const PngDensity &density,
                     std::string *error) {
    Abandon();
    if (source.header.width == 0 || source.header.height == 0) {
        *error = "the image has no pixels";
        return false;
    }
    State &s = *state_;
    s.file = std::fopen(path.c_str(), "wb");
    if (s.file == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    s.ownFile = true;
    s.path = path;
    return Start(source, density, error);
}

bool PngWriter::OpenStream(std::FILE *stream, const PngSource &source, const PngDensity &density,
                           std::string *error) {
    Abandon();
    if (source.header.width == 0 || source.header.height == 0) {
        *error = "the image has no pixels";
        return false;
    }
    state_->file = stream;
    state_->ownFile = false;
    return Start(source, density, error);
}

bool PngWriter::Start(const PngSource &source, const PngDensity &density, std::string *error) {
    State &s = *state_;
    s.source = source;
    s.density = density;
    s.form = ChoosePngForm(source);
    s.rowsWritten = 0;
    s.message[0] = 0;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.message, OnPngError, OnPngWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        *error = "libpng could not start";
        Abandon();
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(source.header.width) * source.header.height;
    s.holding = s.form == PngForm::kPalette && pixels <= kMaxHeldPaletteBytes;
    if (s.holding) {
        s.held.clear();
        s.held.reserve(static_cast<size_t>(pixels));
        return true;
    }
    const int depth = s.form == PngForm::kPalette ? (source.header.bitsPerPixel <= 1   ? 1
                                                     : source.header.bitsPerPixel <= 4 ? 4
                                                                                       : 8)
                                                  : 8;
    return StartPng(depth, s.form == PngForm::kPalette ? 1u << source.header.bitsPerPixel : 0, error);
}

bool PngWriter::StartPng(int depth, uint32_t paletteCount, std::string *error) {
    State &s = *state_;
    PngLayout layout = {};
    layout.width = s.source.header.width;
    layout.height = s.source.header.height;
    layout.density = s.density;
    layout.packing = PackingFor(s.form);
    layout.bitDepth = 8;
    layout.colorType = PNG_COLOR_TYPE_GRAY;
    std::vector<png_color> palette;
    switch (s.form) {
    case PngForm::kBilevel: layout.bitDepth = 1; break;
    case PngForm::kGrey4: layout.bitDepth = 4; break;
    case PngForm::kGrey: break;
    case PngForm::kRgb: layout.colorType = PNG_COLOR_TYPE_RGB; break;
    case PngForm::kPalette:
        layout.colorType = PNG_COLOR_TYPE_PALETTE;
        layout.bitDepth = depth;
        // Indices without a colour of their own are drawn black.
        palette.assign(paletteCount, png_color{0, 0, 0});
        for (size_t i = 0; i < palette.size() && i < s.source.palette.size(); ++i)
            palette[i] = png_color{s.source.palette[i][0], s.source.palette[i][1], s.source.palette[i][2]};
        layout.palette = palette.data();
        layout.paletteCount = static_cast<int>(palette.size());
        break;
    }
    if (!PngStart(s.png, s.info, s.file, &layout)) {
        *error = std::string("libpng: ") + s.message;
        return false;
    }
    return true;
}

bool PngWriter::WriteRow(const uint8_t *row, size_t rowBytes, std::string *error) {
    State &s = *state_;
    if (s.png == nullptr) {
        *error = "no PNG file is open";
        return false;
    }
    if (s.rowsWritten >= s.source.header.height) {
        *error = "more rows than the image's height";
        return false;
    }
    std::vector<uint8_t> pixels = ConvertRow(s.source, s.form, row, rowBytes);
    if (s.holding) {
        s.held.insert(s.held.end(), pixels.begin(), pixels.end());
    } else {
        std::vector<uint8_t> packed;
        const uint8_t *out = pixels.data();
        if (s.form == PngForm::kPalette) {
            const int depth = s.source.header.bitsPerPixel <= 1 ? 1 : s.source.header.bitsPerPixel <= 4 ? 4 : 8;
            PackIndices(pixels.data(), s.source.header.width, depth, &packed);
            out = packed.data();
        }
        if (!PngRow(s.png, out)) {
            *error = std::string("libpng: ") + s.message;
            return false;
        }
    }
    ++s.rowsWritten;
    return true;
}

bool PngWriter::Finish(std::string *error) {
    State &s = *state_;
    if (s.png == nullptr) {
        *error = "no PNG file is open";
        return false;
    }
    if (s.rowsWritten != s.source.header.height) {
        *error = "the image ended after " + std::to_string(s.rowsWritten) + " of " +
                 std::to_string(s.source.header.height) + " rows";
        Abandon();
        return false;
    }
    bool ok = true;
    if (s.holding) {
        const uint8_t highest = s.held.empty() ? 0 : *std::max_element(s.held.begin(), s.held.end());
        const int depth = highest < 2 ? 1 : highest < 4 ? 2 : highest < 16 ? 4 : 8;
        ok = StartPng(depth, static_cast<uint32_t>(highest) + 1, error);
        const uint32_t width = s.source.header.width;
        std::vector<uint8_t> packed;
        for (uint32_t y = 0; ok && y < s.source.header.height; ++y) {
            PackIndices(s.held.data() + static_cast<size_t>(y) * width, width, depth, &packed);
            if (!PngRow(s.png, packed.data())) {
                *error = std::string("libpng: ") + s.message;
                ok = false;
            }
        }
        std::vector<uint8_t>().swap(s.held);
        if (!ok) {
            Abandon();
            return false;
        }
    }
    ok = PngEnd(s.png, s.info);
    png_destroy_write_struct(&s.png, &s.info);
    s.png = nullptr;
    s.info = nullptr;
    if (!ok) *error = std::string("libpng: ") + s.message;
    if (s.ownFile) {
        if (std::fclose(s.file) != 0 && ok) {
            ok = false;
            *error = "cannot write " + s.path + ": " + std::strerror(errno);
        }
        if (!ok) std::remove(s.path.c_str());
    } else if (std::fflush(s.file) != 0 && ok) {
        ok = false;
        *error = std::string("cannot write to standard output: ") + std::strerror(errno);
    }
    s.file = nullptr;
    s.path.clear();
    return ok;
}

void PngWriter::Abandon() {
    State &s = *state_;
    if (s.png != nullptr) png_destroy_write_struct(&s.png, s.info != nullptr ? &s.info : nullptr);
    s.png = nullptr;
    s.info = nullptr;
    std::vector<uint8_t>().swap(s.held);
    if (s.file != nullptr && s.ownFile) {
        std::fclose(s.file);
        std::remove(s.path.c_str());
    }
    s.file = nullptr;
    s.path.clear();
}

bool PngAvailable() { return true; }

#else  // no libpng in this build: the tool says so instead of writing files

struct PngWriter::State {
    PngForm form = PngForm::kGrey;
};
PngWriter::PngWriter() : state_(new State) {}
PngWriter::~PngWriter() { delete state_; }
PngForm PngWriter::form() const { return state_->form; }
bool PngWriter::Open(const std::string &, const PngSource &, const PngDensity &, std::string *error) {
    *error = "this pxtiff was built without libpng";
    return false;
}
bool PngWriter::OpenStream(std::FILE *, const PngSource &, const PngDensity &, std::string *error) {
    *error = "this pxtiff was built without libpng";
    return false;
}
bool PngWriter::Start(const PngSource &, const PngDensity &, std::string *error) {
    *error = "this pxtiff was built without libpng";
    return false;
}
bool PngWriter::WriteRow(const uint8_t *, size_t, std::string *error) {
    *error = "this pxtiff was built without libpng";
    return false;
}
bool PngWriter::Finish(std::string *error) {
    *error = "this pxtiff was built without libpng";
    return false;
}
void PngWriter::Abandon() {}
bool PngAvailable() { return false; }

#endif

}  // namespace pxhost
