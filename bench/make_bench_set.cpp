// Writes the benchmark's files: a fax page, a photograph-like RGB picture and
// its grey version, each in the compressions listed in kFiles, written by
// libtiff as its own tools would (libtiff's default strip size).
//
//   make_bench_set DIR     writes DIR/<name>.tif for every entry of kFiles, and
//                          DIR/files.txt, their paths in that order
//
// A new row of the benchmark is one more line in kFiles; a compression the
// filter refuses is skipped by the benchmark, so rows may be added before the
// filter reads them.
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

enum class Picture { kFaxPage, kPhotoRgb, kPhotoGrey };

struct File {
    const char *name;
    Picture picture;
    uint16_t compression;
    uint16_t predictor;   // 1: none
    uint32_t t4Options;   // Compression 3 only
};

const File kFiles[] = {
    {"fax-t6", Picture::kFaxPage, COMPRESSION_CCITTFAX4, 1, 0},
    {"fax-t4-2d", Picture::kFaxPage, COMPRESSION_CCITTFAX3, 1, GROUP3OPT_2DENCODING},
    {"fax-t4-2d-fill", Picture::kFaxPage, COMPRESSION_CCITTFAX3, 1, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
    {"fax-t4-1d", Picture::kFaxPage, COMPRESSION_CCITTFAX3, 1, 0},
    {"fax-mh", Picture::kFaxPage, COMPRESSION_CCITTRLE, 1, 0},
    {"fax-lzw", Picture::kFaxPage, COMPRESSION_LZW, 1, 0},
    {"fax-packbits", Picture::kFaxPage, COMPRESSION_PACKBITS, 1, 0},
    {"fax-none", Picture::kFaxPage, COMPRESSION_NONE, 1, 0},
    {"rgb-lzw", Picture::kPhotoRgb, COMPRESSION_LZW, 1, 0},
    {"rgb-lzw-pred", Picture::kPhotoRgb, COMPRESSION_LZW, 2, 0},
    {"rgb-packbits", Picture::kPhotoRgb, COMPRESSION_PACKBITS, 1, 0},
    {"rgb-none", Picture::kPhotoRgb, COMPRESSION_NONE, 1, 0},
    {"grey-lzw", Picture::kPhotoGrey, COMPRESSION_LZW, 1, 0},
    {"grey-lzw-pred", Picture::kPhotoGrey, COMPRESSION_LZW, 2, 0},
    {"grey-packbits", Picture::kPhotoGrey, COMPRESSION_PACKBITS, 1, 0},
    {"grey-none", Picture::kPhotoGrey, COMPRESSION_NONE, 1, 0},
    // Once the filter reads them:
    {"rgb-deflate", Picture::kPhotoRgb, COMPRESSION_ADOBE_DEFLATE, 1, 0},
    {"rgb-deflate-pred", Picture::kPhotoRgb, COMPRESSION_ADOBE_DEFLATE, 2, 0},
    {"rgb-jpeg", Picture::kPhotoRgb, COMPRESSION_JPEG, 1, 0},
    {"grey-deflate", Picture::kPhotoGrey, COMPRESSION_ADOBE_DEFLATE, 1, 0},
    {"grey-jpeg", Picture::kPhotoGrey, COMPRESSION_JPEG, 1, 0},
};

constexpr uint32_t kFaxWidth = 2548, kFaxHeight = 3296;
constexpr uint32_t kPhotoWidth = 3072, kPhotoHeight = 2048;

uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// A page of a letter at 300 dpi: a letterhead rule, a frame, lines of "words"
// made of glyph-like strokes, a table, and a halftone patch (an ordered dither
// of a gradient, as a scanned photograph comes out). 1 is black.
Bytes FaxPage() {
    const uint32_t rowBytes = (kFaxWidth + 7) / 8;
    Bytes page(static_cast<size_t>(rowBytes) * kFaxHeight, 0);
    auto set = [&](uint32_t x, uint32_t y) {
        if (x < kFaxWidth && y < kFaxHeight) page[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    };
    auto box = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) set(x, y);
    };
    // Frame and letterhead.
    box(150, 150, 2400, 156);
    box(150, 3140, 2400, 3146);
    box(150, 150, 156, 3146);
    box(2394, 150, 2400, 3146);
    box(200, 220, 1400, 300);
    // Text: lines of words of glyphs 20 to 26 pixels wide, 34 high.
    for (uint32_t line = 0; line < 46; ++line) {
        const uint32_t top = 360 + line * 48;
        if (line >= 20 && line < 34) continue;  // room for the table and the patch
        uint32_t x = 220;
        uint32_t n = line * 7919u;
        while (x < 2300) {
            n = n * 1103515245u + 12345u;
            const uint32_t letters = 2 + (n >> 16) % 9;
            for (uint32_t l = 0; l < letters && x < 2320; ++l) {
                const uint32_t g = Hash(x, top);
                const uint32_t w = 18 + g % 8;
                // A glyph: a few strokes of 3 pixels (stems, bars, a bowl).
                if (g & 1) box(x, top + 4, x + 3, top + 34);
                if (g & 2) box(x + w - 5, top + 4, x + w - 2, top + 34);
                if (g & 4) box(x, top + 4, x + w - 2, top + 7);
                if (g & 8) box(x, top + 18, x + w - 2, top + 21);
                if (g & 16) box(x, top + 31, x + w - 2, top + 34);
                if ((g & 31) == 0) box(x + w / 2 - 1, top, x + w / 2 + 2, top + 34);
                if (g & 32) box(x + w / 2 - 1, top + 34, x + w / 2 + 2, top + 44);  // descender
                x += w + 4;
            }
            x += 24;
        }
    }
    // A table of 6 x 8 cells.
    for (uint32_t r = 0; r <= 8; ++r) box(220, 1330 + r * 40, 1300, 1332 + r * 40);
    for (uint32_t c = 0; c <= 6; ++c) box(220 + c * 180, 1330, 222 + c * 180, 1652);
    // The halftone patch: a gradient and a circle through a 4x4 ordered dither.
    static const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (uint32_t y = 1330; y < 2000; ++y) {
        for (uint32_t x = 1400; x < 2300; ++x) {
            const double dx = x - 1850.0, dy = y - 1665.0;
            double v = (x - 1400) / 900.0 * 0.7 + (y - 1330) / 670.0 * 0.3;
            if (dx * dx + dy * dy < 250.0 * 250.0) v = 1.0 - v * 0.8;
            if (v * 16 > kBayer[y % 4][x % 4] + 0.5) set(x, y);
        }
    }
    return page;
}

// A photograph-like picture: a sky gradient, hills with texture, a sun, hard
// edges of buildings with windows, and sensor noise of a few levels all over.
Bytes PhotoRgb() {
    Bytes img(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3);
    for (uint32_t y = 0; y < kPhotoHeight; ++y) {
        for (uint32_t x = 0; x < kPhotoWidth; ++x) {
            const double fx = x / static_cast<double>(kPhotoWidth), fy = y / static_cast<double>(kPhotoHeight);
            double r = 90 + 80 * fy, g = 140 + 60 * fy, b = 230 - 40 * fy;  // sky
            const double hill = 0.55 + 0.08 * std::sin(fx * 9.0) + 0.04 * std::sin(fx * 23.0 + 1.0);
            if (fy > hill) {
                const double t = 0.5 + 0.5 * std::sin(x * 0.05 + std::sin(y * 0.03) * 3.0);
                r = 60 + 40 * t + 30 * (fy - hill);
                g = 110 + 50 * t;
                b = 40 + 20 * t;
            }
            const double sx = fx - 0.8, sy = fy - 0.2;
            if (sx * sx + sy * sy < 0.004) r = 255, g = 240, b = 180;
            // Buildings: flat walls with a grid of windows.
            const uint32_t bx = x / 256;
            const uint32_t top = 900 + (Hash(bx, 7) % 500);
            if (bx % 3 != 1 && y > top && y > kPhotoHeight * hill - 100) {
                const uint32_t shade = 120 + Hash(bx, 3) % 80;
                r = shade, g = shade - 10, b = shade - 20;
                if ((x % 256) > 20 && (x % 256) < 236 && (x % 32) < 18 && (y % 48) < 28) {
                    const bool lit = Hash(x / 32, y / 48) % 3 == 0;
                    r = lit ? 230 : 40, g = lit ? 210 : 50, b = lit ? 120 : 70;
                }
            }
            const uint32_t n = Hash(x, y);
            uint8_t *p = &img[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
            const double v[3] = {r, g, b};
            for (int s = 0; s < 3; ++s) {
                const int noisy = static_cast<int>(v[s]) + static_cast<int>((n >> (8 * s)) % 5) - 2;
                p[s] = static_cast<uint8_t>(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy);
            }
        }
    }
    return img;
}

Bytes Grey(const Bytes &rgb) {
    Bytes grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
    return grey;
}

bool Write(const std::string &path, const File &f, const Bytes &pixels) {
    const bool fax = f.picture == Picture::kFaxPage;
    const uint32_t width = fax ? kFaxWidth : kPhotoWidth, height = fax ? kFaxHeight : kPhotoHeight;
    const uint16_t samples = f.picture == Picture::kPhotoRgb ? 3 : 1;
    const uint16_t bits = fax ? 1 : 8;
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 fax ? PHOTOMETRIC_MINISWHITE : samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression)) {
        TIFFClose(tif);
        return false;
    }
    if (f.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, f.t4Options);
    if (f.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
    if (f.compression == COMPRESSION_JPEG) {
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
        if (samples == 3) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    const size_t rowBytes = fax ? (width + 7) / 8 : static_cast<size_t>(width) * samples;
    Bytes row(rowBytes);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
                  pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes), row.begin());
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_set DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    TIFFSetWarningHandler(nullptr);
    const Bytes fax = FaxPage();
    const Bytes rgb = PhotoRgb();
    const Bytes grey = Grey(rgb);
    // files.txt lists the files written, in the order of kFiles.
    std::FILE *list = std::fopen((dir + "/files.txt").c_str(), "w");
    if (!list) {
        std::fprintf(stderr, "%s: cannot write files.txt\n", dir.c_str());
        return 1;
    }
    for (const File &f : kFiles) {
        const Bytes &pixels = f.picture == Picture::kFaxPage ? fax : f.picture == Picture::kPhotoRgb ? rgb : grey;
        const std::string path = dir + "/" + f.name + ".tif";
        if (!Write(path, f, pixels)) {
            std::fprintf(stderr, "%s: libtiff cannot write it (compression %u), left out\n", path.c_str(),
                         f.compression);
            std::remove(path.c_str());
            continue;
        }
        std::fprintf(list, "%s\n", path.c_str());
    }
    std::fclose(list);
    return 0;
}
