// Deflate strips and tiles. A TIFF Deflate strip is a complete zlib stream
// (two header bytes, Deflate blocks, the Adler-32 of the data) that decodes
// to the strip's rows; writers that pad the last strip to a full one make
// the stream longer than the rows the image has, so a stream that goes on is
// cut at the strip's end rather than refused.
//
// libdeflate decodes a whole buffer at once, with no state between calls and
// no window of its own, which is the strip's case exactly. zlib, where
// libdeflate is not packaged, is driven to the same results: on damaged data
// both give zeros, on a stream that ends early the bytes it held; data that
// runs out gives the bytes decoded so far through zlib (libdeflate does not
// tell how far it got, so where it is alone such data gives zeros). A stream longer than the strip is
// handed to zlib where the build has both, since only zlib can stop where
// the strip is full without looking at what follows.
#include "decode/deflate.h"

#if PXTIFF_HAVE_DEFLATE

#include <cstring>

#include "tiff/status.h"

#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
#include <libdeflate.h>
#endif
#if PXTIFF_DEFLATE_WITH_ZLIB
#include <zlib.h>
#endif

namespace pxtiff {

namespace {

#if PXTIFF_DEFLATE_WITH_ZLIB

voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
    return CodecAlloc(static_cast<CodecMemory *>(opaque), static_cast<uint64_t>(items) * size);
}
void ZFree(voidpf opaque, voidpf address) { CodecFree(static_cast<CodecMemory *>(opaque), address); }

// zlib's inflate state and its 32 KiB window, with room to spare.
constexpr uint64_t kZlibMemoryLimit = 256 * 1024;

uint16_t ZlibDecodeStream(const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint64_t outBytes, uint64_t *given) {
    *given = 0;
    if (outBytes > 0xFFFFFFFFu) return kNoMemory;
    CodecMemory memory;
    CodecMemoryInit(&memory, kZlibMemoryLimit);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.zalloc = ZAlloc;
    zs.zfree = ZFree;
    zs.opaque = &memory;
    int r = inflateInit(&zs);
    if (r != Z_OK) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return r == Z_MEM_ERROR ? kNoMemory : kDeflateCorrupt;
    }
    zs.next_in = const_cast<Bytef *>(raw);
    zs.avail_in = rawBytes;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(outBytes);
    uint16_t status = kOk;
    bool damaged = false;
    for (;;) {
        r = inflate(&zs, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            if (zs.avail_out != 0) status = kDeflateCorrupt;  // ended early
            break;
        }
        if (r == Z_OK) {
            if (zs.avail_out == 0) break;  // the strip is full; the rest of the stream is not needed
            continue;
        }
        if (r == Z_BUF_ERROR && zs.avail_out == 0) break;
        // Z_BUF_ERROR with room left: the data ran out, and what zlib gave
        // is final (a strip cut short keeps its first rows); Z_DATA_ERROR,
        // Z_NEED_DICT (no dictionary can be given), Z_STREAM_ERROR: damaged.
        status = r == Z_MEM_ERROR ? kNoMemory : kDeflateCorrupt;
        damaged = !(r == Z_BUF_ERROR && zs.avail_in == 0);
        break;
    }
    const uint64_t produced = outBytes - zs.avail_out;
    inflateEnd(&zs);
    if (damaged) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
    } else {
        *given = produced;
        if (produced < outBytes) std::memset(out + produced, 0, static_cast<size_t>(outBytes - produced));
    }
    return status;
}

#endif

#if PXTIFF_DEFLATE_WITH_LIBDEFLATE

// The zlib header: CMF (method 8, a window of at most 32 KiB) and FLG (the
// pair a multiple of 31, no preset dictionary, which TIFF cannot supply).
bool GoodZlibHeader(const uint8_t *raw, uint32_t rawBytes) {
    if (rawBytes < 2) return false;
    const uint32_t cmf = raw[0], flg = raw[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

#if !PXTIFF_DEFLATE_WITH_ZLIB
// libdeflate stops short of the buffer's end when the next literal, match
// (258 bytes at most) or stored block (65535 bytes at most) does not fit, and
// everything before that point is final. So a buffer 65536 bytes longer than
// the strip holds the strip's bytes correctly when the stream goes on.
constexpr uint64_t kOverrunSlack = 65536;
#endif

// The Deflate data after the header, decoded whole. zlib checks the
// Adler-32 trailer when it reaches it and not when the strip fills first, so
// the trailer is checked here the same way: a stream that gives exactly the
// strip's bytes passes without one (zlib would wait for more input), and
// fails with a wrong one.
//
// libdeflate decodes in a fast loop only while the output has room for the
// longest match and a few words more, so the end of each strip would go
// through its slow loop. Given `room` bytes past the strip that it may
// scribble on, it stays in the fast loop to the strip's end; a stream that
// then gives more than the strip is one that goes on, as without the room.
// Damage the room lets it meet past the strip's end ends in zlib, as a
// stream that goes on does (or, with libdeflate alone, in the decoding into
// a larger buffer below, which meets the same damage).
uint16_t DecodeStream(libdeflate_decompressor *d, const uint8_t *raw, uint32_t rawBytes, uint8_t *out,
                      uint64_t outBytes, uint32_t room, uint64_t *given) {
    *given = 0;
    if (!GoodZlibHeader(raw, rawBytes)) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return kDeflateCorrupt;
    }
    const uint8_t *data = raw + 2;
    const size_t dataBytes = rawBytes - 2;
    size_t usedIn = 0, got = 0;
    uint64_t produced = 0;
    uint16_t status = kOk;
    libdeflate_result r = libdeflate_deflate_decompress_ex(d, data, dataBytes, out,
                                                           static_cast<size_t>(outBytes) + room, &usedIn, &got);
    if (r == LIBDEFLATE_SUCCESS && got > outBytes) r = LIBDEFLATE_INSUFFICIENT_SPACE;
    if (r == LIBDEFLATE_SUCCESS) {
        produced = got;
        const size_t trailer = dataBytes - usedIn;
        if (trailer >= 4) {
            const uint32_t want = (uint32_t(data[usedIn]) << 24) | (uint32_t(data[usedIn + 1]) << 16) |
                                  (uint32_t(data[usedIn + 2]) << 8) | data[usedIn + 3];
            if (libdeflate_adler32(1, out, got) != want) produced = 0, status = kDeflateCorrupt;
        } else if (got < outBytes) {
            produced = 0;  // zlib would be waiting for the trailer: the data ran out
        }
        if (got < outBytes) status = kDeflateCorrupt;
    } else if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
#if PXTIFF_DEFLATE_WITH_ZLIB
        // The stream is longer than the strip. zlib stops where the strip is
        // full; libdeflate would go on decoding (into a larger buffer) and
        // could meet damage past the strip's end, so zlib decides, as it
        // does where it is the only Deflate library.
        return ZlibDecodeStream(raw, rawBytes, out, outBytes, given);
#else
        // The stream is longer than the strip: decode it again into a
        // buffer with room past the strip's end, and keep the strip's part.
        HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(outBytes + kOverrunSlack));
        uint8_t *scratch = handle != nullptr ? static_cast<uint8_t *>(GlobalLock(handle)) : nullptr;
        if (scratch == nullptr) {
            status = kNoMemory;
        } else {
            r = libdeflate_deflate_decompress_ex(d, data, dataBytes, scratch,
                                                 static_cast<size_t>(outBytes + kOverrunSlack), &usedIn, &got);
            if (r == LIBDEFLATE_SUCCESS || r == LIBDEFLATE_INSUFFICIENT_SPACE) {
                std::memcpy(out, scratch, static_cast<size_t>(outBytes));
                produced = outBytes;
            } else {
                status = kDeflateCorrupt;
            }
            GlobalUnlock(handle);
        }
        if (handle != nullptr) GlobalFree(handle);
#endif
    } else {
#if PXTIFF_DEFLATE_WITH_ZLIB
        // libdeflate does not tell how far it got; zlib gives the bytes of
        // a stream that merely runs out (a strip cut short by the end of the
        // file), and zeros for damage, as where it is the only library.
        return ZlibDecodeStream(raw, rawBytes, out, outBytes, given);
#else
        status = kDeflateCorrupt;
#endif
    }
    if (produced < outBytes) std::memset(out + produced, 0, static_cast<size_t>(outBytes - produced));
    *given = produced;
    return status;
}

#endif

}  // namespace

#if PXTIFF_DEFLATE_WITH_LIBDEFLATE && PXTIFF_DEFLATE_WITH_ZLIB
const char kDeflateLibrary[] = "libdeflate and zlib";
#elif PXTIFF_DEFLATE_WITH_LIBDEFLATE
const char kDeflateLibrary[] = "libdeflate";
#else
const char kDeflateLibrary[] = "zlib";
#endif

uint16_t DeflateOpen(const CodecSetup *setup, HGLOBAL *state) {
    return CodecStateOpen(setup, false, kDeflateCorrupt, state);
}

#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
namespace {

// The image's decompressor, made on its first strip. libdeflate keeps no
// state from one call to the next that changes what a stream decodes to
// (only tables it builds again for every block), and making one for every
// strip cost an allocation and a clear of all its tables each time.
libdeflate_decompressor *KeptDecompressor(HGLOBAL state) {
    CodecState *record = static_cast<CodecState *>(GlobalLock(state));
    if (record == nullptr) return nullptr;
    if (record->kept == nullptr) record->kept = libdeflate_alloc_decompressor();
    libdeflate_decompressor *d = static_cast<libdeflate_decompressor *>(record->kept);
    GlobalUnlock(state);
    return d;
}

}  // namespace
#endif

uint16_t DeflateLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                     uint32_t *rowsWhole) {
    CodecSetup setup;
    uint64_t outBytes = 0;
    const uint16_t start = CodecLoadStart(state, rows, kDeflateCorrupt, rowsWhole, &setup, &outBytes);
    if (start != kOk) return start;
    uint64_t given = 0;
#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
    libdeflate_decompressor *d = KeptDecompressor(state);
    if (d == nullptr) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return kNoMemory;
    }
    const uint16_t status =
        DecodeStream(d, raw, rawBytes, out, outBytes, setup.outRoom < kCodecOutRoom ? setup.outRoom : kCodecOutRoom,
                     &given);
#else
    const uint16_t status = ZlibDecodeStream(raw, rawBytes, out, outBytes, &given);
#endif
    CodecRowsWhole(setup, given, rowsWhole);
    return status;
}

void DeflateRelease(HGLOBAL *state) {
#if PXTIFF_DEFLATE_WITH_LIBDEFLATE
    if (*state != nullptr) {
        // The decompressor is found only through the record: a lock that
        // fails once is tried again rather than leaving it behind.
        CodecState *record = static_cast<CodecState *>(GlobalLock(*state));
        if (record == nullptr) record = static_cast<CodecState *>(GlobalLock(*state));
        if (record != nullptr) {
            libdeflate_free_decompressor(static_cast<libdeflate_decompressor *>(record->kept));
            record->kept = nullptr;
            GlobalUnlock(*state);
        }
    }
#endif
    CodecStateRelease(state);
}

}  // namespace pxtiff

#endif
