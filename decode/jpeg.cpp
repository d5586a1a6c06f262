// JPEG strips and tiles through libjpeg-turbo.
//
// libjpeg reports a fatal error by calling the error manager's error_exit,
// which must not return; the default prints and ends the process. Here it
// jumps back to the decoding function with longjmp, which then destroys the
// decompressor (freeing every block the library holds) and returns a status.
// Between setjmp and any longjmp only plain records are live (no object
// with a destructor), and everything the jump must keep lives in the
// JpegJob and JpegCache records, not in local variables. The library's
// messages are never printed: output_message does nothing and emit_message
// only counts.
//
// One decompressor serves all the strips or tiles of an image (JpegCache),
// rather than one made, given the JPEGTables and destroyed for every strip.
//
// libjpeg allocates with malloc and has no per-decoder allocator, so its
// memory is bounded instead: the stream's dimensions are checked against the
// strip or tile before any sample is decoded, and max_memory_to_use caps the
// whole-image buffers of progressive and multi-scan streams.
#include "decode/jpeg.h"

#if PXTIFF_HAVE_JPEG

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "decode/decoder.h"
#include "tiff/status.h"

namespace pxtiff {

namespace {

// A progressive stream may have any number of scans, each a pass over the
// whole image; real encoders use about ten.
constexpr int kMaxScans = 1000;

// How far a row is decoded from its place to keep it off a 16-byte boundary.
constexpr uint32_t kShift = 8;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int code;  // msg_code of the fatal error
};

// Memory source over the strip's bytes (or the tables'). Running out of data
// supplies an EOI marker, so the library finishes with what it has.
//
// A strip's bytes are given to the library followed by kPadBytes of EOI
// markers (FF D9 FF D9 ...): the very bytes it would get from running out,
// so it decodes exactly as from the bare strip. libjpeg-turbo's faster
// Huffman decoder only runs while the buffer holds at least 512 bytes for
// each block of an MCU; on a bare strip of a few kilobytes that is never
// true for its last kilobytes. Reaching the padding is running out (dataEnd).
struct JpegSource {
    jpeg_source_mgr pub;
    const uint8_t *data;
    size_t bytes;
    uintptr_t dataEnd;  // end of the strip's own bytes when padded, else 0
    int ranOut;
    JDIMENSION ranOutAt;  // the output row being made when the data ran out
};

// At least 512 bytes for each of the 10 blocks an MCU may hold, in whole
// EOI markers.
constexpr uint32_t kPadBytes = 512 * D_MAX_BLOCKS_IN_MCU;
static_assert(kPadBytes % 2 == 0, "whole markers");

struct Padding {
    uint8_t bytes[kPadBytes];
    constexpr Padding() : bytes() {
        for (uint32_t i = 0; i < kPadBytes; i += 2) {
            bytes[i] = 0xFF;
            bytes[i + 1] = JPEG_EOI;
        }
    }
};
constexpr Padding kPadding;

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

// The image's decompressor, kept from one strip to the next: made on the
// first strip that needs it, with the JPEGTables read into it once, and
// reset with jpeg_abort_decompress after each strip, as libtiff does. A
// fatal error destroys it, so the strip after starts from a fresh one.
//
// libjpeg holds pointers into this record between strips: cinfo->err,
// cinfo->src and cinfo->progress point at its members, and the library's
// modules are handed cinfo itself. So the record lives in the codec's state
// block, which is allocated fixed (GPTR) for JPEG: a fixed block never moves
// (on Win32 its handle is its address, and locking it only gives that
// address), whereas a moveable block locked only for a load may move
// between loads.
//
// The decompressor is only a cache, never part of the saved position: a
// strip must decode the same whether the decompressor saw other strips
// before or was made for it. What libjpeg keeps from one stream to the next
// is its quantisation and Huffman tables (a strip's own DQT or DHT replaces
// a table for the strips after it), so the tables as the JPEGTables left
// them are kept here and put back before every strip; a strip that defined
// a table in a slot the JPEGTables left empty makes the next strip start
// from a fresh decompressor.
struct JpegTablesAsRead {
    uint8_t quantPresent[NUM_QUANT_TBLS];
    uint8_t dcPresent[NUM_HUFF_TBLS];
    uint8_t acPresent[NUM_HUFF_TBLS];
    JQUANT_TBL quant[NUM_QUANT_TBLS];
    JHUFF_TBL dc[NUM_HUFF_TBLS];
    JHUFF_TBL ac[NUM_HUFF_TBLS];
};

struct JpegCache {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    JpegSource source;
    jpeg_progress_mgr progress;
    JpegTablesAsRead tables;
    int created;  // cinfo holds a decompressor
};

// The state block: the setup, the decompressor, then the JPEGTables bytes.
struct JpegState {
    CodecState record;
    JpegCache cache;
};

// One strip's decoding. Lives in JpegLoad's frame, which outlasts every
// jump back to RunJob's setjmp.
struct JpegJob {
    JpegCache *cache;
    const CodecSetup *setup;
    const uint8_t *tables;
    uint32_t tablesBytes;
    const uint8_t *raw;
    uint32_t rawBytes;  // with the padding when padded
    bool padded;
    uint8_t *out;
    uint32_t rows;
    uint32_t rowsDone;
};

void ErrorExit(j_common_ptr cinfo) {
    JpegErrorManager *error = reinterpret_cast<JpegErrorManager *>(cinfo->err);
    error->code = error->pub.msg_code;
    longjmp(error->jump, 1);
}
void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

void Progress(j_common_ptr cinfo) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        cinfo->err->msg_code = JERR_NOT_COMPILED;
        cinfo->err->error_exit(cinfo);
    }
}

void InitSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr cinfo) {
    JpegSource *source = reinterpret_cast<JpegSource *>(cinfo->src);
    if (!source->ranOut) source->ranOutAt = cinfo->output_scanline;
    source->ranOut = 1;
    source->pub.next_input_byte = kEoi;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}
void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    JpegSource *source = reinterpret_cast<JpegSource *>(cinfo->src);
    size_t left = source->pub.bytes_in_buffer;
    if (source->dataEnd != 0 && !source->ranOut) {
        // As from the bare strip: its own bytes, or, within the padding, the
        // rest of the EOI marker that running out gives.
        const uintptr_t at = reinterpret_cast<uintptr_t>(source->pub.next_input_byte);
        left = at <= source->dataEnd ? source->dataEnd - at : 2 - ((at - source->dataEnd) & 1);
    }
    if (static_cast<unsigned long>(count) > left) {
        FillInput(cinfo);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}
void TermSource(j_decompress_ptr) {}

// `bytes` of data, of which the last kPadBytes are padding when padded.
void UseBytes(JpegSource *source, const uint8_t *data, size_t bytes, bool padded) {
    source->data = data;
    source->bytes = bytes;
    source->dataEnd = padded ? reinterpret_cast<uintptr_t>(data) + bytes - kPadBytes : 0;
    source->ranOut = 0;
    source->pub.next_input_byte = data;
    source->pub.bytes_in_buffer = bytes;
}

// After a call into the library that began at output row `row`: a read into
// the padding ran out of data there, as a call of FillInput would have.
void NoteRanOut(JpegSource *source, JDIMENSION row) {
    if (source->ranOut || source->dataEnd == 0) return;
    if (reinterpret_cast<uintptr_t>(source->pub.next_input_byte) > source->dataEnd) {
        source->ranOut = 1;
        source->ranOutAt = row;
    }
}

// Remembers the tables the JPEGTables left in a fresh decompressor.
void KeepTables(JpegCache *cache) {
    const jpeg_decompress_struct &cinfo = cache->cinfo;
    JpegTablesAsRead &t = cache->tables;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        t.quantPresent[i] = cinfo.quant_tbl_ptrs[i] != nullptr;
        if (t.quantPresent[i]) t.quant[i] = *cinfo.quant_tbl_ptrs[i];
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        t.dcPresent[i] = cinfo.dc_huff_tbl_ptrs[i] != nullptr;
        if (t.dcPresent[i]) t.dc[i] = *cinfo.dc_huff_tbl_ptrs[i];
        t.acPresent[i] = cinfo.ac_huff_tbl_ptrs[i] != nullptr;
        if (t.acPresent[i]) t.ac[i] = *cinfo.ac_huff_tbl_ptrs[i];
    }
}

// Puts back the tables KeepTables saw, in place (the library fills a table
// it already has in place too). False when an earlier strip defined a table
// in a slot that was empty: only a fresh decompressor has it empty again.
template <typename Table>
bool PutBack(Table *const *slots, const uint8_t *present, const Table *kept, int count) {
    for (int i = 0; i < count; ++i) {
        if (!present[i]) {
            if (slots[i] != nullptr) return false;
        } else if (slots[i] == nullptr) {
            return false;
        } else {
            *slots[i] = kept[i];
        }
    }
    return true;
}
bool TablesAsRead(JpegCache *cache) {
    jpeg_decompress_struct &cinfo = cache->cinfo;
    const JpegTablesAsRead &t = cache->tables;
    return PutBack(cinfo.quant_tbl_ptrs, t.quantPresent, t.quant, NUM_QUANT_TBLS) &&
           PutBack(cinfo.dc_huff_tbl_ptrs, t.dcPresent, t.dc, NUM_HUFF_TBLS) &&
           PutBack(cinfo.ac_huff_tbl_ptrs, t.acPresent, t.ac, NUM_HUFF_TBLS);
}

void DestroyDecompressor(JpegCache *cache) {
    if (cache->created) jpeg_destroy_decompress(&cache->cinfo);
    cache->created = 0;
}

// The decoding proper. No object with a destructor is live here, so the
// library's error exit may jump back to the setjmp below from any depth;
// what the jump must keep is in *job and *job->cache, not in locals.
uint16_t RunJob(JpegJob *job) {
    JpegCache *cache = job->cache;
    if (setjmp(cache->error.jump) != 0) {
        const int code = cache->error.code;
        DestroyDecompressor(job->cache);
        return code == JERR_OUT_OF_MEMORY ? kNoMemory : kJpegCorrupt;
    }
    jpeg_decompress_struct *cinfo = &cache->cinfo;
    const CodecSetup *setup = job->setup;
    if (cache->created && !TablesAsRead(cache)) DestroyDecompressor(cache);
    if (!cache->created) {
        cinfo->err = jpeg_std_error(&cache->error.pub);
        cache->error.pub.error_exit = ErrorExit;
        cache->error.pub.output_message = OutputMessage;
        cache->error.pub.emit_message = EmitMessage;
        // Marked first: a create that runs out of memory part way is
        // destroyed too (the library zeroes the record before it allocates,
        // and a destroyed record's memory manager is null).
        cache->created = 1;
        jpeg_create_decompress(cinfo);
        // The image buffers a stream may ask for: coefficients of every block
        // (two bytes per sample, padded to whole MCUs) for each component, with
        // room for the sample rows.
        const uint64_t padded = (static_cast<uint64_t>(setup->width) + 32) * (setup->maxRows + 32) * setup->samples;
        cinfo->mem->max_memory_to_use = static_cast<long>(padded * 4 + 4 * 1024 * 1024 > 0x7FFFFFFF
                                                              ? 0x7FFFFFFF
                                                              : padded * 4 + 4 * 1024 * 1024);
        cache->progress.progress_monitor = Progress;
        cinfo->progress = &cache->progress;

        cache->source.pub.init_source = InitSource;
        cache->source.pub.fill_input_buffer = FillInput;
        cache->source.pub.skip_input_data = SkipInput;
        cache->source.pub.resync_to_restart = jpeg_resync_to_restart;
        cache->source.pub.term_source = TermSource;
        cinfo->src = &cache->source.pub;

        if (job->tablesBytes > 0) {
            // An abbreviated stream holding only tables: the library keeps them
            // for the image streams that follow.
            UseBytes(&cache->source, job->tables, job->tablesBytes, false);
            jpeg_read_header(cinfo, FALSE);
        }
        KeepTables(cache);
    }
    cache->error.pub.num_warnings = 0;
    UseBytes(&cache->source, job->raw, job->rawBytes, job->padded);
    const int header = jpeg_read_header(cinfo, TRUE);
    NoteRanOut(&cache->source, 0);
    if (header != JPEG_HEADER_OK || cinfo->image_width > setup->width ||
        cinfo->image_height > setup->maxRows || cinfo->num_components != setup->samples ||
        cinfo->data_precision != 8 || cinfo->image_width == 0 || cinfo->image_height == 0) {
        jpeg_abort_decompress(cinfo);
        return kJpegCorrupt;
    }
    if (setup->photometric == 6 && cinfo->num_components == 3) {
        cinfo->jpeg_color_space = JCS_YCbCr;
        cinfo->out_color_space = JCS_RGB;
    } else if (cinfo->num_components == 1) {
        // One component: its samples as they are (the library's grey path
        // copies each row whole).
        cinfo->jpeg_color_space = JCS_GRAYSCALE;
        cinfo->out_color_space = JCS_GRAYSCALE;
    } else {
        // No conversion: the samples as the components hold them.
        cinfo->jpeg_color_space = JCS_UNKNOWN;
        cinfo->out_color_space = JCS_UNKNOWN;
    }
    jpeg_start_decompress(cinfo);
    NoteRanOut(&cache->source, 0);
    const uint32_t lineBytes = cinfo->output_width * static_cast<uint32_t>(cinfo->output_components);
    const uint32_t wanted = job->rows < cinfo->output_height ? job->rows : cinfo->output_height;
    JSAMPARRAY line = nullptr;
    if (lineBytes != setup->rowBytes) {
        // A narrower stream: each line goes through a row of the library's
        // own pool (freed when the decompressor is reset) into the left of
        // the row, the rest of the row zeros.
        line = cinfo->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, lineBytes, 1);
    }
    // libjpeg-turbo's colour conversion stores a row that starts on a
    // 16-byte boundary with non-temporal moves, past the cache, so the host
    // reading the row next would fetch it back from memory. Such a row is
    // decoded 8 bytes to its right (over the start of the next row, decoded
    // after it, or into the room after the strip) and moved into place while
    // it is still cached. Rows not given whole are zeros in the end anyway.
    const bool converted = cinfo->out_color_space == JCS_RGB && line == nullptr;
    while (cinfo->output_scanline < wanted) {
        const uint32_t y = cinfo->output_scanline;
        uint8_t *row = job->out + static_cast<size_t>(y) * setup->rowBytes;
        const bool shifted = converted && (reinterpret_cast<uintptr_t>(row) & 15) == 0 &&
                             (y + 1 < job->rows || setup->outRoom >= kShift);
        JSAMPROW target = line != nullptr ? line[0] : shifted ? row + kShift : row;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, &target, 1);
        NoteRanOut(&cache->source, y);
        if (got != 1) break;
        if (shifted) std::memmove(row, row + kShift, lineBytes);
        if (line != nullptr) {
            std::memcpy(row, line[0], lineBytes);
            std::memset(row + lineBytes, 0, setup->rowBytes - lineBytes);
        }
        job->rowsDone = y + 1;
    }
    const int ranOut = cache->source.ranOut;
    if (ranOut) {
        // The library finishes a stream that ran out with made-up samples.
        // Rows of the block rows (iMCU rows) before the one being made then
        // are whole (their upsampling context is whole too); the rest are
        // zeros. A progressive or multi-scan stream is refined over the
        // whole picture, so none of its rows is whole then.
        const uint32_t blockRows = static_cast<uint32_t>(cinfo->max_v_samp_factor) * DCTSIZE;
        uint32_t whole = 0;
        if (!jpeg_has_multiple_scans(cinfo) && blockRows > 0) whole = cache->source.ranOutAt / blockRows * blockRows;
        if (whole < job->rowsDone) job->rowsDone = whole;
    }
    // Ready for the next strip's stream; the tables stay.
    jpeg_abort_decompress(cinfo);
    return job->rowsDone < job->rows || ranOut ? kJpegCorrupt : kOk;
}

// The strip's bytes followed by the padding, in a block of the memory layer
// made for this load (*handle; locked, the caller unlocks and frees it), or
// null when it cannot be had.
uint8_t *PaddedCopy(const uint8_t *raw, uint32_t rawBytes, HGLOBAL *handle) {
    *handle = nullptr;
    if (rawBytes > kMaxBufferBytes) return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(rawBytes) + kPadBytes);
    if (block == nullptr) return nullptr;
    uint8_t *copy = static_cast<uint8_t *>(GlobalLock(block));
    if (copy == nullptr) {
        GlobalFree(block);
        return nullptr;
    }
    if (rawBytes > 0) std::memcpy(copy, raw, rawBytes);
    std::memcpy(copy + rawBytes, kPadding.bytes, kPadBytes);
    *handle = block;
    return copy;
}

}  // namespace

uint16_t JpegOpen(const CodecSetup *setup, HGLOBAL *state) {
    *state = nullptr;
    if (setup->bitsPerSample != 8) return kJpegCorrupt;
    // Fixed: libjpeg keeps pointers into the decompressor between strips.
    return CodecStateOpen(setup, true, kJpegCorrupt, state, GPTR,
                          static_cast<uint32_t>(sizeof(JpegState) - sizeof(CodecState)));
}

uint16_t JpegLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole) {
    CodecRowsWhole(CodecSetup{}, 0, rowsWhole);
    uint8_t *block = state != nullptr ? static_cast<uint8_t *>(GlobalLock(state)) : nullptr;
    if (block == nullptr) return kNoMemory;
    JpegState *held = reinterpret_cast<JpegState *>(block);
    const CodecSetup setup = held->record.setup;
    const uint64_t outBytes = CodecOutBytes(setup, rows);
    uint16_t status = kJpegCorrupt;
    if (outBytes == 0) {
        GlobalUnlock(state);
        return status;
    }
    JpegJob job;
    std::memset(&job, 0, sizeof job);
    job.cache = &held->cache;
    job.setup = &setup;
    job.tables = block + sizeof(JpegState);
    job.tablesBytes = held->record.tablesBytes;
    job.raw = raw;
    job.rawBytes = rawBytes;
    job.out = out;
    job.rows = rows;
    HGLOBAL padded = nullptr;
    uint8_t *copy = PaddedCopy(raw, rawBytes, &padded);
    if (copy == nullptr) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        GlobalUnlock(state);
        return kNoMemory;
    }
    job.raw = copy;
    job.rawBytes = rawBytes + kPadBytes;
    job.padded = true;
    status = RunJob(&job);
    GlobalUnlock(padded);
    GlobalFree(padded);
    // Every row the stream did not give whole is zeros (the decoded rows
    // themselves are written whole, also the right of a narrower stream's).
    std::memset(out + static_cast<size_t>(job.rowsDone) * setup.rowBytes, 0,
                static_cast<size_t>(outBytes - static_cast<uint64_t>(job.rowsDone) * setup.rowBytes));
    if (rowsWhole != nullptr) *rowsWhole = status == kOk ? rows : job.rowsDone;
    GlobalUnlock(state);
    return status;
}

void JpegRelease(HGLOBAL *state) {
    if (*state == nullptr) return;
    // The decompressor's memory is the library's own: it must be destroyed
    // before the block goes. A fixed block's lock only gives its address
    // (it cannot fail on Win32); a lock that fails once is tried again, as
    // for the other records found only through a lock.
    void *block = GlobalLock(*state);
    if (block == nullptr) block = GlobalLock(*state);
    if (block != nullptr) {
        DestroyDecompressor(&static_cast<JpegState *>(block)->cache);
        GlobalUnlock(*state);
    }
    CodecStateRelease(state);
}

}  // namespace pxtiff

#endif
