// A host that installs every output slot the filter calls and keeps what the
// filter sent, in order. Tests drive streams through it; `pxtiff convert`
// uses ReadAll. It relies only on the public header and the save-area layout
// a host is given, never on the filter's internals.
#ifndef PXTIFF_HOST_RECORDING_HOST_H
#define PXTIFF_HOST_RECORDING_HOST_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "pxtiff.h"

namespace pxhost {

struct Event {
    enum Kind { kSectionKind, kAbort, kBitmapHeader, kPaletteOpen, kPaletteColor, kPaletteClose, kRow, kBreak };
    Kind kind;
    int32_t code = 0;                 // section kind, abort code, break code
    BitmapHeader header = {};         // kBitmapHeader
    uint32_t red = 0, green = 0, blue = 0;  // kPaletteColor
    std::vector<uint8_t> row;         // kRow: the row's bytes (rowBytes from the latest header)
    uintptr_t user1 = 0, user2 = 0;   // what the call carried
};
const char *EventName(Event::Kind kind);

// Save-area fields a host may use (the layout of the host interface).
namespace save_area {
constexpr uint32_t kPendingIfds = 0;   // 19 x u32
constexpr uint32_t kPendingCount = 76; // u16
constexpr uint32_t kSectionIfd = 80;   // u32
constexpr uint32_t kRowsDone = 84;     // u32
}  // namespace save_area

class RecordingHost {
public:
    explicit RecordingHost(const FilterApi &api);
    ~RecordingHost();  // closes the stream and frees the blocks if still open
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    // PxAllocProc, PxLocalUp, every slot, PxSetUser(this, user2), then
    // PxStreamOpen. Returns PxStreamOpen's result (or -1 when a block could not
    // be made, with `error` set).
    int16_t Open(HostFile *file, uint16_t fileType = PX_FILE_TYPE_TIFF);
    int16_t Section();
    int16_t Read();
    int16_t Tell();
    int16_t Seek();
    void Close();  // PxStreamClose, PxLocalDown, PxFreeProc

    std::vector<uint8_t> GetData();                     // PxGetData
    void SetData(const std::vector<uint8_t> &area);     // PxSetData
    std::vector<uint8_t> Save() { Tell(); return GetData(); }
    void Restore(const std::vector<uint8_t> &area) { SetData(area); Seek(); }

    // What OutBreak returns for a code; default: 0 always.
    std::function<int32_t(int32_t code)> breakResult;
    // Called from inside each output routine after the event was recorded.
    std::function<void(const Event &)> onEvent;

    std::vector<Event> events;
    uintptr_t user2 = 0x5A5A5A5Au;  // user1 is the host object itself
    std::string error;
    StreamOpenInfo openInfo = {};  // what the latest PxStreamOpen reported

    StreamBlock *block() const { return sb_; }
    FileWrapper *wrapper() const { return fw_; }
    const FilterApi &api() const { return api_; }
    HostFile *file() const { return file_; }

    // One image as a host shows it.
    struct Image {
        uint32_t ifd = 0;                  // sectionIfd the image was shown from
        bool headerSeen = false;
        BitmapHeader header = {};
        bool paletteSeen = false;
        std::vector<std::array<uint8_t, 3>> palette;
        std::vector<std::vector<uint8_t>> rows;
        bool aborted = false;              // OutAbort during the section start
        int16_t readStatus = 0;            // first failing PxStreamRead, 0 if none
        int32_t endBreak = 0;              // 2 or 3 when the image ended normally
    };
    // Shows every image from the current position: PxStreamSection and
    // PxStreamRead until the break says the image ended; an image that fails
    // (OutAbort from the section start or a failed read) is skipped with the
    // pending-stack recipe of the host interface. Stops when no image is
    // pending, when a sectionIfd comes back that was already shown (a loop,
    // `loopedAt` set), or after maxImages.
    std::vector<Image> ReadAll(uint32_t maxImages = 10000);
    bool looped = false;
    uint32_t loopedAt = 0;

    // Row length of an image from its header, as the host computes it.
    static uint32_t RowBytes(const BitmapHeader &h) {
        return (static_cast<uint32_t>(h.bitsPerPixel) * h.width + 7) / 8;
    }

private:
    static int32_t PX_CALL OnBreak(int32_t code, int32_t zero, uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnSectionKind(int32_t kind, uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnAbort(int32_t code, uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnBitmapHeader(const BitmapHeader *h, uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnPaletteOpen(uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnPaletteColor(uint32_t r, uint32_t g, uint32_t b, uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnPaletteClose(uintptr_t u1, uintptr_t u2);
    static void PX_CALL OnRow(const uint8_t *row, uintptr_t u1, uintptr_t u2);
    static RecordingHost *From(uintptr_t u1, uintptr_t u2);
    void Record(Event e);

    FilterApi api_;
    StreamBlock *sb_ = nullptr;
    FileWrapper *fw_ = nullptr;
    HostFile *file_ = nullptr;
    uint32_t rowBytes_ = 0;
    // Row length of every directory whose header was seen, so that rows after
    // a restore into another directory (which sends no header) are copied
    // with that directory's length.
    std::map<uint32_t, uint32_t> rowBytesByIfd_;
};

}  // namespace pxhost

#endif
