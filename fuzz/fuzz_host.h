// A light host for the fuzz targets: it drives a stream through the filter's
// routine table exactly as a viewer does (sections, rows, breaks, the
// "skipping an image" recipe, stopping at a directory already shown) and
// checks after every routine what must hold whatever the input:
//   - the routine returned one of its documented statuses,
//   - no memory lock is held once it returned,
//   - every row handed to the host can be read whole,
//   - once the stream is closed and its block freed, no block is left.
// A violation aborts, which libFuzzer reports as a finding with its input.
// Rows and breaks are capped so that one input cannot run for long.
#ifndef PXTIFF_FUZZ_FUZZ_HOST_H
#define PXTIFF_FUZZ_FUZZ_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"

namespace pxtest {

[[noreturn]] inline void FuzzFail(const char *what, long value) {
    std::fprintf(stderr, "pxtiff fuzz check failed: %s (%ld)\n", what, value);
    std::fflush(stderr);
    std::abort();
}

inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Save-area offsets a host is given.
constexpr uint32_t kAreaPendingIfds = 0;
constexpr uint32_t kAreaPendingCount = 76;
constexpr uint32_t kAreaSectionIfd = 80;

struct FuzzLimits {
    uint32_t maxSections = 64;       // PxStreamSection calls per stream
    uint64_t maxRows = 200000;       // rows over the whole stream
    uint64_t maxRowBytes = 1u << 20;   // bytes of rows over the whole stream
    uint32_t breakEvery = 0;         // OutBreak(8) returns 1 every this many rows (0: never)
};

class FuzzHost {
public:
    explicit FuzzHost(const FuzzLimits &limits = {}) : api_(pxhost::LinkedFilterApi()), limits_(limits) {}
    ~FuzzHost() { Close(); }
    FuzzHost(const FuzzHost &) = delete;
    FuzzHost &operator=(const FuzzHost &) = delete;

    // PxAllocProc, PxLocalUp, the slots, PxStreamOpen. False when the stream
    // did not open (the blocks are then already freed).
    bool Open(HostFile *file, uint16_t fileType) {
        Close();
        baseBlocks_ = pxmem::LiveBlocks();
        sb_ = api_.allocProc();
        if (sb_ == nullptr) FuzzFail("PxAllocProc returned null", 0);
        api_.localUp(file, &fw_, sb_);
        if (fw_ == nullptr) FuzzFail("PxLocalUp made no wrapper", 0);
        CheckLocks("PxLocalUp");
        Install(PX_SLOT_BREAK, reinterpret_cast<PxRoutine>(&OnBreak));
        Install(PX_SLOT_SECTION_KIND, reinterpret_cast<PxRoutine>(&OnSectionKind));
        Install(PX_SLOT_ABORT, reinterpret_cast<PxRoutine>(&OnAbort));
        Install(PX_SLOT_BITMAP_HEADER, reinterpret_cast<PxRoutine>(&OnHeader));
        Install(PX_SLOT_PALETTE_OPEN, reinterpret_cast<PxRoutine>(&OnPaletteOpen));
        Install(PX_SLOT_PALETTE_COLOR, reinterpret_cast<PxRoutine>(&OnPaletteColor));
        Install(PX_SLOT_PALETTE_CLOSE, reinterpret_cast<PxRoutine>(&OnPaletteClose));
        Install(PX_SLOT_ROW, reinterpret_cast<PxRoutine>(&OnRow));
        api_.setUser(reinterpret_cast<uintptr_t>(this), 0x5A5A5A5Au, sb_);
        StreamOpenInfo info;
        std::memset(&info, 0xEE, sizeof info);
        const int16_t status = api_.streamOpen(fw_, fileType, nullptr, &info, sb_);
        CheckLocks("PxStreamOpen");
        if (status != 0 && status != -1) FuzzFail("PxStreamOpen status", status);
        if (status != 0) {
            Close();
            return false;
        }
        return true;
    }

    // Shows every image from the current position, as a host does: first the
    // rest of the section being read (after a stop or a restored position),
    // then each pending image, until none is left, a directory comes back or
    // a cap is reached.
    void ShowAll() {
        if (inSection_) {
            const bool ended = ReadRows();
            if (stopped_) return;
            if (!ended) {
                if (!SkipImage()) return;
            } else if (lastEnd_ != PX_BREAK_NEXT_IMAGE) {
                return;
            }
        }
        while (!stopped_ && sections_ < limits_.maxSections) {
            const uint32_t ifd = Le32(Area().data() + kAreaSectionIfd);
            if (Shown(ifd)) return;  // a loop of directories: the host stops here
            shown_.push_back(ifd);
            const bool ended = ShowSection();
            if (stopped_) return;
            if (!ended) {
                if (!SkipImage()) return;
            } else if (lastEnd_ != PX_BREAK_NEXT_IMAGE) {
                return;
            }
        }
    }

    // One section start and its rows. True when it ended with break 2 or 3.
    bool ShowSection() {
        ++sections_;
        aborted_ = false;
        lastEnd_ = 0;
        const int16_t s = api_.streamSection(fw_, sb_);
        CheckLocks("PxStreamSection");
        if (s != 0) FuzzFail("PxStreamSection status", s);
        if (aborted_) {
            // A refused section: the other routines must still be safe to call.
            Tell();
            Seek();
            Read();
            return false;
        }
        inSection_ = true;
        return ReadRows();
    }

    // After a restored position: the next PxStreamRead goes on from it.
    void EnterSection() {
        inSection_ = true;
        lastEnd_ = 0;
        aborted_ = false;
    }

    // PxStreamRead until the section ends, a read fails or a cap is reached.
    bool ReadRows() {
        uint32_t idle = 0;
        while (!stopped_ && lastEnd_ == 0) {
            const int16_t r = Read();
            if (r != 0) {
                inSection_ = false;
                return false;
            }
            if (rowsThisCall_ == 0 && lastEnd_ == 0 && ++idle >= 2) {
                // Nothing left in this section (a restored position at its end).
                inSection_ = false;
                return false;
            }
        }
        if (lastEnd_ == 0) return false;  // stopped at a break; the section goes on
        inSection_ = false;
        // A call once the section is over sends nothing.
        const int16_t r = Read();
        if (r != 0) FuzzFail("PxStreamRead after the last row", r);
        if (rowsThisCall_ != 0) FuzzFail("rows after the last row", static_cast<long>(rowsThisCall_));
        return true;
    }

    int16_t Read() {
        rowsThisCall_ = 0;
        aborted_ = false;
        const int16_t r = api_.streamRead(fw_, sb_);
        CheckLocks("PxStreamRead");
        if (!DocumentedStatus(r)) FuzzFail("PxStreamRead status", r);
        if (r != 0 && !aborted_) FuzzFail("PxStreamRead failed without OutAbort", r);
        return r;
    }
    void Tell() {
        const int16_t r = api_.streamTell(fw_, sb_);
        CheckLocks("PxStreamTell");
        if (r != 0) FuzzFail("PxStreamTell status", r);
    }
    void Seek() {
        const int16_t r = api_.streamSeek(fw_, sb_);
        CheckLocks("PxStreamSeek");
        if (r != 0) FuzzFail("PxStreamSeek status", r);
    }
    std::vector<uint8_t> Area() {
        std::vector<uint8_t> area(PX_SAVE_AREA_SIZE + 8, 0xCD);
        api_.getData(area.data(), sb_);
        for (size_t i = PX_SAVE_AREA_SIZE; i < area.size(); ++i)
            if (area[i] != 0xCD) FuzzFail("PxGetData wrote past the save area", static_cast<long>(i));
        return area;
    }
    std::vector<uint8_t> Save() {
        Tell();
        return Area();
    }
    void Restore(const std::vector<uint8_t> &area) {
        api_.setData(area.data(), sb_);
        Seek();
    }
    // The recipe of the host interface: go on with the next pending image.
    bool SkipImage() {
        if (stopped_ || sections_ >= limits_.maxSections) return false;
        std::vector<uint8_t> area = Save();
        uint16_t pending = Le16(area.data() + kAreaPendingCount);
        if (pending == 0 || pending > pxtiff::kPendingMax) return false;
        --pending;
        PutLe32(area.data() + kAreaSectionIfd, Le32(area.data() + kAreaPendingIfds + 4u * pending));
        PutLe16(area.data() + kAreaPendingCount, pending);
        api_.setData(area.data(), sb_);
        return true;
    }

    void Close() {
        if (sb_ == nullptr) return;
        api_.streamClose(fw_, sb_);
        CheckLocks("PxStreamClose");
        HostFile *back = nullptr;
        api_.localDown(fw_, &back);
        api_.freeProc(sb_);
        sb_ = nullptr;
        fw_ = nullptr;
        if (pxmem::HeldLocks() != 0) FuzzFail("locks held after the stream ended", static_cast<long>(pxmem::HeldLocks()));
        if (pxmem::LiveBlocks() != baseBlocks_)
            FuzzFail("blocks left after PxStreamClose and PxFreeProc", static_cast<long>(pxmem::LiveBlocks() - baseBlocks_));
    }

    static bool DocumentedStatus(int16_t s) {
        // 40 to 50: layouts the row conversion cannot draw right; 60 and 61:
        // predictor 3 and old-style JPEG; 62 to 64: tiles; 3001 to 3005: the
        // library codecs' data.
        return s == 0 || s == -1 || (s >= 1 && s <= 24) || s == 34 || s == 35 || (s >= 40 && s <= 50) ||
               (s >= 60 && s <= 64) || s == 1001 || s == 2001 || (s >= 3001 && s <= 3005);
    }

    // Set by the target to stop after a given break (for saving a position).
    uint64_t stopAtBreak = 0;   // 1-based break number; 0: none
    uint64_t breaks = 0;
    bool stopped() const { return stopped_; }
    void Resume() { stopped_ = false; }
    StreamBlock *block() const { return sb_; }
    int32_t lastEnd() const { return lastEnd_; }
    void ForgetShown() { shown_.clear(); }
    void SetLastEnd(int32_t e) { lastEnd_ = e; }
    bool aborted() const { return aborted_; }
    void ClearAbort() { aborted_ = false; }

private:
    void Install(int16_t slot, PxRoutine r) { api_.setSoRtn(slot, r, sb_); }
    void CheckLocks(const char *routine) {
        const int64_t held = pxmem::HeldLocks();
        if (held != 0) {
            std::fprintf(stderr, "after %s:\n", routine);
            FuzzFail("memory locks held after a stream routine", static_cast<long>(held));
        }
    }
    bool Shown(uint32_t ifd) const {
        for (uint32_t s : shown_)
            if (s == ifd) return true;
        return false;
    }
    static FuzzHost *From(uintptr_t u1, uintptr_t u2) {
        if (u2 != 0x5A5A5A5Au) FuzzFail("user2 not passed back", static_cast<long>(u2));
        return reinterpret_cast<FuzzHost *>(u1);
    }

    static int32_t PX_CALL OnBreak(int32_t code, int32_t zero, uintptr_t u1, uintptr_t u2) {
        FuzzHost *h = From(u1, u2);
        if (zero != 0) FuzzFail("OutBreak second argument", zero);
        ++h->breaks;
        if (code == PX_BREAK_LAST_IMAGE || code == PX_BREAK_NEXT_IMAGE) {
            h->lastEnd_ = code;
        } else if (code != PX_BREAK_ROW) {
            FuzzFail("OutBreak code", code);
        }
        if (h->stopAtBreak != 0 && h->breaks == h->stopAtBreak) {
            h->stopped_ = true;
            return 1;
        }
        if (h->rows_ >= h->limits_.maxRows || h->rowBytesTotal_ >= h->limits_.maxRowBytes) {
            h->stopped_ = true;
            return 1;
        }
        if (h->limits_.breakEvery != 0 && h->rows_ % h->limits_.breakEvery == 0) return 1;
        return 0;
    }
    static void PX_CALL OnSectionKind(int32_t kind, uintptr_t u1, uintptr_t u2) {
        From(u1, u2);
        if (kind != 4) FuzzFail("OutSectionKind kind", kind);
    }
    static void PX_CALL OnAbort(int32_t code, uintptr_t u1, uintptr_t u2) {
        FuzzHost *h = From(u1, u2);
        if (code != 1) FuzzFail("OutAbort code", code);
        h->aborted_ = true;
    }
    static void PX_CALL OnHeader(const BitmapHeader *header, uintptr_t u1, uintptr_t u2) {
        From(u1, u2);
        if (header == nullptr) FuzzFail("null bitmap header", 0);
        BitmapHeader copy;
        std::memcpy(&copy, header, sizeof copy);
        if (copy.size != 20 || copy.one != 1) FuzzFail("bitmap header constants", copy.size);
    }
    static void PX_CALL OnPaletteOpen(uintptr_t u1, uintptr_t u2) { From(u1, u2); }
    static void PX_CALL OnPaletteColor(uint32_t r, uint32_t g, uint32_t b, uintptr_t u1, uintptr_t u2) {
        From(u1, u2);
        if (r > 255 || g > 255 || b > 255) FuzzFail("palette colour above 255", static_cast<long>(r | g | b));
    }
    static void PX_CALL OnPaletteClose(uintptr_t u1, uintptr_t u2) { From(u1, u2); }
    static void PX_CALL OnRow(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
        FuzzHost *h = From(u1, u2);
        if (row == nullptr) FuzzFail("null row", 0);
        // Read the whole row as the filter sizes it (a restored save area may
        // name another directory than the header the host saw), so that a row
        // buffer shorter than the row shows up as a read outside a block.
        // (one copy, which the sanitizer checks as a whole range).
        const uint32_t n = h->sb_->desc.deliveredRowBytes;
        static thread_local uint8_t scratch[65536];
        std::memcpy(scratch, row, n);
        h->checksum_ += scratch[n / 2];
        ++h->rows_;
        ++h->rowsThisCall_;
        h->rowBytesTotal_ += n + 64u;
    }

    pxhost::FilterApi api_;
    FuzzLimits limits_;
    StreamBlock *sb_ = nullptr;
    FileWrapper *fw_ = nullptr;
    int64_t baseBlocks_ = 0;
    std::vector<uint32_t> shown_;
    uint32_t sections_ = 0;
    uint64_t rows_ = 0, rowBytesTotal_ = 0, rowsThisCall_ = 0;
    uint32_t checksum_ = 0;
    int32_t lastEnd_ = 0;
    bool aborted_ = false;
    bool stopped_ = false;
    bool inSection_ = false;
};

// Input of the whole-file targets: a file that starts with "II" or "MM" is a
// plain TIFF file (type 1501) as it stands, so real files serve as seeds
// unchanged; otherwise the first byte chooses the type (odd: the wrapper form
// 1504, even: 1501) and the rest is the file.
inline uint16_t SplitFileInput(const uint8_t *data, size_t size, std::vector<uint8_t> *file) {
    if (size >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        file->assign(data, data + size);
        return PX_FILE_TYPE_TIFF;
    }
    if (size == 0) {
        file->clear();
        return PX_FILE_TYPE_TIFF;
    }
    file->assign(data + 1, data + size);
    return (data[0] & 1) ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF;
}

// Gives a saved position back and shows the stream from there to its end:
// in a fresh stream over the same file (the host closed the document and
// opens it again later), or in `host` itself. Closes the stream it used.
inline void ResumeAndShowRest(FuzzHost &host, const std::vector<uint8_t> &bytes, uint16_t fileType,
                              const FuzzLimits &limits, const std::vector<uint8_t> &area, bool fresh) {
    if (fresh) {
        host.Close();
        pxhost::MemoryFile again(bytes);
        FuzzHost other(limits);
        if (!other.Open(again.host(), fileType)) return;
        other.Restore(area);
        other.EnterSection();
        other.ShowAll();
        other.Close();
        return;
    }
    host.ForgetShown();
    host.Restore(area);
    host.EnterSection();
    host.ShowAll();
    host.Close();
}

}  // namespace pxtest

#endif
