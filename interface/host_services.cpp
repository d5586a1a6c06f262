// Calls into the host's output slots. Slot n is slots[n - 1]; each routine is
// installed as a plain address and called through its own type, with the
// host's two user words last.
#include "interface/host_services.h"

namespace pxtiff {

namespace {

// The routine in slot n, or null when the slot holds nothing or the no-op:
// such a slot is skipped rather than called through a type it was not made for.
template <typename Fn>
Fn SlotRoutine(const StreamBlock *sb, int n) {
    if (sb == nullptr || n < 1 || n > kSlotCount) return nullptr;
    const PxRoutine r = sb->slots[n - 1];
    if (r == nullptr || r == NoOpRoutine()) return nullptr;
    return reinterpret_cast<Fn>(r);
}

}  // namespace

PxRoutine NoOpRoutine() { return &PxDoSpecial; }

// (OutBreak and OutRow, called for every row, are in the header.)


void OutSectionKind(StreamBlock *sb, int32_t kind) {
    if (const auto fn = SlotRoutine<PxOutSectionKind>(sb, PX_SLOT_SECTION_KIND)) fn(kind, sb->user1, sb->user2);
}

void OutAbort(StreamBlock *sb, int32_t code) {
    if (const auto fn = SlotRoutine<PxOutAbort>(sb, PX_SLOT_ABORT)) fn(code, sb->user1, sb->user2);
}

void OutBitmapHeader(StreamBlock *sb, const BitmapHeader *header) {
    if (const auto fn = SlotRoutine<PxOutBitmapHeader>(sb, PX_SLOT_BITMAP_HEADER)) fn(header, sb->user1, sb->user2);
}

void OutPaletteOpen(StreamBlock *sb) {
    if (const auto fn = SlotRoutine<PxOutPaletteOpen>(sb, PX_SLOT_PALETTE_OPEN)) fn(sb->user1, sb->user2);
}

void OutPaletteColor(StreamBlock *sb, uint32_t red, uint32_t green, uint32_t blue) {
    if (const auto fn = SlotRoutine<PxOutPaletteColor>(sb, PX_SLOT_PALETTE_COLOR))
        fn(red, green, blue, sb->user1, sb->user2);
}

void OutPaletteClose(StreamBlock *sb) {
    if (const auto fn = SlotRoutine<PxOutPaletteClose>(sb, PX_SLOT_PALETTE_CLOSE)) fn(sb->user1, sb->user2);
}


HostFile *CurrentHostFile(const StreamBlock *sb) {
    if (sb == nullptr || sb->file == nullptr) return nullptr;
    return sb->file->file;
}

}  // namespace pxtiff
