// Calls into the host's output slots. A slot that holds the no-op routine (or
// nothing, before PxLocalUp) is skipped; such an OutBreak counts as 0.
#ifndef PXTIFF_INTERFACE_HOST_SERVICES_H
#define PXTIFF_INTERFACE_HOST_SERVICES_H

#include <cstdint>

#include "interface/stream_block.h"

namespace pxtiff {

// The no-op routine's address (PxDoSpecial).
PxRoutine NoOpRoutine();

int32_t OutBreak(StreamBlock *sb, int32_t code);
void OutSectionKind(StreamBlock *sb, int32_t kind);
void OutAbort(StreamBlock *sb, int32_t code);
void OutBitmapHeader(StreamBlock *sb, const BitmapHeader *header);
void OutPaletteOpen(StreamBlock *sb);
void OutPaletteColor(StreamBlock *sb, uint32_t red, uint32_t green, uint32_t blue);
void OutPaletteClose(StreamBlock *sb);
void OutRow(StreamBlock *sb, const uint8_t *row);

// The HostFile behind the StreamBlock's current wrapper, or null.
HostFile *CurrentHostFile(const StreamBlock *sb);

}  // namespace pxtiff

#endif
