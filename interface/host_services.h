// Calls into the host's output slots. A slot that holds the no-op routine (or
// nothing, before PxLocalUp) is skipped; such an OutBreak counts as 0.
#ifndef PXTIFF_INTERFACE_HOST_SERVICES_H
#define PXTIFF_INTERFACE_HOST_SERVICES_H

#include <cstdint>

#include "interface/stream_block.h"

namespace pxtiff {

// The no-op routine's address (PxDoSpecial).
PxRoutine NoOpRoutine();

// The two calls of every row, inline in the row loop; the slot is looked at
// on every call, as for the others (the host may change it from a break).
// OutBreak gives the low 16 bits of what the host returned (only they decide
// whether the row loop stops); 0 when no OutBreak is installed.
inline int32_t OutBreak(StreamBlock *sb, int32_t code) {
    const PxRoutine r = sb != nullptr ? sb->slots[PX_SLOT_BREAK - 1] : nullptr;
    if (r == nullptr || r == reinterpret_cast<PxRoutine>(&PxDoSpecial)) return 0;
    return reinterpret_cast<PxOutBreak>(r)(code, 0, sb->user1, sb->user2) & 0xFFFF;
}
inline void OutRow(StreamBlock *sb, const uint8_t *row) {
    const PxRoutine r = sb != nullptr ? sb->slots[PX_SLOT_ROW - 1] : nullptr;
    if (r == nullptr || r == reinterpret_cast<PxRoutine>(&PxDoSpecial)) return;
    reinterpret_cast<PxOutRow>(r)(row, sb->user1, sb->user2);
}
void OutSectionKind(StreamBlock *sb, int32_t kind);
void OutAbort(StreamBlock *sb, int32_t code);
void OutBitmapHeader(StreamBlock *sb, const BitmapHeader *header);
void OutPaletteOpen(StreamBlock *sb);
void OutPaletteColor(StreamBlock *sb, uint32_t red, uint32_t green, uint32_t blue);
void OutPaletteClose(StreamBlock *sb);

// The HostFile behind the StreamBlock's current wrapper, or null.
HostFile *CurrentHostFile(const StreamBlock *sb);

}  // namespace pxtiff

#endif
