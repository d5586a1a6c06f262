// Fault sweeps: a whole stream (open, every section, every row, a saved
// position given back, close) over small images of every compression, with
// one fault injected per run: the n-th allocation or lock of the memory layer
// fails, or the host's n-th read fails, delivers nothing or only one byte, or
// its n-th seek or tell fails, for every n until the stream runs without
// meeting the fault. Each run must end with documented statuses, no lock held
// after any stream routine, no block left after close, and no crash; and a
// host that retries a read that failed for a moment gets every row of a
// compressed image exactly as without the fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "decode/decoder.h"
#include "host/recording_host.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"
#include "tests/support/differential.h"
#include "tests/support/layout_writer.h"
#include "tests/support/tiff_builder.h"

namespace {

using pxhost::Event;
using pxhost::RecordingHost;

enum class Fault { kAlloc, kLock, kReadFail, kReadEmpty, kReadShort, kReadFailForever, kSeekFail, kTellFail };

const char *FaultName(Fault f) {
    switch (f) {
    case Fault::kAlloc: return "Alloc";
    case Fault::kLock: return "Lock";
    case Fault::kReadFail: return "ReadFail";
    case Fault::kReadEmpty: return "ReadEmpty";
    case Fault::kReadShort: return "ReadShort";
    case Fault::kReadFailForever: return "ReadFailForever";
    case Fault::kSeekFail: return "SeekFail";
    case Fault::kTellFail: return "TellFail";
    }
    return "?";
}

bool DocumentedStatus(int32_t s) {
    return s == 0 || s == -1 || (s >= 1 && s <= 24) || s == 34 || s == 35 || (s >= 40 && s <= 49) || s == 60 ||
           s == 61 || s == 1001 || s == 2001 || (s >= 3001 && s <= 3005);
}

uint32_t Le32(const std::vector<uint8_t> &a, uint32_t at) {
    return static_cast<uint32_t>(a[at]) | (static_cast<uint32_t>(a[at + 1]) << 8) |
           (static_cast<uint32_t>(a[at + 2]) << 16) | (static_cast<uint32_t>(a[at + 3]) << 24);
}

struct TestFile {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t fileType = PX_FILE_TYPE_TIFF;
    bool compressed = true;
};

// FAULT_SWEEP_TRACE=n prints each stream routine of the run that faults call n.
uint32_t gTracedRun = 0;

// What one run showed.
struct Outcome {
    std::vector<std::string> violations;  // broken invariants, with where they happened
    bool clean = true;                    // every image whole (a read that failed once and then worked counts)
    std::vector<std::vector<std::vector<uint8_t>>> images;  // rows of each image shown, in order
    uint32_t allocs = 0, locks = 0, reads = 0, seeks = 0, tells = 0;
};

// Drives one stream as a host does and checks the invariants after every
// stream routine. A failed PxStreamRead is tried again once (the host's file
// may have failed for a moment); a second failure, or a refused section,
// makes the host go on with the next pending image.
class CheckedStream {
public:
    CheckedStream(RecordingHost &host, pxhost::MemoryFile &file, Outcome &out) : host_(host), file_(file), out_(out) {}

    // restoreAtEnd: give the position saved in the first image back at the
    // end. Not with short reads: a host read that delivers only part of a
    // directory leaves the rest of the filter's buffer as it was, so the
    // directory reloaded by PxStreamSeek may describe rows of another length
    // than the header the host got when the section started, and the host,
    // which knows only that header, would read past the row.
    bool restoreAtEnd = true;

    void Run(uint16_t fileType) {
        const int16_t open = host_.Open(file_.host(), fileType);
        Check("PxStreamOpen", open, open == 0 || open == -1);
        if (open != 0 || host_.block() == nullptr) {
            out_.clean = false;
            return;
        }
        std::set<uint32_t> shown;
        std::vector<uint8_t> saved;
        for (int section = 0; section < 16; ++section) {
            const uint32_t ifd = Le32(host_.GetData(), pxhost::save_area::kSectionIfd);
            if (!shown.insert(ifd).second) break;
            size_t from = host_.events.size();
            Check("PxStreamSection", host_.Section(), true, true);
            if (AbortSince(from)) {
                out_.clean = false;
                if (!SkipImage()) break;
                continue;
            }
            out_.images.emplace_back();
            const int32_t end = ReadSection(section == 0 ? &saved : nullptr);
            if (end == 0) {
                out_.clean = false;
                if (!SkipImage()) break;
                continue;
            }
            if (end == PX_BREAK_LAST_IMAGE) break;
        }
        if (restoreAtEnd && !saved.empty()) {
            // Back to the position saved in the first image, then one more call.
            host_.SetData(saved);
            Check("PxStreamSeek", host_.Seek(), true, true);
            const int16_t r = host_.Read();
            Check("PxStreamRead after a restore", r, DocumentedStatus(r));
        }
    }

private:
    // Rows of the current section until its last break; returns that break's
    // code, or 0 when the section could not be finished.
    int32_t ReadSection(std::vector<uint8_t> *saveHere) {
        host_.breakResult = [](int32_t) { return 1; };  // one row per call
        bool retried = false;
        for (int call = 0; call < 70000; ++call) {
            const size_t from = host_.events.size();
            const int16_t r = host_.Read();
            Check("PxStreamRead", r, DocumentedStatus(r));
            int32_t end = 0;
            size_t rows = 0;
            for (size_t i = from; i < host_.events.size(); ++i) {
                const Event &e = host_.events[i];
                if (e.kind == Event::kRow) {
                    out_.images.back().push_back(e.row);
                    ++rows;
                }
                if (e.kind == Event::kBreak && (e.code == PX_BREAK_LAST_IMAGE || e.code == PX_BREAK_NEXT_IMAGE))
                    end = e.code;
            }
            if (r != 0) {
                if (!AbortSince(from)) Violation("PxStreamRead failed without OutAbort", r);
                if (retried) return 0;
                retried = true;
                continue;
            }
            if (end != 0) return end;
            if (rows == 0) return 0;  // no progress: the host gives up on the image
            if (saveHere != nullptr && saveHere->empty() && out_.images.back().size() == 3) {
                Check("PxStreamTell", host_.Tell(), true, true);
                *saveHere = host_.GetData();
            }
        }
        return 0;
    }

    bool SkipImage() {
        Check("PxStreamTell", host_.Tell(), true, true);
        std::vector<uint8_t> area = host_.GetData();
        uint16_t pending = static_cast<uint16_t>(area[pxhost::save_area::kPendingCount] |
                                                 (area[pxhost::save_area::kPendingCount + 1] << 8));
        if (pending == 0 || pending > 19) return false;
        --pending;
        const uint32_t next = Le32(area, pxhost::save_area::kPendingIfds + 4u * pending);
        for (int i = 0; i < 4; ++i) area[pxhost::save_area::kSectionIfd + i] = static_cast<uint8_t>(next >> (8 * i));
        area[pxhost::save_area::kPendingCount] = static_cast<uint8_t>(pending);
        area[pxhost::save_area::kPendingCount + 1] = static_cast<uint8_t>(pending >> 8);
        host_.SetData(area);
        return true;
    }

    bool AbortSince(size_t from) const {
        for (size_t i = from; i < host_.events.size(); ++i)
            if (host_.events[i].kind == Event::kAbort) return true;
        return false;
    }

    void Check(const char *routine, int32_t status, bool documented, bool mustBeZero = false) {
        const char *trace = std::getenv("FAULT_SWEEP_TRACE");
        if (trace != nullptr && std::strtoul(trace, nullptr, 10) == gTracedRun)
            std::fprintf(stderr, "%s -> %d (allocs %u, locks %u, live %lld)\n", routine, status, pxmem::AllocCalls(),
                         pxmem::LockCalls(), static_cast<long long>(pxmem::LiveBlocks()));
        if (!documented || (mustBeZero && status != 0)) Violation(std::string(routine) + " returned", status);
        if (pxmem::HeldLocks() != 0)
            Violation(std::string(routine) + " returned holding locks", static_cast<int32_t>(pxmem::HeldLocks()));
    }
    void Violation(const std::string &what, int32_t value) {
        if (out_.violations.size() < 8) out_.violations.push_back(what + " " + std::to_string(value));
    }

    RecordingHost &host_;
    pxhost::MemoryFile &file_;
    Outcome &out_;
};

Outcome RunOnce(const TestFile &tf, Fault fault, uint32_t n) {
    Outcome out;
    gTracedRun = n;
    const int64_t blocksBefore = pxmem::LiveBlocks();
    pxhost::MemoryFile file(tf.bytes);
    pxhost::FaultPlan &plan = file.faults;
    switch (fault) {
    case Fault::kAlloc: break;
    case Fault::kLock: break;
    case Fault::kReadFail: plan.failReadAt = n; break;
    case Fault::kReadEmpty: plan.emptyReadAt = n; break;
    case Fault::kReadShort: plan.shortReadAt = n; plan.shortReadBytes = 1; break;
    case Fault::kReadFailForever: plan.failReadAt = n; plan.repeat = true; break;
    case Fault::kSeekFail: plan.failSeekAt = n; break;
    case Fault::kTellFail: plan.failTellAt = n; break;
    }
    pxmem::ResetCounters();
    if (fault == Fault::kAlloc) pxmem::FailAllocAt(n);
    if (fault == Fault::kLock) pxmem::FailLockAt(n);
    {
        RecordingHost host(pxhost::LinkedFilterApi());
        CheckedStream stream(host, file, out);
        stream.restoreAtEnd = fault != Fault::kReadShort;
        stream.Run(tf.fileType);
        host.Close();
        if (pxmem::HeldLocks() != 0) out.violations.push_back("locks held after the stream was closed");
    }
    out.allocs = pxmem::AllocCalls();
    out.locks = pxmem::LockCalls();
    pxmem::ResetCounters();
    out.reads = file.readCalls;
    out.seeks = file.seekCalls;
    out.tells = file.tellCalls;
    if (pxmem::LiveBlocks() != blocksBefore)
        out.violations.push_back("blocks left after PxStreamClose and PxFreeProc: " +
                                 std::to_string(pxmem::LiveBlocks() - blocksBefore));
    return out;
}

// Calls of the faulted kind the run made: the sweep ends once n passes them.
uint32_t CallsOfKind(const Outcome &o, Fault f) {
    switch (f) {
    case Fault::kAlloc: return o.allocs;
    case Fault::kLock: return o.locks;
    case Fault::kReadFail:
    case Fault::kReadEmpty:
    case Fault::kReadShort:
    case Fault::kReadFailForever: return o.reads;
    case Fault::kSeekFail: return o.seeks;
    case Fault::kTellFail: return o.tells;
    }
    return 0;
}

#ifndef PXTIFF_HAVE_LIBTIFF
// Under fuzz/corpus/; a seed of fuzz_tiles has 3 bytes in front of the file.
// `codec` is the Compression of an image that needs a library codec, which
// this build may lack (0 for the others).
struct CommittedFile {
    const char *name;
    const char *path;
    size_t skip;
    uint16_t codec = 0;
};
const CommittedFile kCommittedFiles[] = {
    {"none", "fuzz_stream/gen-grey-none-ii-ns.tif", 0},
    {"packbits", "fuzz_stream/gen-grey-packbits-mm-ns.tif", 0},
    {"lzw_pred_rgb", "fuzz_stream/gen-rgb-lzw-pred-mm-ns.tif", 0},
    {"multipage_lzw", "fuzz_stream/gen-multipage-lzw.tif", 0},
    {"g3_1d", "fuzz_stream/gen-page-g3-1d-ii-ns.tif", 0},
    {"g3_2d", "fuzz_stream/gen-page-g3-2d-ii-ns.tif", 0},
    {"g4", "fuzz_stream/gen-page-g4-ii-ns.tif", 0},
    {"tiled_lzw_pred_rgb", "fuzz_tiles/gen-tiled-rgb-lzw-pred-mm-16x16-1-40.seed", 3},
    {"tiled_none", "fuzz_tiles/gen-tiled-grey-none-ii-16x16-0-40.seed", 3},
    {"deflate_pred", "fuzz_stream/gen-grey-zip-pred-mm.tif", 0, 8},
    {"jpeg_rgb", "fuzz_stream/gen-rgb-jpeg-rgb-mm.tif", 0, 7},
    {"zstd", "fuzz_stream/gen-grey-zstd-mm.tif", 0, 50000},
    {"lzma_rgb", "fuzz_stream/gen-rgb-lzma-mm.tif", 0, 34925},
    {"webp", "fuzz_stream/gen-rgb-webp-mm.tif", 0, 50001},
};
#endif

// The images of the sweep, written by libtiff, small enough that a sweep over
// every call stays quick: several strips each, and two pages in one file.
std::vector<TestFile> MakeFiles() {
    std::vector<TestFile> files;
#ifdef PXTIFF_HAVE_LIBTIFF
    struct Kind {
        const char *name;
        uint16_t compression, predictor, bits, samples, photometric;
        uint32_t t4, width;
        uint32_t tile = 0;  // nonzero: square tiles of this size, in two bands
    };
    const Kind kinds[] = {
        {"none", 1, 1, 8, 1, 1, 0, 23},       {"packbits", 32773, 1, 8, 1, 1, 0, 23},
        {"lzw_pred_rgb", 5, 2, 8, 3, 2, 0, 13}, {"mh", 2, 1, 1, 1, 0, 0, 61},
        {"g3_1d", 3, 1, 1, 1, 0, 0, 61},      {"g3_2d", 3, 1, 1, 1, 0, 1, 61},
        {"g4", 4, 1, 1, 1, 0, 0, 61},
        {"tiled_lzw_pred_rgb", 5, 2, 8, 3, 2, 0, 37, 16}, {"tiled_none", 1, 1, 8, 1, 1, 0, 37, 16},
        // The library codecs (where the build has them).
        {"deflate_pred", 8, 2, 8, 1, 1, 0, 23}, {"jpeg_rgb", 7, 1, 8, 3, 2, 0, 13},
        {"zstd", 50000, 1, 8, 1, 1, 0, 23},   {"lzma_pred_rgb", 34925, 2, 8, 3, 2, 0, 13},
        {"webp", 50001, 1, 8, 3, 2, 0, 13},
        {"tiled_deflate_pred", 8, 2, 8, 1, 1, 0, 37, 16}, {"tiled_jpeg_rgb", 7, 1, 8, 3, 2, 0, 37, 16},
    };
    for (const Kind &k : kinds) {
        if (k.compression != 1 && pxtiff::FindDecoder(k.compression) == nullptr) {
            TestFile tf;
            tf.name = k.name;  // no bytes: skipped without the codec's library
            files.push_back(tf);
            continue;
        }
        pxtest::WriteSpec page;
        page.width = k.width;
        page.height = k.tile != 0 ? 20 : 11;
        page.tileWidth = page.tileLength = k.tile;
        page.compression = k.compression;
        page.predictor = k.predictor;
        page.bitsPerSample = k.bits;
        page.samplesPerPixel = k.samples;
        page.photometric = k.photometric;
        page.t4Options = k.t4;
        page.rowsPerStrip = k.compression == 7 ? 8 : 4;  // JPEG strips are whole blocks of 8 rows
        page.bigEndian = k.compression == 5 || k.compression == 4;
        page.rows = pxtest::TestPattern(page, 7);
        std::vector<pxtest::WriteSpec> pages = {page};
        if ((k.compression == 1 || k.compression == 4) && k.tile == 0) {
            // A second page, so that the sweep also crosses a section change.
            pxtest::WriteSpec second = page;
            second.height = 5;
            second.rows = pxtest::TestPattern(second, 9);
            pages.push_back(second);
        }
        std::string why;
        TestFile tf;
        tf.name = k.name;
        tf.compressed = k.compression != 1;
        if (!pxtest::WriteBytesWithLibtiff(pages, std::string("fault_sweep_") + k.name, &tf.bytes, &why)) {
            ADD_FAILURE() << "cannot write " << k.name << ": " << why;
            tf.bytes.clear();
        }
        files.push_back(tf);
    }
#else
    // Without libtiff (the Win32 build): the same kinds from the generated
    // images of the fuzzing seeds, which libtiff and tiffcp wrote once;
    // several strips or tiles each, and a file of three pages in place of the
    // modified Huffman one. There are no tiled seeds of the library codecs.
    for (const CommittedFile &committed : kCommittedFiles) {
        TestFile tf;
        tf.name = committed.name;
        tf.compressed = std::string(committed.name).find("none") == std::string::npos;
        std::string why;
        const std::string path = std::string(PXTIFF_SOURCE_DIR) + "/fuzz/corpus/" + committed.path;
        if (!pxhost::ReadWholeFile(path, &tf.bytes, &why)) ADD_FAILURE() << why;
        if (tf.bytes.size() > committed.skip) tf.bytes.erase(tf.bytes.begin(), tf.bytes.begin() + committed.skip);
        files.push_back(tf);
    }
#endif
    // No StripByteCounts: the filter measures the file with tell and seek
    // (uncompressed, in a wrapper file, so that the base offset takes part).
    // 9 x 6 pixels of 8 bits, in three strips of two rows (18 bytes).
    pxtest::TiffBuilder b;
    std::vector<uint32_t> offsets;
    for (uint32_t s = 0; s < 3; ++s) {
        std::vector<uint8_t> strip;
        for (uint32_t i = s * 18; i < s * 18 + 18; ++i) strip.push_back(static_cast<uint8_t>(i * 37));
        offsets.push_back(b.Append(strip));
    }
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {9}).Short(257, {6}).Short(258, {8}).Short(259, {1}).Short(262, {1}).Long(273, offsets).Short(278, {2});
    b.AddDirectory(d);
    TestFile tf;
    tf.name = "no_byte_counts_wrapped";
    tf.bytes = pxtest::WrapTiff(b.bytes(), 100);
    tf.fileType = PX_FILE_TYPE_WRAPPED;
    tf.compressed = false;
    files.push_back(tf);
    // Converted layouts: separate 16-bit planes (LZW, with a dropped extra
    // sample never read) and subsampled YCbCr blocks (uncompressed).
    pxtest::LayoutSpec planes;
    planes.width = 7, planes.height = 9, planes.bits = 16, planes.spp = 4, planes.photometric = 2;
    planes.planar = 2, planes.compression = 5, planes.rowsPerStrip = 4, planes.extra = {0};
    files.push_back(TestFile{"planes16_lzw", pxtest::WriteLayout(planes), PX_FILE_TYPE_TIFF, true});
    pxtest::LayoutSpec ycbcr;
    ycbcr.width = 9, ycbcr.height = 7, ycbcr.spp = 3, ycbcr.photometric = 6, ycbcr.subH = 2, ycbcr.subV = 2;
    files.push_back(TestFile{"ycbcr22_raw", pxtest::WriteLayout(ycbcr), PX_FILE_TYPE_TIFF, false});
    return files;
}

const std::vector<TestFile> &Files() {
    static const std::vector<TestFile> files = MakeFiles();
    return files;
}

struct SweepCase {
    size_t file;
    Fault fault;
};

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryCallFailsOnce) {
    const SweepCase c = GetParam();
    ASSERT_LT(c.file, Files().size());
    const TestFile &tf = Files()[c.file];
    if (tf.bytes.empty()) GTEST_SKIP() << tf.name << ": needs libtiff to write the image";

    const Outcome reference = RunOnce(tf, c.fault, 0);
    ASSERT_TRUE(reference.violations.empty()) << reference.violations.front();
    ASSERT_TRUE(reference.clean) << tf.name << " does not show cleanly without faults";
    ASSERT_FALSE(reference.images.empty());
    const uint32_t calls = CallsOfKind(reference, c.fault);

    uint32_t n = 1;
    for (; n <= calls + 1 && n < 5000; ++n) {
        const Outcome o = RunOnce(tf, c.fault, n);
        for (const std::string &v : o.violations)
            ADD_FAILURE() << tf.name << ", " << FaultName(c.fault) << " at call " << n << ": " << v;
        if (!o.violations.empty()) break;
        // A read that failed for a moment and was tried again loses nothing.
        const bool transient = c.fault == Fault::kReadFail || c.fault == Fault::kReadEmpty;
        // (A failed read of a next-directory offset ends the file there, so
        // the run may show fewer images; those it shows are whole.)
        if (transient && tf.compressed && o.clean) {
            ASSERT_LE(o.images.size(), reference.images.size());
            const std::vector<std::vector<std::vector<uint8_t>>> shown(
                reference.images.begin(), reference.images.begin() + static_cast<ptrdiff_t>(o.images.size()));
            EXPECT_EQ(o.images, shown) << tf.name << ", " << FaultName(c.fault) << " at call " << n
                                       << ": rows differ after a retried read";
        }
    }
}

#ifdef PXTIFF_HAVE_LIBTIFF
const char *const kFileNames[] = {"none",  "packbits", "lzw_pred_rgb", "mh",
                                  "g3_1d", "g3_2d",    "g4",           "tiled_lzw_pred_rgb",
                                  "tiled_none", "deflate_pred", "jpeg_rgb", "zstd",
                                  "lzma_pred_rgb", "webp", "tiled_deflate_pred", "tiled_jpeg_rgb",
                                  "no_byte_counts_wrapped", "planes16_lzw", "ycbcr22_raw"};
#else
const char *const kFileNames[] = {"none",  "packbits", "lzw_pred_rgb", "multipage_lzw",
                                  "g3_1d", "g3_2d",    "g4",           "tiled_lzw_pred_rgb",
                                  "tiled_none", "deflate_pred", "jpeg_rgb", "zstd",
                                  "lzma_rgb", "webp", "no_byte_counts_wrapped", "planes16_lzw", "ycbcr22_raw"};
#endif

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> cases;
    // The file list is fixed (the images written by libtiff, or taken from
    // the fuzzing seeds, and three built here).
    const size_t fileCount = std::size(kFileNames);
    const Fault faults[] = {Fault::kAlloc,     Fault::kLock,     Fault::kReadFail, Fault::kReadEmpty,
                            Fault::kReadShort, Fault::kReadFailForever, Fault::kSeekFail, Fault::kTellFail};
    for (size_t f = 0; f < fileCount; ++f) {
#ifndef PXTIFF_HAVE_LIBTIFF
        // An image of a codec whose library this build lacks is not swept.
        if (f < std::size(kCommittedFiles) && kCommittedFiles[f].codec != 0 &&
            pxtiff::FindDecoder(kCommittedFiles[f].codec) == nullptr)
            continue;
#endif
        for (Fault fault : faults) cases.push_back({f, fault});
    }
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase> &info) {
    return std::string(kFileNames[info.param.file]) + "_" + FaultName(info.param.fault);
}

INSTANTIATE_TEST_SUITE_P(AllImages, FaultSweep, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
