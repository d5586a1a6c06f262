// The two blocks that live for one stream: the StreamBlock (position state the
// host may copy out and back, the file header, the description of the loaded
// directory, the host's output routines and user words) and the FileWrapper.
#ifndef PXTIFF_INTERFACE_STREAM_BLOCK_H
#define PXTIFF_INTERFACE_STREAM_BLOCK_H

#include <bit>
#include <cstddef>
#include <cstdint>

#include "interface/rows_unread.h"
#include "interface/save_area.h"
#include "platform/win32_memory.h"
#include "pxtiff.h"
#include "tiff/file_access.h"
#include "tiff/image_desc.h"

namespace pxtiff {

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
    uint32_t rowsUnread;       // rows of the section the file could not supply (rows_unread.h)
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

    // The host's file as tiff/ and decode/ read it during this stream call.
    pxtiff::FileReader Reader() const { return {file != nullptr ? file->file : nullptr, baseOffset}; }
};

// What PxAllocProc allocates: on 32-bit builds exactly the 2928 bytes hosts
// know the block by (the record is smaller and the rest stays zero); on 64-bit
// builds slots, handles and user words are 8 bytes and the block is larger.
// State that grows with the decoders lives in their own blocks, held by
// handle, so the record always fits.
constexpr size_t kStreamBlockBytes32 = 2928;
constexpr size_t kStreamBlockBytes = sizeof(void *) == 4 ? kStreamBlockBytes32 : sizeof(StreamBlock);
static_assert(sizeof(StreamBlock) <= kStreamBlockBytes, "the StreamBlock must fit the 2928 bytes of a 32-bit host");

// The records a host sees, checked field by field on every build.
static_assert(sizeof(BitmapHeader) == 20);
static_assert(offsetof(BitmapHeader, size) == 0 && offsetof(BitmapHeader, kindFlags) == 2 &&
              offsetof(BitmapHeader, width) == 4 && offsetof(BitmapHeader, height) == 6 &&
              offsetof(BitmapHeader, bandWidth) == 8 && offsetof(BitmapHeader, bandHeight) == 10 &&
              offsetof(BitmapHeader, bitsPerPixel) == 12 && offsetof(BitmapHeader, one) == 14 &&
              offsetof(BitmapHeader, reserved1) == 16 && offsetof(BitmapHeader, reserved2) == 18);
static_assert(sizeof(StreamOpenInfo) == 9);
static_assert(offsetof(StreamOpenInfo, first) == 0 && offsetof(StreamOpenInfo, second) == 2 &&
              offsetof(StreamOpenInfo, type) == 4);
static_assert(offsetof(pxtiff::SaveArea, pendingIfds) == 0 && offsetof(pxtiff::SaveArea, padding) == 78);

// The StreamBlock's fields in their order, each at its natural alignment
// right after the one before it (the FileWrapper reference, the slots and the
// user words are pointer-sized), with the SaveArea first.
constexpr size_t AlignUp(size_t at, size_t alignment) { return (at + alignment - 1) / alignment * alignment; }
static_assert(offsetof(StreamBlock, save) == 0);
// rowsUnread sits right after the save area (rows_unread.h says why).
static_assert(offsetof(StreamBlock, rowsUnread) == pxtiff::kRowsUnreadOffset &&
              pxtiff::kRowsUnreadOffset == PX_SAVE_AREA_SIZE);
static_assert(offsetof(StreamBlock, loadedIfd) == PX_SAVE_AREA_SIZE + 4);
static_assert(offsetof(StreamBlock, nextIfd) == PX_SAVE_AREA_SIZE + 8);
static_assert(offsetof(StreamBlock, file) == AlignUp(PX_SAVE_AREA_SIZE + 12, sizeof(void *)));
static_assert(offsetof(StreamBlock, byteOrder) == offsetof(StreamBlock, file) + sizeof(void *));
static_assert(offsetof(StreamBlock, version) == offsetof(StreamBlock, byteOrder) + 2);
static_assert(offsetof(StreamBlock, firstIfd) == offsetof(StreamBlock, version) + 2);
static_assert(offsetof(StreamBlock, desc) ==
              AlignUp(offsetof(StreamBlock, firstIfd) + 4, alignof(pxtiff::ImageDesc)));
static_assert(offsetof(StreamBlock, baseOffset) == offsetof(StreamBlock, desc) + sizeof(pxtiff::ImageDesc));
static_assert(offsetof(StreamBlock, slots) == AlignUp(offsetof(StreamBlock, baseOffset) + 4, sizeof(void *)));
static_assert(offsetof(StreamBlock, user1) == offsetof(StreamBlock, slots) + pxtiff::kSlotCount * sizeof(void *));
static_assert(offsetof(StreamBlock, user2) == offsetof(StreamBlock, user1) + sizeof(uintptr_t));
static_assert(sizeof(uintptr_t) == sizeof(void *) && sizeof(PxRoutine) == sizeof(void *));
static_assert(sizeof(void *) != 4 || offsetof(StreamBlock, file) == 1648, "32-bit: the wrapper follows nextIfd");

#endif
