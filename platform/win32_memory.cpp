// The Win32 memory calls on platforms that lack them (see win32_memory.h).
//
// Every block is one malloc'd piece: a small header (magic, flags, size, lock
// count) followed by the caller's bytes. A handle is the header's address, for
// fixed and moveable blocks alike; the address a lock gives is the byte after
// the header, so LocalHandle finds the handle in front of an address. Handles
// are never addresses to use: the filter always locks a block to reach it.
//
// Lock counts follow Win32: a moveable block counts its locks, a fixed block
// (GPTR, LPTR) has none, so locking it just gives its address and unlocking it
// returns TRUE, as kernel32 answers for a fixed block. A block may be freed
// while locked (Win32 allows that); the test build keeps such locks counted as
// held, so a test that checks for leftover locks sees the fault.
//
// A moveable block of 0 bytes is what kernel32 makes of it: a discarded block.
// Its handle is real (it can be freed, and its size is 0), but locking it gives
// null, so the filter must never ask for one where it needs an address.
//
// Contents: GMEM_ZEROINIT / LMEM_ZEROINIT blocks are zero-filled. Other blocks
// have undefined contents to their users, as on Windows; the test build fills
// them with a non-zero pattern so that a test catches code that relies on
// them, and the library build leaves them as malloc gives them (no fill that
// the filter's large buffers would pay for at every section; valgrind's
// memcheck on the library build shows a read of bytes never written).
#include "platform/win32_memory.h"

#if !defined(_WIN32)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/memory_counters.h"

namespace {

constexpr uint32_t kLiveMagic = 0x4B4C4250u;   // "PBLK"
constexpr uint32_t kDeadMagic = 0x44414544u;   // written when a block is freed
constexpr uint32_t kFlagMoveable = 1u;
constexpr uint32_t kFlagDiscarded = 2u;  // a moveable block of 0 bytes
constexpr uint8_t kGarbage = 0xA5;

// Largest block the layer hands out. Nothing in the filter needs more; a
// larger request (a size computed from hostile numbers, for instance) fails
// like an allocation the system refused.
constexpr SIZE_T kMaxBlockBytes = SIZE_T{1} << 31;

struct alignas(alignof(std::max_align_t)) BlockHeader {
    uint32_t magic;
    uint32_t flags;
    uint64_t size;
    uint32_t locks;
};
constexpr size_t kHeaderBytes = sizeof(BlockHeader);
static_assert(kHeaderBytes % alignof(std::max_align_t) == 0, "the bytes after the header stay aligned");

#if defined(PXTIFF_MEMORY_TESTING)
using pxmem::counters::AllocShouldFail;
using pxmem::counters::LockShouldFail;
#else
constexpr bool AllocShouldFail() { return false; }
constexpr bool LockShouldFail() { return false; }
#endif

BlockHeader *FromHandle(void *handle) {
    if (handle == nullptr) return nullptr;
    BlockHeader *h = static_cast<BlockHeader *>(handle);
    return h->magic == kLiveMagic ? h : nullptr;
}

void *Allocate(UINT flags, SIZE_T bytes) {
    if (bytes > kMaxBlockBytes) return nullptr;
    if (AllocShouldFail()) return nullptr;
    void *raw = std::malloc(kHeaderBytes + static_cast<size_t>(bytes));
    if (raw == nullptr) return nullptr;
    BlockHeader *h = static_cast<BlockHeader *>(raw);
    h->magic = kLiveMagic;
    h->flags = (flags & GMEM_MOVEABLE) ? kFlagMoveable : 0u;
    if ((flags & GMEM_MOVEABLE) && bytes == 0) h->flags |= kFlagDiscarded;
    h->size = bytes;
    h->locks = 0;
    uint8_t *data = static_cast<uint8_t *>(raw) + kHeaderBytes;
#if defined(PXTIFF_MEMORY_TESTING)
    std::memset(data, (flags & GMEM_ZEROINIT) ? 0 : kGarbage, static_cast<size_t>(bytes));
    pxmem::counters::BlockMade(static_cast<int64_t>(bytes));
#else
    if (flags & GMEM_ZEROINIT) std::memset(data, 0, static_cast<size_t>(bytes));
#endif
    return raw;
}

void *Lock(void *handle) {
    BlockHeader *h = FromHandle(handle);
    if (h == nullptr) return nullptr;
    if (LockShouldFail() || (h->flags & kFlagDiscarded)) return nullptr;
    if (h->flags & kFlagMoveable) {
        ++h->locks;
#if defined(PXTIFF_MEMORY_TESTING)
        pxmem::counters::LockTaken();
#endif
    }
    // For a fixed block of 0 bytes this is the address just past the header:
    // not null, and no byte may be touched there.
    return reinterpret_cast<uint8_t *>(h) + kHeaderBytes;
}

BOOL Unlock(void *handle) {
    BlockHeader *h = FromHandle(handle);
    if (h == nullptr) return 0;
    if (!(h->flags & kFlagMoveable)) return 1;
    if (h->locks == 0) return 0;
    --h->locks;
#if defined(PXTIFF_MEMORY_TESTING)
    pxmem::counters::LockGiven();
#endif
    return h->locks != 0 ? 1 : 0;
}

void *Free(void *handle) {
    if (handle == nullptr) return nullptr;
    BlockHeader *h = FromHandle(handle);
    if (h == nullptr) return handle;  // not a live block: Win32 gives the handle back
    h->magic = kDeadMagic;
#if defined(PXTIFF_MEMORY_TESTING)
    pxmem::counters::BlockFreed(static_cast<int64_t>(h->size));
#endif
    std::free(h);
    return nullptr;
}

SIZE_T Size(void *handle) {
    BlockHeader *h = FromHandle(handle);
    return h != nullptr ? static_cast<SIZE_T>(h->size) : 0;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }
void *GlobalLock(HGLOBAL handle) { return Lock(handle); }
BOOL GlobalUnlock(HGLOBAL handle) { return Unlock(handle); }
HGLOBAL GlobalFree(HGLOBAL handle) { return Free(handle); }
SIZE_T GlobalSize(HGLOBAL handle) { return Size(handle); }

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }
void *LocalLock(HLOCAL handle) { return Lock(handle); }
BOOL LocalUnlock(HLOCAL handle) { return Unlock(handle); }
HLOCAL LocalFree(HLOCAL handle) { return Free(handle); }
SIZE_T LocalSize(HLOCAL handle) { return Size(handle); }

HLOCAL LocalHandle(const void *address) {
    if (address == nullptr) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(address) - kHeaderBytes;
    BlockHeader *h = FromHandle(const_cast<uint8_t *>(p));
    return h;
}

#endif  // !_WIN32
