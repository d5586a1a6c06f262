// Row conversion speed: the conversion stage making every row of a large
// image from its stored samples in memory, against libtiff's
// TIFFReadRGBAImageOriented of the same uncompressed file (which reads the
// same bytes and converts them into its RGBA picture).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "decode/row_convert.h"
#include "host/host_file.h"
#include "interface/stream_block.h"
#include "tiff/check_image_desc.h"
#include "tiff/load_directory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One benchmark case. The numbers are raw TIFF tag values, so planar 2 stores each sample in a
// plane of its own, and subH and subV matter only for photometric 6 (YCbCr).
struct Layout {
    const char *name;
    uint16_t bits, samples, photometric, planar, subH, subV;
    uint16_t extra;  // ExtraSamples value of one extra sample, 0 for none
};
const Layout kLayouts[] = {
    {"Rgb16", 16, 3, 2, 1, 1, 1, 0},      {"RgbSeparate", 8, 3, 2, 2, 1, 1, 0},
    {"RgbaUnassociated16", 16, 4, 2, 1, 1, 1, 2}, {"Grey12", 12, 1, 1, 1, 1, 1, 0},
    {"YCbCr2x2", 8, 3, 6, 1, 2, 2, 0},    {"Cmyk8", 8, 4, 5, 1, 1, 1, 0},
    {"Lab8", 8, 3, 8, 1, 1, 1, 0},
};

// Shared by the file writer and both benchmarks, so both sides convert the same number of pixels.
constexpr uint32_t kWidth = 2048, kHeight = 1536;

// Bytes of one stored unit of one plane. For YCbCr a unit is a row of blocks, each holding subH *
// subV luma bytes and two chroma bytes: with 2x2, 1024 blocks of 6 bytes make 6144 bytes for two
// picture rows. Otherwise it is one row rounded up to whole bytes, such as 2048 * 12 / 8 = 3072
// for Grey12.
uint64_t UnitBytes(const Layout &l) {
    if (l.photometric == 6) return uint64_t((kWidth + l.subH - 1) / l.subH) * (l.subH * l.subV + 2);
    return (uint64_t(kWidth) * (l.planar == 2 ? 1 : l.samples) * l.bits + 7) / 8;
}

// One strip per plane, filled with a smooth pattern and some noise.
const Bytes &FileFor(const Layout &l) {
    // Files are made once per layout and kept, so both benchmarks of a layout get identical bytes.
    // A returned reference holds only until a call for a new layout, since growing the vector
    // moves its elements.
    static std::vector<std::pair<std::string, Bytes>> files;
    for (auto &f : files)
        if (f.first == l.name) return f.second;
    const std::string path = (std::filesystem::temp_directory_path() / (std::string("pxtiff_convert_") + l.name + ".tif")).string();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    if (l.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &l.extra);
    if (l.photometric == 6) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, l.subH, l.subV);
    const uint32_t planes = l.planar == 2 ? l.samples : 1;
    // YCbCr strips are counted in rows of blocks: 1536 rows with subV 2 give 768 units.
    const uint32_t units = l.photometric == 6 ? (kHeight + l.subV - 1) / l.subV : kHeight;
    Bytes strip(size_t(UnitBytes(l) * units));
    uint32_t noise = 12345;
    // The ramp rises by one every 7 bytes and wraps at 256; the generator's high bits add 0 to 7.
    for (size_t i = 0; i < strip.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        strip[i] = uint8_t((i / 7) + ((noise >> 28) & 7));
    }
    // With one strip per plane, the strip number is also the plane number. Every plane gets the
    // same bytes, written as they are, without encoding.
    for (uint32_t p = 0; p < planes; ++p) TIFFWriteRawStrip(tif, p, strip.data(), tmsize_t(strip.size()));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    Bytes bytes;
    std::string error;
    pxhost::ReadWholeFile(path, &bytes, &error);
    std::remove(path.c_str());
    files.emplace_back(l.name, std::move(bytes));
    return files.back().second;
}

void Filter(benchmark::State &state, const Layout &l) {
    const Bytes &bytes = FileFor(l);
    pxhost::MemoryFile mem(bytes);
    auto sb = std::make_unique<StreamBlock>();
    FileWrapper fw{mem.host(), nullptr};
    sb->file = &fw;
    sb->byteOrder = pxtiff::kOrderII;
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory, low byte first
    // in this byte order.
    const uint32_t first = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    pxtiff::LoadDirectory(sb->Reader(), first, sb->byteOrder, &sb->desc, &sb->nextIfd);
    pxtiff::RowPlan plan{};
    if (pxtiff::PlanDelivery(&sb->desc, &plan) != 0 || !plan.converts ||
        pxtiff::OpenRowConvert(&sb->desc, plan) != 0) {
        state.SkipWithError("no conversion plan");
        return;
    }
    // The stored strips of the planes, straight from the file's bytes.
    std::vector<const uint8_t *> starts(plan.planes);
    const uint64_t planeBytes = UnitBytes(l) * pxtiff::StripUnitCount(plan, kHeight);
    for (uint16_t p = 0; p < plan.planes; ++p) {
        const uint32_t offset = pxtiff::TagValueAt(&sb->desc, pxtiff::kPosStripOffsets, p);
        // The sum is 64 bits wide, so a large offset cannot wrap past this check.
        if (offset + planeBytes > bytes.size()) {
            state.SkipWithError("strips outside the file");
            return;
        }
        starts[p] = bytes.data() + offset;
    }
    std::vector<const uint8_t *> units(plan.planes);
    std::vector<uint32_t> have(plan.planes);
    Bytes row(plan.rowBytes);
    for (auto _ : state) {
        for (uint32_t y = 0; y < kHeight; ++y) {
            // Rows of one unit share its start, and ConvertRow picks the row inside it. With
            // unitRows 2 and unitBytes 6144, row 5 is the second row (index 1) of the unit at
            // 12288.
            const uint64_t at = uint64_t(y / plan.unitRows) * plan.unitBytes;
            for (uint16_t p = 0; p < plan.planes; ++p) {
                units[p] = starts[p] + at;
                // What is left of the plane from this unit on, not the size of the unit alone.
                have[p] = uint32_t(planeBytes - at);
            }
            pxtiff::ConvertRow(&sb->desc, units.data(), have.data(), plan.planes, uint16_t(y % plan.unitRows),
                               row.data(), uint32_t(row.size()));
            benchmark::DoNotOptimize(row.data());
        }
    }
    pxtiff::ReleaseImageDesc(&sb->desc);
    // Counted as three bytes per pixel whatever the layout, as in Libtiff, so the two throughputs
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

void Libtiff(benchmark::State &state, const Layout &l) {
    const Bytes &bytes = FileFor(l);
    const std::string path = (std::filesystem::temp_directory_path() / (std::string("pxtiff_convert_rgba_") + l.name + ".tif")).string();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::vector<uint32_t> raster(size_t(kWidth) * kHeight);
    // Each iteration opens the file anew, so opening and directory reading are part of libtiff's
    // time, while Filter loads the directory before its loop.
    for (auto _ : state) {
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        if (!tif || !TIFFReadRGBAImageOriented(tif, kWidth, kHeight, raster.data(), ORIENTATION_TOPLEFT, 0)) {
            if (tif) TIFFClose(tif);
            state.SkipWithError("libtiff's RGBA interface does not draw this layout");
            // Leaves the loop rather than the function, so that the temporary file is still
            // removed.
            break;
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(raster.data());
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}

// Its constructor registers the cases during static initialization, before main runs them. The
// lambdas keep references into kLayouts, which lives as long as the program.
struct Register {
    Register() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        for (const Layout &l : kLayouts) {
            benchmark::RegisterBenchmark((std::string("Convert/") + l.name + "/filter").c_str(),
                                         [&l](benchmark::State &s) { Filter(s, l); })
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("Convert/") + l.name + "/libtiff").c_str(),
                                         [&l](benchmark::State &s) { Libtiff(s, l); })
                ->Unit(benchmark::kMillisecond);
        }
    }
} registerAll;

}  // namespace

BENCHMARK_MAIN();
