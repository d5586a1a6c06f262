// The two blocks that live for one stream: the StreamBlock (position state the
// host may copy out and back, the file header, the description of the loaded
// directory, the host's output routines and user words) and the FileWrapper.
#ifndef PXTIFF_INTERFACE_STREAM_BLOCK_H
#define PXTIFF_INTERFACE_STREAM_BLOCK_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/win32_memory.h"
#include "pxtiff.h"
#include "tiff/image_desc.h"

static_assert(std::endian::native == std::endian::little,
              "the save area and the bitmap header are little-endian records");

namespace pxtiff {

constexpr uint16_t kPendingMax = 19;
constexpr uint16_t kRefRowSaveBytes = 1536;

// The record the host keeps as 1636 opaque bytes. Its layout is fixed so that a
// saved record means the same to every build.
struct SaveArea {
    uint32_t pendingIfds[kPendingMax];  // directories still to show, bottom first
    uint16_t pendingCount;              // 0 to 19 (a larger value from a host is clamped)
    uint16_t padding;
    uint32_t sectionIfd;                // section shown, or the next once it has ended
    uint32_t rowsDone;                  // rows of the section delivered
    uint32_t stripPos;                  // fax decoder: byte in the strip held
    uint16_t bitPos;                    // fax decoder: bit 0 to 7 in that byte
    uint16_t blankRest;                 // nonzero: remaining rows are blank
    uint8_t refRowSave[kRefRowSaveBytes];  // fax reference row, moved by Tell/Seek
    uint8_t unused[4];                  // never touched
};
static_assert(sizeof(SaveArea) == PX_SAVE_AREA_SIZE);
static_assert(offsetof(SaveArea, pendingCount) == 76);
static_assert(offsetof(SaveArea, sectionIfd) == 80);
static_assert(offsetof(SaveArea, rowsDone) == 84);
static_assert(offsetof(SaveArea, stripPos) == 88);
static_assert(offsetof(SaveArea, bitPos) == 92);
static_assert(offsetof(SaveArea, blankRest) == 94);
static_assert(offsetof(SaveArea, refRowSave) == 96);
static_assert(offsetof(SaveArea, unused) == 1632);

constexpr uint16_t kSlotCount = PX_SLOT_COUNT;

}  // namespace pxtiff

// The wrapper of the host's file object; it keeps its own handle so that it
// can free itself.
struct FileWrapper {
    HostFile *file;
    HGLOBAL self;
};

struct StreamBlock {
    pxtiff::SaveArea save;     // always the first 1636 bytes
    uint32_t loadedIfd;        // directory now in `desc`; 0 for none
    uint32_t nextIfd;          // next-directory offset of the loaded directory
    FileWrapper *file;         // wrapper given with the latest stream call
    uint16_t byteOrder;        // TIFF header: "II" 0x4949 or "MM" 0x4D4D
    uint16_t version;          // TIFF header, never checked
    uint32_t firstIfd;         // TIFF header
    pxtiff::ImageDesc desc;
    uint32_t baseOffset;       // where the TIFF data starts in the host file
    PxRoutine slots[pxtiff::kSlotCount];  // slot n is slots[n - 1]
    uintptr_t user1;
    uintptr_t user2;
};
static_assert(offsetof(StreamBlock, save) == 0);
// PxAllocProc's block on the 32-bit target is 2928 bytes; per-image state
// beyond that lives in memory handles held by the description.
static_assert(sizeof(void *) != 4 || sizeof(StreamBlock) <= 2928, "StreamBlock outgrows 2928 bytes on 32-bit");

#endif
