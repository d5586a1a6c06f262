// JPEG strips and tiles through libjpeg-turbo.
//
// libjpeg reports a fatal error by calling the error manager's error_exit,
// which must not return; the default prints and ends the process. Here it
// jumps back to the decoding function with longjmp, which then destroys the
// decompressor (freeing every block the library holds) and returns a status.
// Between setjmp and any longjmp only plain records are live (no object
// with a destructor), and everything the jump must keep lives in the
// JpegJob record, not in local variables. The library's messages are never
// printed: output_message does nothing and emit_message only counts.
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

#include "tiff/status.h"

namespace pxtiff {

namespace {

// A progressive stream may have any number of scans, each a pass over the
// whole image; real encoders use about ten.
constexpr int kMaxScans = 1000;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int code;  // msg_code of the fatal error
};

// Memory source over the strip's bytes (or the tables'). Running out of data
// supplies an EOI marker, so the library finishes with what it has.
struct JpegSource {
    jpeg_source_mgr pub;
    const uint8_t *data;
    size_t bytes;
    int ranOut;
    JDIMENSION ranOutAt;  // the output row being made when the data ran out
};

const JOCTET kEoi[2] = {0xFF, JPEG_EOI};

struct JpegJob {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    JpegSource source;
    jpeg_progress_mgr progress;
    const CodecSetup *setup;
    const uint8_t *tables;
    uint32_t tablesBytes;
    const uint8_t *raw;
    uint32_t rawBytes;
    uint8_t *out;
    uint32_t rows;
    uint32_t rowsDone;
    int created;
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
    if (static_cast<unsigned long>(count) > source->pub.bytes_in_buffer) {
        FillInput(cinfo);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= static_cast<size_t>(count);
}
void TermSource(j_decompress_ptr) {}

void UseBytes(JpegSource *source, const uint8_t *data, size_t bytes) {
    source->data = data;
    source->bytes = bytes;
    source->ranOut = 0;
    source->pub.next_input_byte = data;
    source->pub.bytes_in_buffer = bytes;
}

// The decoding proper. No object with a destructor is live here, so the
// library's error exit may jump back to the setjmp below from any depth.
uint16_t RunJob(JpegJob *job) {
    if (setjmp(job->error.jump) != 0) {
        const int code = job->error.code;
        if (job->created) jpeg_destroy_decompress(&job->cinfo);
        job->created = 0;
        return code == JERR_OUT_OF_MEMORY ? kNoMemory : kJpegCorrupt;
    }
    jpeg_decompress_struct *cinfo = &job->cinfo;
    const CodecSetup *setup = job->setup;
    cinfo->err = jpeg_std_error(&job->error.pub);
    job->error.pub.error_exit = ErrorExit;
    job->error.pub.output_message = OutputMessage;
    job->error.pub.emit_message = EmitMessage;
    jpeg_create_decompress(cinfo);
    job->created = 1;
    // The image buffers a stream may ask for: coefficients of every block
    // (two bytes per sample, padded to whole MCUs) for each component, with
    // room for the sample rows.
    const uint64_t padded = (static_cast<uint64_t>(setup->width) + 32) * (setup->maxRows + 32) * setup->samples;
    cinfo->mem->max_memory_to_use = static_cast<long>(padded * 4 + 4 * 1024 * 1024 > 0x7FFFFFFF
                                                          ? 0x7FFFFFFF
                                                          : padded * 4 + 4 * 1024 * 1024);
    job->progress.progress_monitor = Progress;
    cinfo->progress = &job->progress;

    job->source.pub.init_source = InitSource;
    job->source.pub.fill_input_buffer = FillInput;
    job->source.pub.skip_input_data = SkipInput;
    job->source.pub.resync_to_restart = jpeg_resync_to_restart;
    job->source.pub.term_source = TermSource;
    cinfo->src = &job->source.pub;

    if (job->tablesBytes > 0) {
        // An abbreviated stream holding only tables: the library keeps them
        // for the image stream that follows.
        UseBytes(&job->source, job->tables, job->tablesBytes);
        jpeg_read_header(cinfo, FALSE);
    }
    UseBytes(&job->source, job->raw, job->rawBytes);
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || cinfo->image_width > setup->width ||
        cinfo->image_height > setup->maxRows || cinfo->num_components != setup->samples ||
        cinfo->data_precision != 8 || cinfo->image_width == 0 || cinfo->image_height == 0) {
        jpeg_destroy_decompress(cinfo);
        job->created = 0;
        return kJpegCorrupt;
    }
    if (setup->photometric == 6 && cinfo->num_components == 3) {
        cinfo->jpeg_color_space = JCS_YCbCr;
        cinfo->out_color_space = JCS_RGB;
    } else {
        // No conversion: the samples as the components hold them.
        cinfo->jpeg_color_space = JCS_UNKNOWN;
        cinfo->out_color_space = JCS_UNKNOWN;
    }
    jpeg_start_decompress(cinfo);
    const uint32_t lineBytes = cinfo->output_width * static_cast<uint32_t>(cinfo->output_components);
    const uint32_t wanted = job->rows < cinfo->output_height ? job->rows : cinfo->output_height;
    JSAMPARRAY line = nullptr;
    if (lineBytes != setup->rowBytes) {
        // A narrower stream: each line goes through a row of the library's
        // own pool (freed with the decompressor) into the left of the row.
        line = cinfo->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, lineBytes, 1);
    }
    while (cinfo->output_scanline < wanted) {
        const uint32_t y = cinfo->output_scanline;
        uint8_t *row = job->out + static_cast<size_t>(y) * setup->rowBytes;
        JSAMPROW target = line != nullptr ? line[0] : row;
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) break;
        if (line != nullptr) std::memcpy(row, line[0], lineBytes);
        job->rowsDone = y + 1;
    }
    const int ranOut = job->source.ranOut;
    if (ranOut) {
        // The library finishes a stream that ran out with made-up samples.
        // Rows of the block rows (iMCU rows) before the one being made then
        // are whole (their upsampling context is whole too); the rest are
        // zeros. A progressive or multi-scan stream is refined over the
        // whole picture, so none of its rows is whole then.
        const uint32_t blockRows = static_cast<uint32_t>(cinfo->max_v_samp_factor) * DCTSIZE;
        uint32_t whole = 0;
        if (!jpeg_has_multiple_scans(cinfo) && blockRows > 0)
            whole = job->source.ranOutAt / blockRows * blockRows;
        if (whole < job->rowsDone) {
            std::memset(job->out + static_cast<size_t>(whole) * setup->rowBytes, 0,
                        static_cast<size_t>(job->rowsDone - whole) * setup->rowBytes);
            job->rowsDone = whole;
        }
    }
    jpeg_destroy_decompress(cinfo);
    job->created = 0;
    return job->rowsDone < job->rows || ranOut ? kJpegCorrupt : kOk;
}

}  // namespace

uint16_t JpegOpen(const CodecSetup *setup, HGLOBAL *state) {
    *state = nullptr;
    if (setup->bitsPerSample != 8) return kJpegCorrupt;
    return CodecStateOpen(setup, true, kJpegCorrupt, state);
}

uint16_t JpegLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole) {
    CodecRowsWhole(CodecSetup{}, 0, rowsWhole);
    const uint8_t *block = state != nullptr ? static_cast<const uint8_t *>(GlobalLock(state)) : nullptr;
    if (block == nullptr) return kNoMemory;
    CodecState record;
    std::memcpy(&record, block, sizeof record);
    const uint64_t outBytes = CodecOutBytes(record.setup, rows);
    uint16_t status = kJpegCorrupt;
    if (outBytes > 0) {
        // Rows the stream does not give, and the right of rows it gives
        // narrower, stay zero.
        std::memset(out, 0, static_cast<size_t>(outBytes));
        JpegJob job;
        std::memset(&job, 0, sizeof job);
        job.setup = &record.setup;
        job.tables = block + sizeof record;
        job.tablesBytes = record.tablesBytes;
        job.raw = raw;
        job.rawBytes = rawBytes;
        job.out = out;
        job.rows = rows;
        status = RunJob(&job);
        // A stream whose header was refused decoded nothing.
        if (status != kOk && job.rowsDone == 0) std::memset(out, 0, static_cast<size_t>(outBytes));
        if (rowsWhole != nullptr) *rowsWhole = status == kOk ? rows : job.rowsDone;
    }
    GlobalUnlock(state);
    return status;
}

void JpegRelease(HGLOBAL *state) { CodecStateRelease(state); }

}  // namespace pxtiff

#endif
