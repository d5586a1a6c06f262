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
static_assert(offsetof(StreamBlock, save) == 0);
static_assert(offsetof(StreamBlock, rowsUnread) == pxtiff::kRowsUnreadOffset);
// PxAllocProc gives the block 2928 bytes on the 32-bit target: state that
// grows with the decoders lives in their own blocks, held by handle.
static_assert(sizeof(void *) != 4 || sizeof(StreamBlock) <= 2928);

#endif
