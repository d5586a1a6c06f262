// The compression-library codecs (codecs.h: Deflate, JPEG, ZSTD, LZMA, WebP)
// behind the decoder interface: whole-strip decoders. Open gives the codec
// the geometry of the largest piece (a full strip, or a tile: its width, rows
// and row bytes) and, for JPEG, the JPEGTables the pieces share; the codec's
// state block is the decoder's record in decoderState. A piece then decodes
// from rawStrip into its decoded buffer in one Load, bounded by the rows the
// piece holds.
//
// The decoders all have the same operations: the codec is found again from
// the image's Compression, so one Decoder row per codec differs only in its
// name. A codec whose library the build was made without has no row in the
// decoder table (decoder_table.cpp), and its images keep the status of a
// compression without a decoder.
#include <algorithm>
#include <cstring>

#include "decode/codecs.h"
#include "decode/decoder.h"
#include "decode/strip_buffers.h"

namespace pxtiff {
namespace {

// Every block a piece decodes into (the strip buffer, a tile's, a plane's
// strip) is made kStripSlack bytes longer than its largest piece.
static_assert(kStripSlack >= kCodecOutRoom, "the codecs' room after the rows");

// The samples one decoded strip holds per pixel: one for each plane's strip
// of an image stored in separate planes, all of them otherwise.
uint16_t StripSamples(const ImageDesc &desc) {
    const TagRecord planar = GetTag(&desc, kPosPlanarConfiguration);
    if (planar.present && planar.ShortValue() == 2) return 1;
    return desc.SamplesPerPixel();
}

// The JPEGTables bytes, locked when they are held in a block (*locked then
// names it, to unlock after use). Null, with no bytes, when the image has
// none or they cannot be read.
const uint8_t *LockTables(const TagRecord &tables, const uint8_t *inlineCopy, HGLOBAL *locked, uint32_t *bytes) {
    *locked = nullptr;
    *bytes = 0;
    if (!tables.present || tables.type != kTypeUndefined || tables.count == 0) return nullptr;
    if (!tables.inHandle) {
        *bytes = std::min<uint32_t>(tables.count, 4);
        return inlineCopy;
    }
    if (tables.values == nullptr) return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(tables.values));
    if (p == nullptr) return nullptr;
    *locked = tables.values;
    *bytes = tables.count;
    return p;
}

Status Open(const DecodeContext &ctx) {
    ImageDesc &desc = ctx.desc;
    desc.decoderState = nullptr;
    const CodecEntry *codec = FindCodec(desc.Compression());
    if (codec == nullptr) return kCannotConvert;
    CodecSetup setup = {};
    setup.compression = desc.Compression();
    setup.photometric = desc.Photometric();
    setup.bitsPerSample = desc.BitsPerSample();
    setup.samples = StripSamples(desc);
    // Every piece (a strip, or a tile) has the largest piece's width and row
    // size; only a last strip may be shorter.
    const PieceSize piece = LargestPiece(desc);
    setup.width = piece.width;
    setup.maxRows = piece.rows;
    setup.rowBytes = piece.rowBytes;
    setup.outRoom = kCodecOutRoom;
    const TagRecord tables = GetTag(&desc, kPosJPEGTables);
    HGLOBAL locked = nullptr;
    if (setup.compression == 7) {
        setup.tables = LockTables(tables, tables.value, &locked, &setup.tablesBytes);
        // Tables held in a block that cannot be locked now are a lock
        // failure, not an image without tables (whose strips would then
        // look damaged).
        if (setup.tables == nullptr && tables.present && tables.inHandle && tables.values != nullptr &&
            tables.type == kTypeUndefined)
            return kNoMemory;
    }
    HGLOBAL state = nullptr;
    const Status status = static_cast<Status>(codec->open(&setup, &state));
    if (locked != nullptr) GlobalUnlock(locked);
    if (status != kOk) return status;
    desc.decoderState = state;
    return kOk;
}

// A Load that failed or ran out of data leaves zeros where its rows were not
// decoded, so every byte of the job's rows is written whatever happens.
Status DecodeStrip(const DecodeContext &ctx, const StripJob &job, uint16_t *rowsWhole) {
    ImageDesc &desc = ctx.desc;
    const CodecEntry *codec = FindCodec(desc.Compression());
    if (codec == nullptr || desc.decoderState == nullptr) return kCannotConvert;
    if (job.rows == 0) {
        *rowsWhole = 0;
        return kOk;
    }
    const uint8_t *raw = static_cast<const uint8_t *>(GlobalLock(desc.rawStrip));
    if (raw == nullptr) return kNoMemory;
    uint8_t *out = static_cast<uint8_t *>(GlobalLock(job.output));
    if (out == nullptr) {
        GlobalUnlock(desc.rawStrip);
        return kNoMemory;
    }
    uint32_t whole = 0;
    const Status status =
        static_cast<Status>(codec->load(desc.decoderState, raw, job.inputBytes, out, job.rows, &whole));
    GlobalUnlock(job.output);
    GlobalUnlock(desc.rawStrip);
    if (job.cutShort) *rowsWhole = static_cast<uint16_t>(std::min<uint32_t>(whole, job.rows));
    // A strip the end of the file cut short decodes as far as its data goes:
    // its rows are delivered (the rest as zeros, counted as unread), as for
    // LZW and PackBits, instead of failing the fetch.
    if (status != kOk && job.cutShort && status != kNoMemory) return kOk;
    return status;
}

void Release(ImageDesc &desc) {
    const CodecEntry *codec = FindCodec(desc.Compression());
    if (codec != nullptr) {
        codec->release(&desc.decoderState);
    }
}

constexpr Decoder LibraryDecoder(const char *name) {
    return Decoder{
        .kind = DecoderKind::kWholeStrip,
        .name = name,
        .checkLimits = nullptr,
        .open = Open,
        .readStored = nullptr,
        .decodeStrip = DecodeStrip,
        .startStrip = nullptr,
        .decodeRow = nullptr,
        .restored = nullptr,
        .release = Release,
    };
}

}  // namespace

#if PXTIFF_HAVE_DEFLATE
const Decoder kDeflateDecoder = LibraryDecoder("Deflate");
#endif
#if PXTIFF_HAVE_JPEG
const Decoder kJpegDecoder = LibraryDecoder("JPEG");
#endif
#if PXTIFF_HAVE_ZSTD
const Decoder kZstdDecoder = LibraryDecoder("ZSTD");
#endif
#if PXTIFF_HAVE_LZMA
const Decoder kLzmaDecoder = LibraryDecoder("LZMA");
#endif
#if PXTIFF_HAVE_WEBP
const Decoder kWebpDecoder = LibraryDecoder("WebP");
#endif

}  // namespace pxtiff
