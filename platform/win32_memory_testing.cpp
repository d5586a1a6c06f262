// The test build's memory calls on Windows: kernel32 does the work, and these
// wrappers add what memory_testing.h promises (failure switches, counts of
// live blocks, locks and bytes), as the emulated layer does elsewhere. New
// blocks without GMEM_ZEROINIT are filled with a non-zero pattern, so that a
// test sees code that relies on contents kernel32 never promised.
#if defined(_WIN32) && defined(PXTIFF_MEMORY_TESTING)

#define PXTIFF_MEMORY_TESTING_KERNEL32  // the real calls, not the wrappers
#include "platform/win32_memory.h"

#include <cstdint>
#include <cstring>

#include "platform/memory_counters.h"

namespace {

constexpr uint8_t kGarbage = 0xA5;

using pxmem::counters::AllocShouldFail;
using pxmem::counters::LockShouldFail;

// The same limit as the emulated layer's: a larger request fails.
constexpr SIZE_T kMaxBlockBytes = SIZE_T{1} << 31;

template <typename Alloc, typename Lock, typename Unlock, typename Size>
HANDLE Allocate(UINT flags, SIZE_T bytes, Alloc alloc, Lock lock, Unlock unlock, Size size) {
    if (bytes > kMaxBlockBytes || AllocShouldFail()) return nullptr;
    HANDLE h = alloc(flags, bytes);
    if (h == nullptr) return nullptr;
    if (!(flags & GMEM_ZEROINIT) && bytes > 0) {
        void *p = lock(h);
        if (p != nullptr) {
            std::memset(p, kGarbage, bytes);
            if (flags & GMEM_MOVEABLE) unlock(h);
        }
    }
    pxmem::counters::BlockMade(static_cast<int64_t>(size(h)));
    return h;
}

// A fixed block's handle is its address; only moveable blocks count locks.
void *CountLock(HANDLE h, void *p) {
    if (p != nullptr && p != h) pxmem::counters::LockTaken();
    return p;
}

}  // namespace

extern "C" {

HGLOBAL PxtestGlobalAlloc(UINT flags, SIZE_T bytes) {
    return Allocate(flags, bytes, ::GlobalAlloc, ::GlobalLock, ::GlobalUnlock, ::GlobalSize);
}
LPVOID PxtestGlobalLock(HGLOBAL h) {
    if (h == nullptr || LockShouldFail()) return nullptr;
    return CountLock(h, ::GlobalLock(h));
}
BOOL PxtestGlobalUnlock(HGLOBAL h) {
    // Only a lock that is held is given back; kernel32 counts them in the
    // flags of a moveable block (a fixed block shows none).
    if (h != nullptr && (::GlobalFlags(h) & GMEM_LOCKCOUNT) != 0) pxmem::counters::LockGiven();
    return ::GlobalUnlock(h);
}
HGLOBAL PxtestGlobalFree(HGLOBAL h) {
    if (h == nullptr) return nullptr;
    const SIZE_T bytes = ::GlobalSize(h);
    HGLOBAL result = ::GlobalFree(h);
    if (result == nullptr) {
        pxmem::counters::BlockFreed(static_cast<int64_t>(bytes));
    }
    return result;
}

HLOCAL PxtestLocalAlloc(UINT flags, SIZE_T bytes) {
    return Allocate(flags, bytes, ::LocalAlloc, ::LocalLock, ::LocalUnlock, ::LocalSize);
}
LPVOID PxtestLocalLock(HLOCAL h) {
    if (h == nullptr || LockShouldFail()) return nullptr;
    return CountLock(h, ::LocalLock(h));
}
BOOL PxtestLocalUnlock(HLOCAL h) {
    if (h != nullptr && (::LocalFlags(h) & LMEM_LOCKCOUNT) != 0) pxmem::counters::LockGiven();
    return ::LocalUnlock(h);
}
HLOCAL PxtestLocalFree(HLOCAL h) {
    if (h == nullptr) return nullptr;
    const SIZE_T bytes = ::LocalSize(h);
    HLOCAL result = ::LocalFree(h);
    if (result == nullptr) {
        pxmem::counters::BlockFreed(static_cast<int64_t>(bytes));
    }
    return result;
}

}  // extern "C"

#endif  // _WIN32 && PXTIFF_MEMORY_TESTING
