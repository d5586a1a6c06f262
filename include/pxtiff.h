/*
 * pxtiff: a TIFF image filter for document-viewing hosts.
 *
 * The host loads libpxtiff.so (pxtiff.dll on 32-bit Windows), asks for the
 * routine table with PxGetRtns, and then drives one stream per open file:
 *
 *   PxAllocProc, PxLocalUp, PxSetSoRtn (per slot), PxSetUser
 *   PxStreamOpen(fw, PX_FILE_TYPE_TIFF or PX_FILE_TYPE_WRAPPED, ...)
 *   per image: PxStreamSection, then PxStreamRead until OutBreak got 2 or 3
 *   at any break: PxStreamTell + PxGetData saves, PxSetData + PxStreamSeek restores
 *   PxStreamClose, PxLocalDown, PxFreeProc
 *
 * Every routine, in both directions, uses the C calling convention. The
 * StreamBlock and the FileWrapper are opaque: keep the addresses you are given.
 */
#ifndef PXTIFF_H
#define PXTIFF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On Windows a program that uses pxtiff.dll (through its import library)
 * sees the routines as dllimport; one that links the filter's code itself
 * defines PXTIFF_STATIC before including this header. The DLL's exports are
 * named by its module-definition file, so the filter's own code needs no
 * attribute either. */
#if defined(_WIN32)
#define PX_CALL __cdecl
#if defined(PXTIFF_BUILDING) || defined(PXTIFF_STATIC)
#define PX_EXPORT
#else
#define PX_EXPORT __declspec(dllimport)
#endif
#else
#define PX_CALL
#define PX_EXPORT __attribute__((visibility("default")))
#endif

/* A routine address as the table and the slots hold it. */
typedef void(PX_CALL *PxRoutine)(void);

typedef struct StreamBlock StreamBlock; /* one per stream, opaque */
typedef struct FileWrapper FileWrapper; /* the filter's wrapper of a HostFile */

/* The host's file object. The filter calls read, seek and tell only; the host
 * may keep its own fields after the five entries. Results: 0 is success. */
typedef struct HostFile HostFile;
struct HostFile {
    void(PX_CALL *entry0)(void); /* never called by the filter */
    int32_t(PX_CALL *read)(HostFile *self, void *buffer, uint32_t count, uint32_t *countRead);
    void(PX_CALL *entry2)(void); /* never called by the filter */
    /* origin 0: from the start of the file, 2: from its end (offset 0 only) */
    int32_t(PX_CALL *seek)(HostFile *self, uint32_t origin, uint32_t offset);
    int32_t(PX_CALL *tell)(HostFile *self, uint32_t *position);
};

/* Filled by PxStreamOpen: exactly 9 bytes are written (4, 1, "TIFF\0"). */
#pragma pack(push, 1)
typedef struct {
    uint16_t first;  /* 4 */
    uint16_t second; /* 1 */
    char type[5];    /* "TIFF" and a zero byte */
} StreamOpenInfo;
#pragma pack(pop)

/* Passed to OutBitmapHeader: 20 bytes, little-endian u16 fields. */
typedef struct {
    uint16_t size;         /* 20 */
    uint16_t kindFlags;    /* PX_KIND_* */
    uint16_t width;
    uint16_t height;
    uint16_t bandWidth;    /* the width again */
    uint16_t bandHeight;   /* rows decoded at a time */
    uint16_t bitsPerPixel; /* SamplesPerPixel x BitsPerSample */
    uint16_t one;          /* 1 */
    uint16_t reserved1;    /* 0 */
    uint16_t reserved2;    /* 0 */
} BitmapHeader;

/* Kind flags of the BitmapHeader. */
#define PX_KIND_GREY 0x02         /* more than one bit per pixel, grey */
#define PX_KIND_BILEVEL 0x04      /* one bit per pixel */
#define PX_KIND_PALETTE 0x08
#define PX_KIND_RGB 0x10
#define PX_KIND_ZERO_IS_WHITE 0x40 /* with GREY or BILEVEL: 0 is white (1 is black) */

#define PX_SAVE_AREA_SIZE 1636
#define PX_FILE_TYPE_TIFF 1501
#define PX_FILE_TYPE_WRAPPED 1504 /* TIFF data at the LE u32 offset stored at byte 20 */

/* Output slots (PxSetSoRtn). Every output routine takes user1, user2 last. */
#define PX_SLOT_BREAK 13          /* int32_t (*)(int32_t code, int32_t zero, uintptr_t, uintptr_t) */
#define PX_SLOT_SECTION_KIND 26   /* void (*)(int32_t kind, uintptr_t, uintptr_t); kind is 4 */
#define PX_SLOT_ABORT 29          /* void (*)(int32_t code, uintptr_t, uintptr_t); code is 1 */
#define PX_SLOT_BITMAP_HEADER 36  /* void (*)(const BitmapHeader *, uintptr_t, uintptr_t) */
#define PX_SLOT_PALETTE_OPEN 37   /* void (*)(uintptr_t, uintptr_t) */
#define PX_SLOT_PALETTE_COLOR 38  /* void (*)(uint32_t r, uint32_t g, uint32_t b, uintptr_t, uintptr_t) */
#define PX_SLOT_PALETTE_CLOSE 39  /* void (*)(uintptr_t, uintptr_t) */
#define PX_SLOT_ROW 40            /* void (*)(const uint8_t *row, uintptr_t, uintptr_t) */
#define PX_SLOT_COUNT 64          /* slots are numbered 1 to 64 */

/* OutBreak codes. After 8 a nonzero result (low 16 bits) stops PxStreamRead. */
#define PX_BREAK_ROW 8          /* a row went out, the section has more */
#define PX_BREAK_LAST_IMAGE 2   /* the section's last row went out, nothing pending */
#define PX_BREAK_NEXT_IMAGE 3   /* last row went out, the next image is pending */

/* Statuses. PxStreamOpen and PxStreamRead return them (0 is success), and a
 * refused image's status is what PxStreamRead returns after the section start.
 * PxStatusMessage gives the sentence for each; it is in this header only. */
#define PX_STATUS_OK 0
#define PX_STATUS_FILE_ACCESS (-1)
#define PX_STATUS_CANNOT_CONVERT 1
#define PX_STATUS_NO_ALLOC 2
#define PX_STATUS_NO_LOCK 3
#define PX_STATUS_NO_IMAGE_WIDTH 4
#define PX_STATUS_NO_IMAGE_LENGTH 5
#define PX_STATUS_NO_STRIP_OFFSETS 6
#define PX_STATUS_BAD_PHOTOMETRIC 9
#define PX_STATUS_BAD_PREDICTOR 10
#define PX_STATUS_BAD_BITS_PER_SAMPLE 12
#define PX_STATUS_BAD_IMAGE_WIDTH 16
#define PX_STATUS_BAD_IMAGE_LENGTH 17
#define PX_STATUS_PREDICTOR_NEEDS_8_BITS 18
#define PX_STATUS_NO_STRIP_TABLE 24
#define PX_STATUS_NO_CCITT_CODE 34
#define PX_STATUS_CCITT_RUNS_PAST_WIDTH 35
#define PX_STATUS_MIXED_BITS_PER_SAMPLE 40
#define PX_STATUS_BAD_SUBSAMPLING 41
#define PX_STATUS_SAMPLES_DO_NOT_ADD_UP 42
#define PX_STATUS_BAD_PLANAR_CONFIGURATION 43
#define PX_STATUS_DEPTH_NOT_CONVERTED 44
#define PX_STATUS_BAD_INK_SET 45
#define PX_STATUS_SUBSAMPLED_PLANES 46
#define PX_STATUS_STRIP_NOT_WHOLE_BLOCKS 47
#define PX_STATUS_FAX_NOT_BILEVEL 48
#define PX_STATUS_PREDICTOR_ON_BLOCKS 49
#define PX_STATUS_TILED_SUBSAMPLED 50
#define PX_STATUS_FLOAT_PREDICTOR_REFUSED 60
#define PX_STATUS_OLD_JPEG_REFUSED 61
#define PX_STATUS_BAD_TILE_TAGS 62
#define PX_STATUS_TILED_SEPARATE_PLANES 63
#define PX_STATUS_TILED_FAX 64
#define PX_STATUS_NO_MEMORY 1001
#define PX_STATUS_LZW_CORRUPT 2001
#define PX_STATUS_DEFLATE_CORRUPT 3001
#define PX_STATUS_JPEG_CORRUPT 3002
#define PX_STATUS_ZSTD_CORRUPT 3003
#define PX_STATUS_LZMA_CORRUPT 3004
#define PX_STATUS_WEBP_CORRUPT 3005

static inline const char *PxStatusMessage(int32_t status) {
    switch (status) {
    case PX_STATUS_OK: return "success";
    case PX_STATUS_FILE_ACCESS: return "a file access failed (a seek failed, or a read delivered no bytes)";
    case PX_STATUS_CANNOT_CONVERT:
        return "a tag's values cannot be converted to the type the filter needs, a strip table is not LONG, "
               "or the compression has no decoder";
    case PX_STATUS_NO_ALLOC: return "a tag value block cannot be allocated";
    case PX_STATUS_NO_LOCK: return "a tag value block cannot be locked";
    case PX_STATUS_NO_IMAGE_WIDTH: return "the directory has no ImageWidth";
    case PX_STATUS_NO_IMAGE_LENGTH: return "the directory has no ImageLength";
    case PX_STATUS_NO_STRIP_OFFSETS: return "the directory has no StripOffsets";
    case PX_STATUS_BAD_PHOTOMETRIC: return "PhotometricInterpretation is not 0, 1, 2, 3, 5, 6 or 8";
    case PX_STATUS_BAD_PREDICTOR: return "Predictor is not 1 or 2";
    case PX_STATUS_BAD_BITS_PER_SAMPLE: return "BitsPerSample is 0 or above 16, or the samples are not integers";
    case PX_STATUS_BAD_IMAGE_WIDTH:
        return "ImageWidth is 0 or above 65535, or a row is too wide (a two-dimensional fax row over 1536 "
               "bytes, or a row of 65536 bytes or more)";
    case PX_STATUS_BAD_IMAGE_LENGTH: return "ImageLength is 0";
    case PX_STATUS_PREDICTOR_NEEDS_8_BITS: return "Predictor 2 needs BitsPerSample 8 or 16";
    case PX_STATUS_NO_STRIP_TABLE: return "a strip table (StripOffsets or StripByteCounts) is not present";
    case PX_STATUS_NO_CCITT_CODE: return "no fax code of the current colour at the data position";
    case PX_STATUS_CCITT_RUNS_PAST_WIDTH: return "the runs of a fax row pass the row width";
    case PX_STATUS_MIXED_BITS_PER_SAMPLE: return "the samples of a pixel do not all have the same BitsPerSample";
    case PX_STATUS_BAD_SUBSAMPLING:
        return "YCbCrSubSampling is not one TIFF allows (1, 2 or 4 across; 1, 2 or 4 down, and not more down than "
               "across)";
    case PX_STATUS_SAMPLES_DO_NOT_ADD_UP:
        return "SamplesPerPixel does not add up: fewer samples than the colour model needs, or more ExtraSamples "
               "than there are samples beyond the colour";
    case PX_STATUS_BAD_PLANAR_CONFIGURATION: return "PlanarConfiguration is not 1 (contiguous) or 2 (separate planes)";
    case PX_STATUS_DEPTH_NOT_CONVERTED:
        return "BitsPerSample is a depth the filter does not convert for this colour model (YCbCr and CIELab need "
               "8 bits, CMYK 8 or 16, palette indices at most 8)";
    case PX_STATUS_BAD_INK_SET: return "CMYK needs InkSet 1 (cyan, magenta, yellow and black inks)";
    case PX_STATUS_SUBSAMPLED_PLANES: return "subsampled YCbCr stored in separate planes is not drawn";
    case PX_STATUS_STRIP_NOT_WHOLE_BLOCKS: return "RowsPerStrip is not a multiple of the vertical YCbCr subsampling";
    case PX_STATUS_FAX_NOT_BILEVEL: return "fax coding (Compression 2, 3 or 4) needs one 1-bit sample per pixel";
    case PX_STATUS_PREDICTOR_ON_BLOCKS: return "Predictor 2 on subsampled YCbCr is not undone";
    case PX_STATUS_TILED_SUBSAMPLED: return "subsampled YCbCr in tiles is not drawn";
    case PX_STATUS_FLOAT_PREDICTOR_REFUSED: return "Predictor 3 (floating point) is not read";
    case PX_STATUS_OLD_JPEG_REFUSED: return "old-style JPEG (Compression 6) is not read";
    case PX_STATUS_BAD_TILE_TAGS:
        return "the tile tags do not fit together (TileWidth, TileLength, TileOffsets and TileByteCounts)";
    case PX_STATUS_TILED_SEPARATE_PLANES:
        return "a tiled image with separate planes (PlanarConfiguration 2) is not read yet";
    case PX_STATUS_TILED_FAX: return "fax-coded tiles (Compression 2, 3 or 4 in a tiled image) are not read";
    case PX_STATUS_NO_MEMORY: return "a buffer or decoder table cannot be allocated";
    case PX_STATUS_LZW_CORRUPT: return "the LZW code stream is corrupt";
    case PX_STATUS_DEFLATE_CORRUPT: return "the Deflate data is corrupt or ends before the strip or tile is full";
    case PX_STATUS_JPEG_CORRUPT:
        return "the JPEG data is corrupt, ends early, or does not fit the strip or tile "
               "(its size, components or precision)";
    case PX_STATUS_ZSTD_CORRUPT:
        return "the ZSTD data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case PX_STATUS_LZMA_CORRUPT:
        return "the LZMA data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case PX_STATUS_WEBP_CORRUPT:
        return "the WebP data is corrupt, or its size or samples do not fit the strip or tile";
    default: return "unknown status";
    }
}

typedef int32_t(PX_CALL *PxOutBreak)(int32_t code, int32_t zero, uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutSectionKind)(int32_t kind, uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutAbort)(int32_t code, uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutBitmapHeader)(const BitmapHeader *header, uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutPaletteOpen)(uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutPaletteColor)(uint32_t red, uint32_t green, uint32_t blue, uintptr_t user1,
                                         uintptr_t user2);
typedef void(PX_CALL *PxOutPaletteClose)(uintptr_t user1, uintptr_t user2);
typedef void(PX_CALL *PxOutRow)(const uint8_t *row, uintptr_t user1, uintptr_t user2);

/* Entries of the routine table PxGetRtns fills (15 and 16 are null). */
#define PX_RTN_STREAM_OPEN 0
#define PX_RTN_STREAM_SECTION 1
#define PX_RTN_STREAM_READ 2
#define PX_RTN_STREAM_TELL 3
#define PX_RTN_STREAM_SEEK 4
#define PX_RTN_GET_INFO 5
#define PX_RTN_GET_DATA 6
#define PX_RTN_SET_DATA 7
#define PX_RTN_LOCAL_UP 8
#define PX_RTN_LOCAL_DOWN 9
#define PX_RTN_ALLOC_PROC 10
#define PX_RTN_FREE_PROC 11
#define PX_RTN_SET_USER 12
#define PX_RTN_SET_SO_RTN 13
#define PX_RTN_STREAM_CLOSE 14
#define PX_RTN_NO_OP 17 /* also 18 when the table has 19 entries or more */
#define PX_RTN_COUNT 19

/* Routine types, for a host that finds the routines through the table. */
typedef void(PX_CALL *PxGetRtnsFn)(PxRoutine *table, uint16_t entries);
typedef StreamBlock *(PX_CALL *PxAllocProcFn)(void);
typedef void(PX_CALL *PxFreeProcFn)(StreamBlock *sb);
typedef void(PX_CALL *PxLocalUpFn)(HostFile *file, FileWrapper **wrapper, StreamBlock *sb);
typedef void(PX_CALL *PxLocalDownFn)(FileWrapper *wrapper, HostFile **file);
typedef void(PX_CALL *PxSetSoRtnFn)(int16_t slot, PxRoutine routine, StreamBlock *sb);
typedef void(PX_CALL *PxSetUserFn)(uintptr_t user1, uintptr_t user2, StreamBlock *sb);
typedef uint32_t(PX_CALL *PxGetInfoFn)(void *out, uint16_t number);
typedef void(PX_CALL *PxGetDataFn)(void *saveArea, StreamBlock *sb);
typedef void(PX_CALL *PxSetDataFn)(const void *saveArea, StreamBlock *sb);
typedef int16_t(PX_CALL *PxStreamOpenFn)(FileWrapper *fw, uint16_t fileType, void *unused,
                                         StreamOpenInfo *info, StreamBlock *sb);
typedef int16_t(PX_CALL *PxStreamFn)(FileWrapper *fw, StreamBlock *sb); /* Section/Read/Tell/Seek */
typedef void(PX_CALL *PxStreamCloseFn)(FileWrapper *fw, StreamBlock *sb);

PX_EXPORT void PX_CALL PxGetRtns(PxRoutine *table, uint16_t entries);
PX_EXPORT StreamBlock *PX_CALL PxAllocProc(void);
PX_EXPORT void PX_CALL PxFreeProc(StreamBlock *sb);
PX_EXPORT void PX_CALL PxLocalUp(HostFile *file, FileWrapper **wrapper, StreamBlock *sb);
PX_EXPORT void PX_CALL PxLocalDown(FileWrapper *wrapper, HostFile **file);
PX_EXPORT void PX_CALL PxSetSoRtn(int16_t slot, PxRoutine routine, StreamBlock *sb);
PX_EXPORT void PX_CALL PxSetUser(uintptr_t user1, uintptr_t user2, StreamBlock *sb);
PX_EXPORT uint32_t PX_CALL PxGetInfo(void *out, uint16_t number);
PX_EXPORT void PX_CALL PxGetData(void *saveArea, StreamBlock *sb);
PX_EXPORT void PX_CALL PxSetData(const void *saveArea, StreamBlock *sb);
PX_EXPORT int16_t PX_CALL PxStreamOpen(FileWrapper *fw, uint16_t fileType, void *unused, StreamOpenInfo *info,
                                       StreamBlock *sb);
PX_EXPORT int16_t PX_CALL PxStreamSection(FileWrapper *fw, StreamBlock *sb);
PX_EXPORT int16_t PX_CALL PxStreamRead(FileWrapper *fw, StreamBlock *sb);
PX_EXPORT int16_t PX_CALL PxStreamTell(FileWrapper *fw, StreamBlock *sb);
PX_EXPORT int16_t PX_CALL PxStreamSeek(FileWrapper *fw, StreamBlock *sb);
PX_EXPORT void PX_CALL PxStreamClose(FileWrapper *fw, StreamBlock *sb);

/* The no-op routine, exported under four names at one address. It ignores its
 * arguments; every output slot holds it until the host installs a routine. */
PX_EXPORT void PX_CALL PxDoSpecial(void);
PX_EXPORT void PX_CALL PxGetSectionData(void);
PX_EXPORT void PX_CALL PxSetSectionData(void);
PX_EXPORT void PX_CALL PxStreamReadRecord(void);

#ifdef __cplusplus
}
#endif

#endif /* PXTIFF_H */
