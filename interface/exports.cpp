// The exported routines that are not stream routines: the routine table, the
// two per-stream blocks, slots, user words, info numbers and the save area.
#include <cstring>

#include "interface/host_services.h"
#include "interface/stream_block.h"
#include "platform/win32_memory.h"
#include "pxtiff.h"
#include "tiff/file_access.h"

using pxtiff::NoOpRoutine;

namespace {

constexpr uint16_t kTableEntriesAlways = 18;  // entries 0 to 17
constexpr uint16_t kTableEntriesAll = 19;     // with the second no-op

template <typename Fn>
PxRoutine AsRoutine(Fn fn) {
    return reinterpret_cast<PxRoutine>(fn);
}

}  // namespace

extern "C" {

// The no-op: it ignores whatever arguments it is given (every routine uses
// the C calling convention, where the caller removes the arguments), so it
// can stand in any slot and under every name below.
// The other three names are aliases of it (one address); pxtiff.def says the
// same for the DLL's export table.
// (GCC gives the aliases the target's attributes with `copy`; clang has no
// such attribute and needs none.)
#if defined(__clang__)
#define PX_SAME_AS_NO_OP __attribute__((alias("PxDoSpecial")))
#else
#define PX_SAME_AS_NO_OP __attribute__((alias("PxDoSpecial"), copy(PxDoSpecial)))
#endif
PX_EXPORT void PX_CALL PxDoSpecial(void) {}
PX_EXPORT void PX_CALL PxGetSectionData(void) PX_SAME_AS_NO_OP;
PX_EXPORT void PX_CALL PxSetSectionData(void) PX_SAME_AS_NO_OP;
PX_EXPORT void PX_CALL PxStreamReadRecord(void) PX_SAME_AS_NO_OP;

PX_EXPORT void PX_CALL PxGetRtns(PxRoutine *table, uint16_t entries) {
    if (table == nullptr) return;
    // Entries 0 to 17 are written whatever the count says; only the second
    // no-op depends on the table having room for it.
    const PxRoutine fixed[kTableEntriesAlways] = {
        AsRoutine(&PxStreamOpen), AsRoutine(&PxStreamSection), AsRoutine(&PxStreamRead),
        AsRoutine(&PxStreamTell), AsRoutine(&PxStreamSeek),    AsRoutine(&PxGetInfo),
        AsRoutine(&PxGetData),    AsRoutine(&PxSetData),       AsRoutine(&PxLocalUp),
        AsRoutine(&PxLocalDown),  AsRoutine(&PxAllocProc),     AsRoutine(&PxFreeProc),
        AsRoutine(&PxSetUser),    AsRoutine(&PxSetSoRtn),      AsRoutine(&PxStreamClose),
        nullptr,                  nullptr,                     NoOpRoutine(),
    };
    for (uint16_t i = 0; i < kTableEntriesAlways; ++i) table[i] = fixed[i];
    if (entries >= kTableEntriesAll) table[PX_RTN_NO_OP + 1] = NoOpRoutine();
}

PX_EXPORT StreamBlock *PX_CALL PxAllocProc(void) {
    // 2928 bytes on 32-bit builds; larger on 64-bit ones (see stream_block.h).
    HLOCAL handle = LocalAlloc(LPTR, kStreamBlockBytes);
    if (handle == nullptr) return nullptr;
    void *address = LocalLock(handle);
    if (address == nullptr) {
        LocalFree(handle);
        return nullptr;
    }
    return static_cast<StreamBlock *>(address);
}

PX_EXPORT void PX_CALL PxFreeProc(StreamBlock *sb) {
    if (sb == nullptr) return;
    HLOCAL handle = LocalHandle(sb);
    if (handle != nullptr) LocalFree(handle);
}

PX_EXPORT void PX_CALL PxLocalUp(HostFile *file, FileWrapper **wrapper, StreamBlock *sb) {
    // Without a place to store the wrapper, making one would only leak it.
    if (wrapper != nullptr) {
        FileWrapper *fw = nullptr;
        HGLOBAL handle = GlobalAlloc(GPTR, sizeof(FileWrapper));
        if (handle != nullptr) {
            void *address = GlobalLock(handle);
            if (address != nullptr) {
                fw = static_cast<FileWrapper *>(address);
                fw->file = file;
                fw->self = handle;
            } else {
                GlobalFree(handle);
            }
        }
        *wrapper = fw;
    }
    // Every slot gets the no-op, whether or not the wrapper was made.
    if (sb != nullptr) {
        for (uint16_t i = 0; i < pxtiff::kSlotCount; ++i) sb->slots[i] = NoOpRoutine();
    }
}

PX_EXPORT void PX_CALL PxLocalDown(FileWrapper *wrapper, HostFile **file) {
    HostFile *held = nullptr;
    if (wrapper != nullptr) {
        held = wrapper->file;
        HGLOBAL handle = wrapper->self;
        GlobalUnlock(handle);
        GlobalFree(handle);
    }
    if (file != nullptr) *file = held;
}

PX_EXPORT void PX_CALL PxSetSoRtn(int16_t slot, PxRoutine routine, StreamBlock *sb) {
    if (sb == nullptr || slot < 1 || slot > pxtiff::kSlotCount) return;
    sb->slots[slot - 1] = routine != nullptr ? routine : NoOpRoutine();
}

PX_EXPORT void PX_CALL PxSetUser(uintptr_t user1, uintptr_t user2, StreamBlock *sb) {
    if (sb == nullptr) return;
    sb->user1 = user1;
    sb->user2 = user2;
}

PX_EXPORT uint32_t PX_CALL PxGetInfo(void *out, uint16_t number) {
    if (out == nullptr) return 0;
    uint8_t *b = static_cast<uint8_t *>(out);
    switch (number) {
    case 1: pxtiff::StoreU16(b, PX_SAVE_AREA_SIZE); break;
    case 2: pxtiff::StoreU16(b, 2660); break;
    case 3: pxtiff::StoreU16(b, 444); break;
    case 4: pxtiff::StoreU16(b, 400); break;
    case 5: pxtiff::StoreU16(b, 410); break;
    case 6: pxtiff::StoreU16(b, 2); break;
    case 7:
        pxtiff::StoreU16(b, PX_FILE_TYPE_TIFF);
        pxtiff::StoreU16(b + 2, PX_FILE_TYPE_WRAPPED);
        break;
    case 8: std::memcpy(b, "Dec 31 1997", 12); break;  // with its zero byte
    case 9: std::memcpy(b, "16:34:40", 9); break;      // with its zero byte
    case 10: pxtiff::StoreU16(b, 0); break;
    case 11: pxtiff::StoreU16(b, 0); break;
    case 12: pxtiff::StoreU32(b, 0x12345678u); break;
    default: return 0;
    }
    return 1;
}

PX_EXPORT void PX_CALL PxGetData(void *saveArea, StreamBlock *sb) {
    if (saveArea == nullptr || sb == nullptr) return;
    std::memcpy(saveArea, &sb->save, PX_SAVE_AREA_SIZE);
}

PX_EXPORT void PX_CALL PxSetData(const void *saveArea, StreamBlock *sb) {
    if (saveArea == nullptr || sb == nullptr) return;
    std::memcpy(&sb->save, saveArea, PX_SAVE_AREA_SIZE);
}

}  // extern "C"
