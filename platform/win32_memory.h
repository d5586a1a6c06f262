// The Win32 memory calls the filter uses, on platforms that lack them.
//
// On Windows the filter includes <windows.h> instead and kernel32 serves (the
// test build counts its calls, see win32_memory_testing.cpp). Elsewhere this
// layer gives the same calls the same meaning:
//   - GlobalAlloc / LocalAlloc return a handle, or null on failure;
//   - GMEM_MOVEABLE blocks have undefined contents, GPTR / LPTR blocks are
//     fixed and zero-filled;
//   - GlobalLock / LocalLock return the block's address (null on failure),
//     valid until the matching unlock;
//   - LocalHandle finds the handle of a fixed block from its address;
//   - GlobalFree / LocalFree return null on success;
//   - GlobalSize / LocalSize give a block's size in bytes;
//   - a moveable block of 0 bytes is a discarded block, as kernel32 makes it:
//     its handle can be freed, but its lock gives null. The filter never asks
//     for one. A fixed block of 0 bytes locks to an address at which no byte
//     may be read or written.
//
// The layer keeps no state shared between blocks in the library build, so many
// streams on many threads can use it at once. The test build (PXTIFF_MEMORY_TESTING)
// adds switches, see memory_testing.h.
#ifndef PXTIFF_PLATFORM_WIN32_MEMORY_H
#define PXTIFF_PLATFORM_WIN32_MEMORY_H

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#if defined(PXTIFF_MEMORY_TESTING) && !defined(PXTIFF_MEMORY_TESTING_KERNEL32)
// The test build reaches kernel32 through counting wrappers that can also be
// told to fail (memory_testing.h); every caller of the memory calls, filter
// and tests alike, goes through them.
extern "C" {
HGLOBAL PxtestGlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID PxtestGlobalLock(HGLOBAL handle);
BOOL PxtestGlobalUnlock(HGLOBAL handle);
HGLOBAL PxtestGlobalFree(HGLOBAL handle);
HLOCAL PxtestLocalAlloc(UINT flags, SIZE_T bytes);
LPVOID PxtestLocalLock(HLOCAL handle);
BOOL PxtestLocalUnlock(HLOCAL handle);
HLOCAL PxtestLocalFree(HLOCAL handle);
}
#define GlobalAlloc PxtestGlobalAlloc
#define GlobalLock PxtestGlobalLock
#define GlobalUnlock PxtestGlobalUnlock
#define GlobalFree PxtestGlobalFree
#define LocalAlloc PxtestLocalAlloc
#define LocalLock PxtestLocalLock
#define LocalUnlock PxtestLocalUnlock
#define LocalFree PxtestLocalFree
#endif
#else
#include <cstdint>

typedef void *HGLOBAL;
typedef void *HLOCAL;
typedef uint32_t UINT;
typedef uintptr_t SIZE_T;
typedef int BOOL;

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
void *GlobalLock(HGLOBAL handle);
BOOL GlobalUnlock(HGLOBAL handle);
HGLOBAL GlobalFree(HGLOBAL handle);
SIZE_T GlobalSize(HGLOBAL handle);

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
void *LocalLock(HLOCAL handle);
BOOL LocalUnlock(HLOCAL handle);
HLOCAL LocalHandle(const void *address);
HLOCAL LocalFree(HLOCAL handle);
SIZE_T LocalSize(HLOCAL handle);
#endif

#endif
