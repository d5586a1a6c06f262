/* A C host linked with pxtiff.dll's import library (pxtiff.dll.a), as a
 * Windows program that does not load the DLL itself: the header's dllimport
 * declarations resolve to the DLL's exports. Exit status 0 when the table the
 * DLL fills holds the imported routines and a stream block can be made. */
#undef PXTIFF_STATIC /* this program uses the DLL, not the filter's code */
#include <stdio.h>
#include <string.h>

#include "pxtiff.h"

int main(void) {
    PxRoutine table[PX_RTN_COUNT];
    char saveArea[PX_SAVE_AREA_SIZE];
    uint16_t size = 0;
    StreamBlock *sb;
    int failures = 0;

    memset(table, 0, sizeof table);
    PxGetRtns(table, PX_RTN_COUNT);
    if (table[PX_RTN_STREAM_OPEN] != (PxRoutine)PxStreamOpen) ++failures;
    if (table[PX_RTN_ALLOC_PROC] != (PxRoutine)PxAllocProc) ++failures;
    if (table[PX_RTN_NO_OP] != (PxRoutine)PxDoSpecial || table[PX_RTN_NO_OP + 1] != (PxRoutine)PxStreamReadRecord) ++failures;
    if ((PxRoutine)PxGetSectionData != (PxRoutine)PxDoSpecial) ++failures;
    if (PxGetInfo(&size, 1) != 1 || size != PX_SAVE_AREA_SIZE) ++failures;
    sb = PxAllocProc();
    if (sb == NULL) {
        ++failures;
    } else {
        memset(saveArea, 0x55, sizeof saveArea);
        PxGetData(saveArea, sb);
        if (saveArea[0] != 0 || saveArea[PX_SAVE_AREA_SIZE - 1] != 0) ++failures;
        PxFreeProc(sb);
    }
    printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
