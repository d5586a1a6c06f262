// The count of rows the filter could not read from the file: rows of the
// current section whose bytes lie past the end of the file (an uncompressed
// row cut short, or rows of a compressed strip whose data ends before they
// were decoded). Those rows are delivered as zeros. PxStreamSection sets the
// count to 0; every row delivered that the file could not supply adds 1.
//
// The count is not part of the host interface. It lives at a fixed place of
// the StreamBlock, right after the save area, on every build, so that the
// project's own tools can read it whether they link the filter or load it as
// a library and hold the block only as an opaque pointer.
#ifndef PXTIFF_INTERFACE_ROWS_UNREAD_H
#define PXTIFF_INTERFACE_ROWS_UNREAD_H

#include <cstdint>
#include <cstring>

namespace pxtiff {

constexpr uint32_t kRowsUnreadOffset = 1636;

// The count of a StreamBlock given as an address.
inline uint32_t RowsUnread(const void *streamBlock) {
    uint32_t count = 0;
    if (streamBlock != nullptr)
        std::memcpy(&count, static_cast<const uint8_t *>(streamBlock) + kRowsUnreadOffset, sizeof count);
    return count;
}

}  // namespace pxtiff

#endif
