// Test switches of the memory layer. Only in the test build of the filter's
// code (PXTIFF_MEMORY_TESTING); the shared library has none of this.
#ifndef PXTIFF_PLATFORM_MEMORY_TESTING_H
#define PXTIFF_PLATFORM_MEMORY_TESTING_H

#include <cstdint>

namespace pxmem {

// Make the n-th allocation (GlobalAlloc or LocalAlloc) from now on fail,
// counting from 1; 0 turns the switch off. Counting is per thread, so a test
// that sweeps failures is not disturbed by other threads.
void FailAllocAt(uint32_t n);
// The same for the n-th lock (GlobalLock or LocalLock).
void FailLockAt(uint32_t n);
// Allocations and locks made on this thread since the last ResetCounters.
uint32_t AllocCalls();
uint32_t LockCalls();
void ResetCounters();  // also turns both switches off

// Blocks allocated and not yet freed, and locks taken and not yet released,
// over all threads.
int64_t LiveBlocks();
int64_t HeldLocks();

// Bytes of the blocks allocated and not yet freed, over all threads, and the
// most they reached since the last ResetPeakBytes (which starts the peak from
// the bytes held now).
int64_t LiveBytes();
int64_t PeakBytes();
void ResetPeakBytes();

}  // namespace pxmem

#endif
