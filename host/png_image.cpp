// PNG output of the pxtiff tool. The picture is drawn only from what the
// filter gave the host: the kind flags say how to read a pixel (bilevel,
// grey, palette, RGB, and whether 0 is white), bits per pixel say how wide a
// pixel is, and the palette gives the colours.
#include "host/png_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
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
    return PngForm::kGrey;
}

std::vector<uint8_t> ConvertRow(const PngSource &source, PngForm form, const uint8_t *row, size_t rowBytes) {
    const BitmapHeader &h = source.header;
    const uint32_t width = h.width;
    const uint32_t bpp = h.bitsPerPixel;
    const bool zeroIsWhite = (h.kindFlags & PX_KIND_ZERO_IS_WHITE) != 0;
    std::vector<uint8_t> out;
    if (row == nullptr) rowBytes = 0;

    if (form == PngForm::kRgb && (h.kindFlags & PX_KIND_RGB)) {
        out.resize(static_cast<size_t>(width) * 3);
        uint32_t sampleBits = 8, samples = 3;
        RgbLayout(bpp, &sampleBits, &samples);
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

    // Grey and bilevel. A pixel of more than 16 bits, or of several 8-bit
    // samples, is drawn from its first sample.
    uint32_t bits = bpp;
    if (bits > 8 && bits % 8 == 0) bits = 8;
    if (bits > 16) bits = 16;
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t v = bits == 0 ? 0 : ScaleTo8(TakeSample(row, rowBytes, static_cast<uint64_t>(x) * bpp, bits), bits);
        out[x] = zeroIsWhite ? static_cast<uint8_t>(255 - v) : v;
    }
    return out;
}

#if defined(PXTIFF_HAVE_PNG)

struct PngWriter::State {
    std::FILE *file = nullptr;
    std::string path;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source;
    PngForm form = PngForm::kGrey;
    uint32_t rowsWritten = 0;
    char message[256] = {};
};

namespace {

void OnPngError(png_structp png, png_const_charp message) {
    auto *state = static_cast<char *>(png_get_error_ptr(png));
    if (state != nullptr) std::snprintf(state, 256, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls of each step sit in functions of their own that hold no
// C++ objects, so that libpng's long jump on an error skips no destructor.
bool PngStart(png_structp png, png_infop info, std::FILE *file, uint32_t width, uint32_t height, int colorType,
              const png_color *palette, int paletteCount) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, paletteCount);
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

}  // namespace

PngWriter::PngWriter() : state_(new State) {}

PngWriter::~PngWriter() {
    Abandon();
    delete state_;
}

bool PngWriter::Open(const std::string &path, const PngSource &source, std::string *error) {
    Abandon();
    State &s = *state_;
    s.source = source;
    s.form = ChoosePngForm(source);
    s.rowsWritten = 0;
    s.message[0] = 0;
    if (source.header.width == 0 || source.header.height == 0) {
        *error = "the image has no pixels";
        return false;
    }
    s.file = std::fopen(path.c_str(), "wb");
    if (s.file == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    s.path = path;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.message, OnPngError, OnPngWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        *error = "libpng could not start";
        Abandon();
        return false;
    }

    int colorType = PNG_COLOR_TYPE_GRAY;
    std::vector<png_color> palette;
    if (s.form == PngForm::kRgb) {
        colorType = PNG_COLOR_TYPE_RGB;
    } else if (s.form == PngForm::kPalette) {
        colorType = PNG_COLOR_TYPE_PALETTE;
        // Indices without a colour of their own are drawn black.
        palette.assign(static_cast<size_t>(1) << source.header.bitsPerPixel, png_color{0, 0, 0});
        for (size_t i = 0; i < palette.size() && i < source.palette.size(); ++i)
            palette[i] = png_color{source.palette[i][0], source.palette[i][1], source.palette[i][2]};
    }
    if (!PngStart(s.png, s.info, s.file, source.header.width, source.header.height, colorType, palette.data(),
                  static_cast<int>(palette.size()))) {
        *error = std::string("libpng: ") + s.message;
        Abandon();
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
    if (!PngRow(s.png, pixels.data())) {
        *error = std::string("libpng: ") + s.message;
        return false;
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
    bool ok = PngEnd(s.png, s.info);
    png_destroy_write_struct(&s.png, &s.info);
    s.png = nullptr;
    s.info = nullptr;
    if (!ok) *error = std::string("libpng: ") + s.message;
    if (std::fclose(s.file) != 0 && ok) {
        ok = false;
        *error = "cannot write " + s.path + ": " + std::strerror(errno);
    }
    s.file = nullptr;
    if (!ok) std::remove(s.path.c_str());
    s.path.clear();
    return ok;
}

void PngWriter::Abandon() {
    State &s = *state_;
    if (s.png != nullptr) png_destroy_write_struct(&s.png, s.info != nullptr ? &s.info : nullptr);
    s.png = nullptr;
    s.info = nullptr;
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
        std::remove(s.path.c_str());
    }
    s.path.clear();
}

#else  // no libpng in this build (the Win32 one): a small writer of its own

// The picture's data goes into the zlib stream as stored (uncompressed)
// deflate blocks: larger files than libpng writes, but exact, and nothing to
// depend on. Blocks of up to 65535 bytes each go out as IDAT chunks while the
// rows come; the last one, the Adler-32 of the data and IEND at the end.
namespace {

constexpr size_t kStoredBlockMax = 65535;

uint32_t Crc32(uint32_t crc, const uint8_t *data, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void PutU32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

struct PngWriter::State {
    std::FILE *file = nullptr;
    std::string path;
    PngSource source;
    PngForm form = PngForm::kGrey;
    uint32_t rowsWritten = 0;
    std::vector<uint8_t> pending;  // picture data not yet in a block
    uint32_t adlerA = 1, adlerB = 0;
    bool failed = false;

    void Chunk(const char type[4], const std::vector<uint8_t> &data) {
        std::vector<uint8_t> out;
        PutU32(&out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        PutU32(&out, Crc32(0, out.data() + 4, out.size() - 4));
        if (std::fwrite(out.data(), 1, out.size(), file) != out.size()) failed = true;
    }
    // One stored block of the pending data (at most kStoredBlockMax bytes),
    // as the next IDAT chunk; the zlib header goes before the first.
    void Block(bool last, bool first) {
        const size_t n = std::min(pending.size(), kStoredBlockMax);
        std::vector<uint8_t> data;
        if (first) data = {0x78, 0x01};
        data.push_back(last ? 1 : 0);
        data.push_back(static_cast<uint8_t>(n));
        data.push_back(static_cast<uint8_t>(n >> 8));
        data.push_back(static_cast<uint8_t>(~n));
        data.push_back(static_cast<uint8_t>(~n >> 8));
        data.insert(data.end(), pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n));
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n));
        if (last) PutU32(&data, (adlerB << 16) | adlerA);
        Chunk("IDAT", data);
    }
    bool started = false;
    void Add(const uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            adlerA = (adlerA + p[i]) % 65521u;
            adlerB = (adlerB + adlerA) % 65521u;
        }
        pending.insert(pending.end(), p, p + n);
        while (pending.size() > kStoredBlockMax) {
            Block(false, !started);
            started = true;
        }
    }
};

PngWriter::PngWriter() : state_(new State) {}

PngWriter::~PngWriter() {
    Abandon();
    delete state_;
}

bool PngWriter::Open(const std::string &path, const PngSource &source, std::string *error) {
    Abandon();
    State &s = *state_;
    s = State();
    s.source = source;
    s.form = ChoosePngForm(source);
    if (source.header.width == 0 || source.header.height == 0) {
        *error = "the image has no pixels";
        return false;
    }
    s.file = std::fopen(path.c_str(), "wb");
    if (s.file == nullptr) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    s.path = path;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::fwrite(kSignature, 1, 8, s.file) != 8) s.failed = true;
    std::vector<uint8_t> ihdr;
    PutU32(&ihdr, source.header.width);
    PutU32(&ihdr, source.header.height);
    const uint8_t colorType = s.form == PngForm::kRgb ? 2 : s.form == PngForm::kPalette ? 3 : 0;
    ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
    s.Chunk("IHDR", ihdr);
    if (s.form == PngForm::kPalette) {
        // Indices without a colour of their own are drawn black.
        std::vector<uint8_t> plte(static_cast<size_t>(3) << source.header.bitsPerPixel, 0);
        for (size_t i = 0; i < plte.size() / 3 && i < source.palette.size(); ++i)
            std::memcpy(&plte[3 * i], source.palette[i].data(), 3);
        s.Chunk("PLTE", plte);
    }
    if (s.failed) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    return true;
}

bool PngWriter::WriteRow(const uint8_t *row, size_t rowBytes, std::string *error) {
    State &s = *state_;
    if (s.file == nullptr) {
        *error = "no PNG file is open";
        return false;
    }
    if (s.rowsWritten >= s.source.header.height) {
        *error = "more rows than the image's height";
        return false;
    }
    const uint8_t filterNone = 0;
    std::vector<uint8_t> pixels = ConvertRow(s.source, s.form, row, rowBytes);
    s.Add(&filterNone, 1);
    s.Add(pixels.data(), pixels.size());
    ++s.rowsWritten;
    if (s.failed) {
        *error = "cannot write " + s.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PngWriter::Finish(std::string *error) {
    State &s = *state_;
    if (s.file == nullptr) {
        *error = "no PNG file is open";
        return false;
    }
    if (s.rowsWritten != s.source.header.height) {
        *error = "the image ended after " + std::to_string(s.rowsWritten) + " of " +
                 std::to_string(s.source.header.height) + " rows";
        Abandon();
        return false;
    }
    s.Block(true, !s.started);
    s.Chunk("IEND", {});
    bool ok = !s.failed;
    if (std::fclose(s.file) != 0) ok = false;
    s.file = nullptr;
    if (!ok) {
        *error = "cannot write " + s.path + ": " + std::strerror(errno);
        std::remove(s.path.c_str());
    }
    s.path.clear();
    return ok;
}

void PngWriter::Abandon() {
    State &s = *state_;
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
        std::remove(s.path.c_str());
    }
    s.path.clear();
}

#endif

}  // namespace pxhost
