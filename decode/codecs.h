// The compression-library codecs: Deflate, JPEG, ZSTD, LZMA and WebP.
//
// Every codec has the same three operations, so that the row path picks one
// from a table keyed by Compression:
//   Open    makes the codec's state for one image (one handle, moveable and
//           unlocked between calls, holding a copy of the setup and, for
//           JPEG, of the JPEGTables);
//   Load    decodes one strip or tile: `raw` holds its rawBytes compressed
//           bytes, `out` receives exactly rows x rowBytes decoded bytes
//           (rows at most maxRows), in the order the samples are stored;
//           *rowsWhole (when not null) gets the number of rows, from the
//           first, that the data gave whole (rows on success, fewer when it
//           failed: the rows after them are zeros, or partly zeros);
//   Release frees the state and nulls the handle (a null handle is fine).
// Load writes every byte of `out` whatever happens: rows the data does not
// give are zeros. A codec never writes past the rows and the setup's
// outRoom after them, never asks for more memory than one strip or tile
// needs (its library's allocations go through
// the memory layer where the library lets them, and are bounded by checks of
// the data's own dimensions where it does not), never prints and never ends
// the process: every library error is a status.
//
// Load's statuses: 0; 1001 when memory for the library cannot be had; the
// codec's corrupt-data status (3001 to 3005) when the data is damaged, ends
// before the strip or tile is full, or does not fit the setup. Data that goes
// on past the strip or tile gives its first rows x rowBytes bytes and 0 for
// Deflate, ZSTD and LZMA (some writers pad the last strip to a full one); for
// JPEG and WebP the picture's own size must fit the strip or tile (a taller
// one, up to maxRows, gives its first rows).
#ifndef PXTIFF_DECODE_CODECS_H
#define PXTIFF_DECODE_CODECS_H

#include <cstdint>

#include "platform/win32_memory.h"

namespace pxtiff {

// What a codec is told about the strips or tiles of one image.
struct CodecSetup {
    uint16_t compression;
    uint16_t photometric;    // PhotometricInterpretation
    uint16_t bitsPerSample;
    uint16_t samples;        // samples per pixel in one strip or tile (1 for each plane when planes are separate)
    uint32_t width;          // pixels in one row of a strip or tile (ImageWidth, or TileWidth)
    uint32_t maxRows;        // rows of a full strip or tile (RowsPerStrip, or TileLength)
    uint32_t rowBytes;       // bytes of one decoded row: (samples x bitsPerSample x width + 7) / 8
    const uint8_t *tables;   // JPEG: the JPEGTables bytes (tag 347), or null; read only by Open
    uint32_t tablesBytes;
    // Bytes after the rows of every `out` a Load is given that the codec may
    // use as scratch (a library's fast loop writes whole words ahead of the
    // bytes it decodes, and slows down near the end of its buffer). What is
    // written there is never a row. At most kCodecOutRoom; 0: none.
    uint32_t outRoom;
};

// The most room after the rows any codec uses.
constexpr uint32_t kCodecOutRoom = 512;

typedef uint16_t (*CodecOpenFn)(const CodecSetup *setup, HGLOBAL *state);
typedef uint16_t (*CodecLoadFn)(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                                uint32_t *rowsWhole);
typedef void (*CodecReleaseFn)(HGLOBAL *state);

struct CodecEntry {
    uint16_t compression;
    const char *name;     // "Deflate", "JPEG", ...
    const char *library;  // the library that decodes it in this build
    CodecOpenFn open;
    CodecLoadFn load;
    CodecReleaseFn release;
};

// The codec for a Compression value, or null when this build has none.
const CodecEntry *FindCodec(uint16_t compression);
// The codecs this build was made with (its libraries were found when it was
// configured), in Compression order; *count receives their number.
const CodecEntry *BuiltCodecs(uint32_t *count);

// --- shared by the codec files ---

// The state every codec keeps: its setup (tables cleared) and the number of
// table bytes that follow the record in the same block.
struct CodecState {
    CodecSetup setup;
    uint32_t tablesBytes;
    // A library object the codec keeps from one Load to the next (Deflate:
    // libdeflate's decompressor, which holds nothing of one strip that the
    // next could see), made by the library's own allocator on the first
    // Load and freed by the codec's Release; null until then.
    void *kept;
};

// Checks the sizes every codec relies on (samples, width, rows, rowBytes
// covering width x samples x bitsPerSample, a strip or tile within the
// buffer limit) and makes the state block, with the tables copied when
// keepTables. 0, 1001, or `badSetup` when the sizes do not hold together.
// The block is moveable; a codec that keeps more of its own (`extraBytes`
// after the record, zero-filled, the tables then following them) may ask
// for another kind (`flags`: GPTR for a block that never moves).
uint16_t CodecStateOpen(const CodecSetup *setup, bool keepTables, uint16_t badSetup, HGLOBAL *state,
                        UINT flags = GMEM_MOVEABLE, uint32_t extraBytes = 0);
void CodecStateRelease(HGLOBAL *state);
// Bytes of `rows` decoded rows, or 0 when rows is 0 or more than maxRows.
uint64_t CodecOutBytes(const CodecSetup &setup, uint32_t rows);
// Stores the whole rows among `bytes` decoded bytes into *rowsWhole (when not null).
void CodecRowsWhole(const CodecSetup &setup, uint64_t bytes, uint32_t *rowsWhole);

// The start of every codec's Load: no rows are whole yet, the image's setup
// comes from its state record, and the rows asked for give the bytes to
// write. Returns kOk, kNoMemory when the record cannot be locked, or
// `corrupt` when the rows do not fit the setup.
uint16_t CodecLoadStart(HGLOBAL state, uint32_t rows, uint16_t corrupt, uint32_t *rowsWhole, CodecSetup *setup,
                        uint64_t *outBytes);

// Allocations a library makes while one Load runs, taken from the memory
// layer (moveable blocks, locked while the library holds them) so that the
// test build's switches and counters see them. `limitBytes` bounds what the
// library may hold at once; a refused allocation is a null the library
// reports as its out-of-memory error. Every block is freed by the library's
// own end call before Load returns.
struct CodecMemory {
    uint64_t limitBytes;
    uint64_t liveBytes;
    uint32_t liveBlocks;
    uint8_t overLimit;   // an allocation was refused by limitBytes
    uint8_t noMemory;    // an allocation or lock was refused by the memory layer
};
void CodecMemoryInit(CodecMemory *memory, uint64_t limitBytes);
void *CodecAlloc(CodecMemory *memory, uint64_t bytes);
void CodecFree(CodecMemory *memory, void *address);

}  // namespace pxtiff

#endif
