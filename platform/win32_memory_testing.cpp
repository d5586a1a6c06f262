// The test build's memory calls on Windows: kernel32 does the work, and these
// wrappers add what memory_testing.h promises (failure switches, counts of
// live blocks, locks and bytes), as the emulated layer does elsewhere. New
// blocks without GMEM_ZEROINIT are filled with a non-zero pattern, so that a
// test sees code that relies on contents kernel32 never promised.
#if defined(_WIN32) && defined(PXTIFF_MEMORY_TESTING)

#define PXTIFF_MEMORY_TESTING_KERNEL32  // the real calls, not the wrappers
#include "platform/win32_memory.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/memory_testing.h"

namespace {

constexpr uint8_t kGarbage = 0xA5;

std::atomic<int64_t> gLiveBlocks{0};
std::atomic<int64_t> gHeldLocks{0};
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
thread_local uint32_t tAllocCalls = 0;
thread_local uint32_t tLockCalls = 0;
thread_local uint32_t tFailAllocAt = 0;
thread_local uint32_t tFailLockAt = 0;

void CountBytes(int64_t delta) {
    const int64_t now = gLiveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

bool AllocShouldFail() {
    ++tAllocCalls;
    return tFailAllocAt != 0 && tAllocCalls == tFailAllocAt;
}
bool LockShouldFail() {
    ++tLockCalls;
    return tFailLockAt != 0 && tLockCalls == tFailLockAt;
}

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
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    CountBytes(static_cast<int64_t>(size(h)));
    return h;
}

// A fixed block's handle is its address; only moveable blocks count locks.
void *CountLock(HANDLE h, void *p) {
    if (p != nullptr && p != h) gHeldLocks.fetch_add(1, std::memory_order_relaxed);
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
    if (h != nullptr && (::GlobalFlags(h) & GMEM_LOCKCOUNT) != 0) gHeldLocks.fetch_sub(1, std::memory_order_relaxed);
    return ::GlobalUnlock(h);
}
HGLOBAL PxtestGlobalFree(HGLOBAL h) {
    if (h == nullptr) return nullptr;
    const SIZE_T bytes = ::GlobalSize(h);
    HGLOBAL result = ::GlobalFree(h);
    if (result == nullptr) {
        gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
        CountBytes(-static_cast<int64_t>(bytes));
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
    if (h != nullptr && (::LocalFlags(h) & LMEM_LOCKCOUNT) != 0) gHeldLocks.fetch_sub(1, std::memory_order_relaxed);
    return ::LocalUnlock(h);
}
HLOCAL PxtestLocalFree(HLOCAL h) {
    if (h == nullptr) return nullptr;
    const SIZE_T bytes = ::LocalSize(h);
    HLOCAL result = ::LocalFree(h);
    if (result == nullptr) {
        gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
        CountBytes(-static_cast<int64_t>(bytes));
    }
    return result;
}

}  // extern "C"

namespace pxmem {

void FailAllocAt(uint32_t n) { tFailAllocAt = n == 0 ? 0 : tAllocCalls + n; }
void FailLockAt(uint32_t n) { tFailLockAt = n == 0 ? 0 : tLockCalls + n; }
uint32_t AllocCalls() { return tAllocCalls; }
uint32_t LockCalls() { return tLockCalls; }
void ResetCounters() {
    tAllocCalls = 0;
    tLockCalls = 0;
    tFailAllocAt = 0;
    tFailLockAt = 0;
}
int64_t LiveBlocks() { return gLiveBlocks.load(std::memory_order_relaxed); }
int64_t HeldLocks() { return gHeldLocks.load(std::memory_order_relaxed); }
int64_t LiveBytes() { return gLiveBytes.load(std::memory_order_relaxed); }
int64_t PeakBytes() { return gPeakBytes.load(std::memory_order_relaxed); }
void ResetPeakBytes() { gPeakBytes.store(gLiveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace pxmem

#endif  // _WIN32 && PXTIFF_MEMORY_TESTING
