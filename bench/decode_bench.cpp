// Decoding speed: the filter through its stream routines, as a host drives
// it, against libtiff's TIFFReadEncodedStrip, on the same file in memory.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "pxtiff.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    const char *name;
    uint16_t compression, predictor;
};
const Kind kKinds[] = {{"Lzw", 5, 1}, {"LzwPredictor", 5, 2}, {"PackBits", 32773, 1}};

constexpr uint32_t kWidth = 2048, kHeight = 1536, kRowsPerStrip = 16, kSamples = 3;

// A photograph-like picture: smooth gradients, edges, and a band of noise.
Bytes Row(uint32_t y) {
    Bytes row(kWidth * kSamples);
    uint32_t noise = y * 2654435761u + 1;
    for (uint32_t x = 0; x < kWidth; ++x) {
        for (uint32_t s = 0; s < kSamples; ++s) {
            uint32_t v = (x * (s + 1) + y * (3 - s)) / 8;
            if (((x / 64) + (y / 48)) % 5 == 0) v = 255 * (s & 1);
            if (y % 256 > 230) {
                noise = noise * 1664525u + 1013904223u;
                v += (noise >> 24) & 15;
            }
            row[x * kSamples + s] = static_cast<uint8_t>(v);
        }
    }
    return row;
}

// The file for a kind, written once by libtiff and kept in memory.
const Bytes &FileFor(const Kind &kind) {
    static std::map<std::string, Bytes> files;
    auto found = files.find(kind.name);
    if (found != files.end()) return found->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::string("pxtiff_bench_") + kind.name + ".tif")).string();
    TIFF *tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kSamples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, kind.compression);
    if (kind.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, kind.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    for (uint32_t y = 0; y < kHeight; ++y) {
        Bytes row = Row(y);
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    Bytes bytes;
    std::string error;
    pxhost::ReadWholeFile(path, &bytes, &error);
    std::filesystem::remove(path);
    return files[kind.name] = std::move(bytes);
}

// A host that only looks at each row.
struct BenchHost {
    uint32_t rowBytes = 0;
    uint32_t rows = 0;
    uint64_t sum = 0;
    int32_t ended = 0;
};
int32_t PX_CALL OnBreak(int32_t code, int32_t, uintptr_t u1, uintptr_t) {
    auto *h = reinterpret_cast<BenchHost *>(u1);
    if (code == PX_BREAK_LAST_IMAGE || code == PX_BREAK_NEXT_IMAGE) h->ended = code;
    return 0;
}
void PX_CALL OnHeader(const BitmapHeader *header, uintptr_t u1, uintptr_t) {
    reinterpret_cast<BenchHost *>(u1)->rowBytes = (uint32_t{header->bitsPerPixel} * header->width + 7) / 8;
}
void PX_CALL OnRow(const uint8_t *row, uintptr_t u1, uintptr_t) {
    auto *h = reinterpret_cast<BenchHost *>(u1);
    h->sum += row[0] + row[h->rowBytes - 1];
    ++h->rows;
}

void Filter(benchmark::State &state, const Kind &kind) {
    const Bytes &bytes = FileFor(kind);
    const pxhost::FilterApi api = pxhost::LinkedFilterApi();
    for (auto _ : state) {
        pxhost::MemoryFile file(bytes);
        BenchHost host;
        StreamBlock *sb = api.allocProc();
        FileWrapper *fw = nullptr;
        api.localUp(file.host(), &fw, sb);
        api.setSoRtn(PX_SLOT_BREAK, reinterpret_cast<PxRoutine>(&OnBreak), sb);
        api.setSoRtn(PX_SLOT_BITMAP_HEADER, reinterpret_cast<PxRoutine>(&OnHeader), sb);
        api.setSoRtn(PX_SLOT_ROW, reinterpret_cast<PxRoutine>(&OnRow), sb);
        api.setUser(reinterpret_cast<uintptr_t>(&host), 0, sb);
        StreamOpenInfo info;
        if (api.streamOpen(fw, PX_FILE_TYPE_TIFF, nullptr, &info, sb) == 0) {
            api.streamSection(fw, sb);
            while (host.ended == 0 && api.streamRead(fw, sb) == 0) {
            }
        }
        api.streamClose(fw, sb);
        HostFile *back = nullptr;
        api.localDown(fw, &back);
        api.freeProc(sb);
        if (host.rows != kHeight) state.SkipWithError("the filter did not deliver every row");
        benchmark::DoNotOptimize(host.sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kSamples * kHeight);
}

// libtiff over the bytes in memory.
struct MemoryTiff {
    const Bytes *bytes;
    uint64_t pos;
};
tmsize_t MemRead(thandle_t h, void *buf, tmsize_t n) {
    auto *m = static_cast<MemoryTiff *>(h);
    const uint64_t left = m->pos < m->bytes->size() ? m->bytes->size() - m->pos : 0;
    const uint64_t k = std::min<uint64_t>(left, static_cast<uint64_t>(n));
    std::memcpy(buf, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t MemWrite(thandle_t, void *, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemoryTiff *>(h);
    if (whence == SEEK_SET) m->pos = off;
    else if (whence == SEEK_CUR) m->pos += off;
    else m->pos = m->bytes->size() + off;
    return m->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryTiff *>(h)->bytes->size(); }

void Libtiff(benchmark::State &state, const Kind &kind) {
    const Bytes &bytes = FileFor(kind);
    Bytes strip;
    for (auto _ : state) {
        MemoryTiff m{&bytes, 0};
        TIFF *tif = TIFFClientOpen("bench", "rm", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, nullptr, nullptr);
        if (!tif) {
            state.SkipWithError("libtiff cannot open the file");
            break;
        }
        strip.resize(static_cast<size_t>(TIFFStripSize(tif)));
        uint64_t sum = 0;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            if (TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
                state.SkipWithError("libtiff cannot decode a strip");
                break;
            }
            sum += strip[0] + strip.back();
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kSamples * kHeight);
}

int Register() {
    for (const Kind &kind : kKinds) {
        benchmark::RegisterBenchmark((std::string("Filter/") + kind.name).c_str(), Filter, kind)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Libtiff/") + kind.name).c_str(), Libtiff, kind)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = Register();

}  // namespace

BENCHMARK_MAIN();
