// The stack of directories still to show, kept in the save area. The host
// gives the save area back as opaque bytes, so its count is clamped to the
// stack's size wherever it is read.
#ifndef PXTIFF_INTERFACE_PENDING_STACK_H
#define PXTIFF_INTERFACE_PENDING_STACK_H

#include <cstdint>

#include "interface/stream_block.h"

namespace pxtiff {

inline uint16_t PendingCount(SaveArea *save) {
    if (save->pendingCount > kPendingMax) save->pendingCount = kPendingMax;
    return save->pendingCount;
}

// A full stack drops the offset without a report.
inline void PushPending(SaveArea *save, uint32_t offset) {
    uint16_t count = PendingCount(save);
    if (count >= kPendingMax) return;
    save->pendingIfds[count] = offset;
    save->pendingCount = static_cast<uint16_t>(count + 1);
}

// Takes the top entry into *offset; false when the stack is empty.
inline bool PopPending(SaveArea *save, uint32_t *offset) {
    uint16_t count = PendingCount(save);
    if (count == 0) return false;
    --count;
    save->pendingCount = count;
    *offset = save->pendingIfds[count];
    return true;
}

}  // namespace pxtiff

#endif
