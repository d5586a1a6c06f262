// The test build's memory counts and switches (memory_counters.h).
#include "platform/memory_counters.h"

#if defined(PXTIFF_MEMORY_TESTING)

#include <atomic>

#include "platform/memory_testing.h"

namespace {

// Counts blocks, bytes and locks in process-wide atomics, since one thread may free what another
// made, while call numbers and failure targets stay per thread. The memory layers ask
// AllocShouldFail or LockShouldFail before doing the work, then report the outcome through the
// other counters. Relaxed order is enough because no other data is published through these values.
std::atomic<int64_t> gLiveBlocks{0};
std::atomic<int64_t> gHeldLocks{0};
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};
thread_local uint32_t tAllocCalls = 0;
thread_local uint32_t tLockCalls = 0;
thread_local uint32_t tFailAllocAt = 0;
thread_local uint32_t tFailLockAt = 0;

// Bytes held in live blocks, and the most they reached, for tests of how
// much memory a file can make the filter take.
void CountBytes(int64_t delta) {
    // fetch_add returns the old total, so adding delta gives the total this very call produced.
    const int64_t now = gLiveBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gPeakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored an equal or
    // higher one.
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

}  // namespace

namespace pxmem {
namespace counters {

bool AllocShouldFail() {
    ++tAllocCalls;
    // Equality makes the switch fire once; later calls succeed again.
    return tFailAllocAt != 0 && tAllocCalls == tFailAllocAt;
}
bool LockShouldFail() {
    ++tLockCalls;
    return tFailLockAt != 0 && tLockCalls == tFailLockAt;
}
void BlockMade(int64_t bytes) {
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    CountBytes(bytes);
}
void BlockFreed(int64_t bytes) {
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    CountBytes(-bytes);
}
void LockTaken() { gHeldLocks.fetch_add(1, std::memory_order_relaxed); }
void LockGiven() { gHeldLocks.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace counters

// Stored as an absolute call number: after 5 calls, n = 2 stores 7.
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

#endif
