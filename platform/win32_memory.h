// The Win32 memory calls the filter uses, on platforms that lack them.
//
// On Windows the filter includes <windows.h> instead and this layer is not
// built. Elsewhere it gives the same calls the same meaning:
//   - GlobalAlloc / LocalAlloc return a handle, or null on failure;
//   - GMEM_MOVEABLE blocks have undefined contents, GPTR / LPTR blocks are
//     fixed and zero-filled;
//   - GlobalLock / LocalLock return the block's address (null on failure),
//     valid until the matching unlock;
//   - LocalHandle finds the handle of a fixed block from its address;
//   - GlobalFree / LocalFree return null on success.
// A block of 0 bytes is a real block: its lock gives a non-null address at
// which no byte may be read or written, so such an allocation never looks like
// a failure.
//
// The layer keeps no state shared between blocks in the library build, so many
// streams on many threads can use it at once. The test build (PXTIFF_MEMORY_TESTING)
// adds switches, see memory_testing.h.
#ifndef PXTIFF_PLATFORM_WIN32_MEMORY_H
#define PXTIFF_PLATFORM_WIN32_MEMORY_H

#if defined(_WIN32)
#include <windows.h>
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

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
void *LocalLock(HLOCAL handle);
BOOL LocalUnlock(HLOCAL handle);
HLOCAL LocalHandle(const void *address);
HLOCAL LocalFree(HLOCAL handle);
#endif

#endif
