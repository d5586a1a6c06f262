// The counts and failure switches behind memory_testing.h, shared by the two
// test builds of the memory layer: the emulated one (win32_memory.cpp) and
// the wrappers over kernel32 (win32_memory_testing.cpp). Each layer calls
// these as blocks are made, locked, unlocked and freed.
#ifndef PXTIFF_PLATFORM_MEMORY_COUNTERS_H
#define PXTIFF_PLATFORM_MEMORY_COUNTERS_H

#if defined(PXTIFF_MEMORY_TESTING)

#include <cstdint>

namespace pxmem {
namespace counters {

// Counts the call; true when the switch set by FailAllocAt / FailLockAt says
// this one fails.
bool AllocShouldFail();
bool LockShouldFail();
void BlockMade(int64_t bytes);
void BlockFreed(int64_t bytes);
void LockTaken();
void LockGiven();

}  // namespace counters
}  // namespace pxmem

#endif

#endif
