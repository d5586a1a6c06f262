/* A minimal host of the pxtiff filter: it shows every image of a TIFF file
 * to itself and prints each image's size, kind and row count. It is C and
 * C++ at once and needs nothing but pxtiff.h and the library. */
#include <stdio.h>
#include "pxtiff.h"

/* The filter reads the file through the host's HostFile; the host may keep
 * its own fields after it. HostFile comes first, so the filter's HostFile *
 * is the address of the whole record. */
typedef struct {
    HostFile base;
    FILE *f;
} StdioFile;

static int32_t PX_CALL FileRead(HostFile *self, void *buf, uint32_t n, uint32_t *got) {
    *got = (uint32_t)fread(buf, 1, n, ((StdioFile *)self)->f);
    return ferror(((StdioFile *)self)->f) != 0;
}
static int32_t PX_CALL FileSeek(HostFile *self, uint32_t origin, uint32_t offset) {
    return fseek(((StdioFile *)self)->f, (long)offset, origin == 2 ? SEEK_END : SEEK_SET) != 0;
}
static int32_t PX_CALL FileTell(HostFile *self, uint32_t *pos) {
    long p = ftell(((StdioFile *)self)->f);
    *pos = (uint32_t)p;
    return p < 0;
}

/* The output routines get the two user values of PxSetUser last: here the
 * first is the address of the row counter. */
static int ended; /* PX_BREAK_LAST_IMAGE or PX_BREAK_NEXT_IMAGE once an image is done */
static int32_t PX_CALL OnBreak(int32_t code, int32_t zero, uintptr_t user1, uintptr_t user2) {
    (void)zero, (void)user1, (void)user2;
    if (code == PX_BREAK_LAST_IMAGE || code == PX_BREAK_NEXT_IMAGE) ended = code;
    return 0; /* nonzero after PX_BREAK_ROW pauses PxStreamRead after this row */
}
static void PX_CALL OnHeader(const BitmapHeader *h, uintptr_t user1, uintptr_t user2) {
    (void)user1, (void)user2;
    printf("image %u x %u, %u bits per pixel, kind 0x%02x\n", (unsigned)h->width, (unsigned)h->height,
           (unsigned)h->bitsPerPixel, (unsigned)h->kindFlags);
}
static void PX_CALL OnRow(const uint8_t *row, uintptr_t user1, uintptr_t user2) {
    (void)row, (void)user2; /* a real host draws the row here */
    ++*(unsigned long *)user1;
}

int main(int argc, char **argv) {
    StdioFile file;
    StreamBlock *sb;
    FileWrapper *fw = NULL;
    HostFile *back = NULL;
    StreamOpenInfo info;
    unsigned long rows = 0;
    int16_t status;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.tif\n", argv[0]);
        return 2;
    }
    file.base.entry0 = NULL;
    file.base.read = FileRead;
    file.base.entry2 = NULL;
    file.base.seek = FileSeek;
    file.base.tell = FileTell;
    file.f = fopen(argv[1], "rb");
    if (file.f == NULL) {
        perror(argv[1]);
        return 1;
    }

    sb = PxAllocProc();
    if (sb == NULL) {
        fclose(file.f);
        return 1;
    }
    PxLocalUp(&file.base, &fw, sb); /* resets every slot: install the routines after it */
    PxSetSoRtn(PX_SLOT_BREAK, (PxRoutine)OnBreak, sb);
    PxSetSoRtn(PX_SLOT_BITMAP_HEADER, (PxRoutine)OnHeader, sb);
    PxSetSoRtn(PX_SLOT_ROW, (PxRoutine)OnRow, sb);
    PxSetUser((uintptr_t)&rows, 0, sb);

    status = PxStreamOpen(fw, PX_FILE_TYPE_TIFF, NULL, &info, sb);
    if (status == 0) {
        do { /* one section per image */
            ended = 0;
            rows = 0;
            PxStreamSection(fw, sb);
            while (!ended && (status = PxStreamRead(fw, sb)) == 0) {
            }
            if (ended) printf("  %lu rows\n", rows);
        } while (ended == PX_BREAK_NEXT_IMAGE);
    }
    if (status != 0) printf("status %d: %s\n", status, PxStatusMessage(status));

    PxStreamClose(fw, sb);
    PxLocalDown(fw, &back);
    PxFreeProc(sb);
    fclose(file.f);
    return status != 0;
}
