// PNG output of the pxtiff tool. The picture is drawn only from what the
// filter gave the host: the kind flags say how to read a pixel (bilevel,
// grey, palette, RGB, and whether 0 is white), bits per pixel say how wide a
// pixel is, and the palette gives the colours. The resolution comes from the
// tool, which reads it from the directory itself. The file is written with
// libpng where the build has it; otherwise (the Win32 build: there is no
// libpng for mingw) by a small encoder of its own whose image data is stored,
// not compressed.
#include "host/png_image.h"

#include <algorithm>
#include <array>
#include <memory>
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

namespace {

// Palette pictures are held (one byte per pixel) until their last row, so
// that the palette can stop at the highest index used and the indices take
// no more bits than that needs. Larger pictures are written as they come,
// with every colour the filter sent.
constexpr uint64_t kMaxHeldPaletteBytes = 256u << 20;

constexpr int kColorGrey = 0;
constexpr int kColorRgb = 2;
constexpr int kColorPalette = 3;

struct PngLayout {
    uint32_t width = 0, height = 0;
    int bitDepth = 8, colorType = kColorGrey;
    std::vector<std::array<uint8_t, 3>> palette;  // palette pictures
    PngDensity density;
    PngForm form = PngForm::kGrey;
};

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

#if defined(PXTIFF_HAVE_PNG)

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

void OnPngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<char *>(png_get_error_ptr(png));
    if (state != nullptr) std::snprintf(state, 256, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls of each step sit in functions of their own that hold no
// C++ objects, so that libpng's long jump on an error skips no destructor.
bool PngStart(png_structp png, png_infop info, std::FILE *file, const PngLayout *l, const png_color *palette,
              int paletteCount, Packing packing) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, l->width, l->height, l->bitDepth, l->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (l->colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, paletteCount);
    if (l->density.present)
        png_set_pHYs(png, info, l->density.x, l->density.y,
                     l->density.unit == 1 ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    png_set_compression_level(png, packing.level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, packing.filters);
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

// The PNG encoder: libpng.
class Encoder {
public:
    ~Encoder() {
        if (png_ != nullptr) png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
    }
    bool Start(std::FILE *file, const PngLayout &layout, std::string *error) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, message_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            *error = "libpng could not start";
            return false;
        }
        std::vector<png_color> palette;
        for (const auto &c : layout.palette) palette.push_back(png_color{c[0], c[1], c[2]});
        if (!PngStart(png_, info_, file, &layout, palette.data(), static_cast<int>(palette.size()),
                      PackingFor(layout.form))) {
            *error = std::string("libpng: ") + message_;
            return false;
        }
        return true;
    }
    bool Row(const uint8_t *row, size_t /*bytes*/, std::string *error) {
        if (PngRow(png_, row)) return true;
        *error = std::string("libpng: ") + message_;
        return false;
    }
    bool End(std::string *error) {
        if (PngEnd(png_, info_)) return true;
        *error = std::string("libpng: ") + message_;
        return false;
    }

private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    char message_[256] = {};
};

#else  // no libpng

void PutBe32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t Crc32(const uint8_t *data, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// The PNG encoder without libpng: the zlib stream of the image data is made
// of stored deflate blocks (up to 65535 bytes each, one IDAT chunk each, sent
// while the rows come), every row with filter type 0, and the data's Adler-32
// at the end. Larger files than libpng writes, the same pixels.
class Encoder {
public:
    bool Start(std::FILE *file, const PngLayout &layout, std::string *error) {
        file_ = file;
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (std::fwrite(kSignature, 1, 8, file_) != 8) failed_ = true;
        std::vector<uint8_t> ihdr;
        PutBe32(&ihdr, layout.width);
        PutBe32(&ihdr, layout.height);
        ihdr.insert(ihdr.end(), {static_cast<uint8_t>(layout.bitDepth), static_cast<uint8_t>(layout.colorType), 0, 0, 0});
        Chunk("IHDR", ihdr);
        if (layout.colorType == kColorPalette) {
            std::vector<uint8_t> plte;
            for (const auto &c : layout.palette) plte.insert(plte.end(), c.begin(), c.end());
            Chunk("PLTE", plte);
        }
        if (layout.density.present) {
            std::vector<uint8_t> phys;
            PutBe32(&phys, layout.density.x);
            PutBe32(&phys, layout.density.y);
            phys.push_back(layout.density.unit);
            Chunk("pHYs", phys);
        }
        return Check(error);
    }
    bool Row(const uint8_t *row, size_t bytes, std::string *error) {
        const uint8_t filterNone = 0;
        Add(&filterNone, 1);
        Add(row, bytes);
        return Check(error);
    }
    bool End(std::string *error) {
        Block(true);
        Chunk("IEND", {});
        return Check(error);
    }

private:
    bool Check(std::string *error) {
        if (failed_) *error = std::string("cannot write the picture: ") + std::strerror(errno);
        return !failed_;
    }
    void Chunk(const char type[4], const std::vector<uint8_t> &data) {
        std::vector<uint8_t> out;
        PutBe32(&out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        PutBe32(&out, Crc32(out.data() + 4, out.size() - 4));
        if (std::fwrite(out.data(), 1, out.size(), file_) != out.size()) failed_ = true;
    }
    void Add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            adlerA_ = (adlerA_ + p[i]) % 65521u;
            adlerB_ = (adlerB_ + adlerA_) % 65521u;
        }
        pending_.insert(pending_.end(), p, p + n);
        while (pending_.size() > kStoredBlockMax) Block(false);
    }
    // One stored block of up to kStoredBlockMax pending bytes, as an IDAT
    // chunk; the zlib header goes before the first block, the Adler-32 after
    // the last.
    void Block(bool last) {
        const size_t n = std::min(pending_.size(), kStoredBlockMax);
        std::vector<uint8_t> data;
        if (!started_) data = {0x78, 0x01};
        started_ = true;
        data.push_back(last ? 1 : 0);
        data.push_back(static_cast<uint8_t>(n));
        data.push_back(static_cast<uint8_t>(n >> 8));
        data.push_back(static_cast<uint8_t>(~n));
        data.push_back(static_cast<uint8_t>(~n >> 8));
        data.insert(data.end(), pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(n));
        if (last) PutBe32(&data, (adlerB_ << 16) | adlerA_);
        Chunk("IDAT", data);
    }

    static constexpr size_t kStoredBlockMax = 65535;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> pending_;
    uint32_t adlerA_ = 1, adlerB_ = 0;
    bool started_ = false;
    bool failed_ = false;
};

#endif

// Bytes of one packed row of the layout.
size_t PackedRowBytes(const PngLayout &l) {
    const size_t channels = l.colorType == kColorRgb ? 3 : 1;
    return (static_cast<size_t>(l.width) * channels * l.bitDepth + 7) / 8;
}

}  // namespace

struct PngWriter::State {
    std::FILE *file = nullptr;
    bool ownFile = false;  // false for standard output
    std::string path;
    std::unique_ptr<Encoder> encoder;  // from Start to Finish or Abandon
    PngLayout layout;
    PngSource source;
    PngDensity density;
    PngForm form = PngForm::kGrey;
    uint32_t rowsWritten = 0;
    bool holding = false;          // palette rows are held until Finish
    std::vector<uint8_t> held;     // width x height indices
};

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
    s.encoder = std::make_unique<Encoder>();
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
    if (StartPng(depth, s.form == PngForm::kPalette ? 1u << source.header.bitsPerPixel : 0, error)) return true;
    Abandon();
    return false;
}

bool PngWriter::StartPng(int depth, uint32_t paletteCount, std::string *error) {
    State &s = *state_;
    PngLayout &layout = s.layout;
    layout = PngLayout();
    layout.width = s.source.header.width;
    layout.height = s.source.header.height;
    layout.density = s.density;
    layout.form = s.form;
    switch (s.form) {
    case PngForm::kBilevel: layout.bitDepth = 1; break;
    case PngForm::kGrey4: layout.bitDepth = 4; break;
    case PngForm::kGrey: break;
    case PngForm::kRgb: layout.colorType = kColorRgb; break;
    case PngForm::kPalette:
        layout.colorType = kColorPalette;
        layout.bitDepth = depth;
        // Indices without a colour of their own are drawn black.
        layout.palette.assign(paletteCount, {0, 0, 0});
        for (size_t i = 0; i < layout.palette.size() && i < s.source.palette.size(); ++i)
            layout.palette[i] = s.source.palette[i];
        break;
    }
    return s.encoder->Start(s.file, layout, error);
}

bool PngWriter::WriteRow(const uint8_t *row, size_t rowBytes, std::string *error) {
    State &s = *state_;
    if (s.encoder == nullptr) {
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
            PackIndices(pixels.data(), s.source.header.width, s.layout.bitDepth, &packed);
            out = packed.data();
        }
        if (!s.encoder->Row(out, PackedRowBytes(s.layout), error)) return false;
    }
    ++s.rowsWritten;
    return true;
}

bool PngWriter::Finish(std::string *error) {
    State &s = *state_;
    if (s.encoder == nullptr) {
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
            ok = s.encoder->Row(packed.data(), packed.size(), error);
        }
        std::vector<uint8_t>().swap(s.held);
        if (!ok) {
            Abandon();
            return false;
        }
    }
    ok = s.encoder->End(error);
    s.encoder.reset();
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
    s.encoder.reset();
    std::vector<uint8_t>().swap(s.held);
    if (s.file != nullptr && s.ownFile) {
        std::fclose(s.file);
        std::remove(s.path.c_str());
    }
    s.file = nullptr;
    s.path.clear();
}

bool PngAvailable() { return true; }

}  // namespace pxhost
