// The save area: the position record the host may copy out (PxGetData) and
// back (PxSetData) as 1636 opaque bytes, the first record of the StreamBlock.
// The row decoders keep their position in it, so they need this record and
// not the rest of the stream block.
#ifndef PXTIFF_INTERFACE_SAVE_AREA_H
#define PXTIFF_INTERFACE_SAVE_AREA_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "pxtiff.h"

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

}  // namespace pxtiff

#endif
