// The decoders behind one small interface, picked by Compression from one
// table (decoder_table.cpp).
//
// The row path of an image is a line of stages:
//
//   strip walk  -> decoder -> predictor -> row conversion -> delivery
//   (FetchRow)     (this)     (predictor.h)  (DeliverRow)     (row_delivery.cpp)
//
// The strip walk (strip_buffers.cpp) owns which strip holds a row, reading
// its compressed bytes into rawStrip, FillOrder, the predictor and the copy
// into the caller's row. A decoder owns one thing: turning compressed bytes
// into decoded rows. Each is one file with its own state record, a moveable
// block it makes in open and frees in release, held unlocked in the
// ImageDesc (decoderState; LZW keeps its block in lzwState, where its own
// functions look for it). Nothing a decoder keeps between calls lives
// anywhere else, so the StreamBlock does not grow with the codecs.
//
// A decoder works in one of three ways (`Decoder::kind`):
//   kStoredRows  rows lie in the file as they are stored (uncompressed): the
//                decoder reads stored bytes of a strip from the file
//                (readStored, one row straight into the destination), and
//                for the row loop many rows of a strip at once into a read
//                chunk whose rows it hands out in place (storedRow).
//   kWholeStrip  a strip's compressed bytes decode at once into its decoded
//                buffer (LZW, PackBits): decodeStrip, once per strip loaded.
//   kRowByRow    rows decode one at a time, in the order they are stored,
//                into the start of stripBuf (the fax codings): startStrip
//                when a strip is loaded, then decodeRow for every row. The
//                fax decoder keeps its position in the save area (stripPos,
//                bitPos, blankRest), so a saved position resumes; restored
//                tells a decoder that the host put one back.
//
// Life of a decoder for one image: open (after the strip walk made its
// buffers, with kMaxBufferBytes as the limit of every block), any number of
// strips, release (from ReleaseImageDesc). A Compression without a row in the
// table has no decoder: its section still starts (its buffers are made as for
// a whole-strip decoder) and every FetchRow returns 1.
//
// Seams for what comes next; each is an addition, not a change to the above:
// - Separate planes (PlanarConfiguration 2): the walk of converted images
//   (converted_rows.cpp) picks the strip, plane p of row r being strip
//   p x stripsPerPlane + r / RowsPerStrip, and the block it decodes into:
//   one decoded buffer per plane, named in StripJob::output. A decoder never
//   computes a strip number and never assumes stripBuf.
// - Tiles (tile_walk.cpp): a StripJob is any piece of compressed data with
//   its decoded geometry (rows x rowBytes, a tile's TileLength x tile row
//   bytes). A band of tiles (one tile row) is decoded when a row of it is
//   first wanted, one decodeStrip per tile into stripBuf, and the walk undoes
//   the predictor along each tile row and crops the tiles at the right and
//   bottom edges as it assembles the band's rows; the decoders are the same
//   for strips and tiles. A decoder never assumes ImageWidth, RowsPerStrip or
//   the image's rowBytes for the piece it decodes: decodeStrip has the job,
//   and checkLimits and open size their state by LargestPiece (below). A
//   decoder with no decodeStrip (the fax codings, whose rows have the image's
//   width) does not serve tiles: such images are refused (64). A row-at-a-
//   time decoder that keeps a decodeStrip as well serves tiles through it.
// - Whole-buffer codecs (Deflate, ZSTD, LZMA, WebP, JPEG; codec_decoder.cpp)
//   are kWholeStrip decoders. decodeStrip is given the compressed bytes (rawStrip,
//   inputBytes of them) and an output block of known size (outputBytes,
//   exactly what the piece decodes to): lock both, call the library, bound
//   it by outputBytes. Tables a codec shares between strips (JPEGTables) are
//   read in open into its record; library state is made in open and freed in
//   release, through the memory layer.
// - Predictor at 16 bits: the walks apply the predictor to each decoded row
//   after the decoder (strip_buffers.cpp, converted_rows.cpp and, along tile
//   rows, tile_walk.cpp, which have the description: BitsPerSample,
//   SamplesPerPixel, the byte order), so 16-bit differencing (on the sample
//   values in the file's byte order) is a change to the predictor stage
//   alone; no decoder knows of it.
// - Row conversion: an image shown as stored leaves through DeliverRow
//   (strip_buffers.cpp), which copies; one the row conversion stage draws
//   (planes interleaved, depths, colour models, alpha; row_convert.h) has
//   its own walk, converted_rows.cpp, with the same decoders.
// - Rows straight into the delivered row (PackBits, Decoder::decodeRowInto):
//   only for images shown as stored whose rows need nothing after the
//   decoder. An image the row conversion draws, or with a predictor, decodes
//   whole strips as before.
#ifndef PXTIFF_DECODE_DECODER_H
#define PXTIFF_DECODE_DECODER_H

#include <cstdint>

#include "interface/save_area.h"
#include "tiff/file_access.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {

// The largest block the raster decoders allocate for one buffer (256 MiB).
// A strip that would need more is refused with 1001, the out-of-memory status,
// so a damaged byte count or a huge RowsPerStrip x rowBytes cannot make the
// filter ask the host's process for gigabytes.
constexpr uint64_t kMaxBufferBytes = 256ull * 1024 * 1024;

// Bytes rawStrip holds beyond the largest strip: LZW's odd byte, the fax
// read-ahead.
constexpr uint32_t kRawSlack = 16;

enum class DecoderKind : uint8_t {
    kStoredRows,
    kWholeStrip,
    kRowByRow,
};

// What every call of a decoder is given: the host's file, the position record
// the host may save (row decoders keep their position there), the count of
// rows the file could not supply (delivered as zeros; CountRowUnread), and
// the description of the image with its buffers.
struct DecodeContext {
    const FileReader &reader;
    SaveArea &save;
    uint32_t &rowsUnread;
    ImageDesc &desc;
};

// One more row the file could not supply.
inline void CountRowUnread(uint32_t &rowsUnread) {
    if (rowsUnread != 0xFFFFFFFFu) ++rowsUnread;
}

// Rows a fetch hands out in place: the block they lie in, locked from the
// first row handed out until the row loop's call ends (ReleaseRows in
// strip_buffers.h), so that every row address stays valid while the host
// looks at the row. The chunk geometry is copied here so that a row already
// in the chunk is found with no call and no lookup: image rows firstRow to
// firstRow + rows - 1, rowBytes apart from `rows`.
struct RowLease {
    HGLOBAL block = nullptr;  // locked block, or null
    uint8_t *base = nullptr;  // its address while locked
    const uint8_t *data = nullptr;
    uint32_t firstRow = 0;
    uint16_t rows = 0;        // 0: nothing to hand out from the lease
    uint16_t rowBytes = 0;
};

// One piece of compressed data to decode: a strip, or a tile of a tiled
// image (tile_walk.cpp); later a strip of one plane.
struct StripJob {
    // Its index in StripOffsets / StripByteCounts; of a tile, the low 16 bits
    // of its index in TileOffsets. Only for a decoder's own reports: the walk
    // has read the piece already.
    uint16_t strip;
    // Compressed bytes at the start of rawStrip, FillOrder undone: what the
    // file gave of the strip's byte count.
    uint32_t inputBytes;
    // The end of the file cut the piece short: what inputBytes do not reach
    // must come out as zeros.
    bool cutShort;
    HGLOBAL output;        // block the rows go to (stripBuf)
    uint32_t outputBytes;  // rows x rowBytes: what the piece decodes to, never more
    uint16_t rows;
    uint16_t rowBytes;
    // No piece was decoded into the output before (it is not cleared when it
    // is made): what the decoder does not write must come out as zeros, as
    // must what a piece cut short does not reach. Otherwise a piece that
    // fails leaves what it did not write as it was.
    bool firstInOutput;
};

// A decoder: its operations. Operations its kind does not use are null, and
// so are checkLimits, open, restored and release where it has no use for them.
struct Decoder {
    DecoderKind kind;
    const char *name;

    // Refuses an image whose state would pass the limits before the strip
    // walk makes any buffer for it (1001); 0 otherwise.
    Status (*checkLimits)(const ImageDesc &desc);
    // Buffers and state for one image; the record goes to desc.decoderState.
    // 0 or the status that refuses the section (1001 above all). On failure
    // the decoder leaves nothing allocated.
    Status (*open)(const DecodeContext &ctx);
    // kStoredRows: `bytes` stored bytes of strip `strip`, from byte
    // `offsetInStrip` of its data on, into the destination, FillOrder undone;
    // what the file cannot give is zeros, and the row is counted as unread.
    // The walk asks for one row (rowInStrip x rowBytes, rowBytes bytes); a
    // conversion or separate planes ask for a plane's strip and a stored
    // unit instead.
    Status (*readStored)(const DecodeContext &ctx, uint16_t strip, uint32_t offsetInStrip, uint16_t bytes,
                         uint8_t *destination);
    // kStoredRows, the row loop's way: row rowInStrip of strip `strip` (which
    // holds rowsInStrip rows), the rows as readStored gives them. *row gets
    // its address: the destination, or a row of a chunk the decoder read
    // ahead within the strip, which it then locks into the lease (the lease
    // describes the chunk) and keeps until the strip walk releases it.
    Status (*storedRow)(const DecodeContext &ctx, uint16_t strip, uint16_t rowInStrip, uint16_t rowsInStrip,
                        uint8_t *destination, RowLease &lease, const uint8_t **row);
    // kWholeStrip: the job's rows from its compressed bytes. When the job is
    // cut short, *rowsWhole gets the rows its data decoded whole (the rest
    // are zeros and count as rows the file could not supply). See
    // StripJob::firstInOutput for what it must write.
    Status (*decodeStrip)(const DecodeContext &ctx, const StripJob &job, uint16_t *rowsWhole);
    // kRowByRow: a strip of `rows` rows was read into rawStrip; the position
    // in the save area has been set for it.
    void (*startStrip)(const DecodeContext &ctx, uint16_t rows);
    // kRowByRow: the next row at the saved position into the start of
    // stripBuf, moving the position on; rowInStrip is the row the walk wants
    // (its first row decodes against a blank reference). 0 when a row was
    // produced, also a damaged one, which is delivered as far as it was
    // decoded; any other status fails the fetch.
    Status (*decodeRow)(const DecodeContext &ctx, uint16_t rowInStrip);
    // kRowByRow: the host put a saved position back (PxStreamSeek); what the
    // decoder remembers of earlier rows no longer holds.
    void (*restored)(ImageDesc &desc);
    // Frees what the record holds (not the record itself, which
    // ReleaseImageDesc frees afterwards, nor a record it already freed and
    // cleared). Must not fail; the LZW and fax records hold no further
    // blocks, so nothing depends on a lock there.
    void (*release)(ImageDesc &desc);

    // Rows straight into the row handed to the host, with no strip buffer:
    // a kWholeStrip decoder that can do so offers these two, and the strip
    // walk uses them in place of open and decodeStrip when the image's rows
    // go to the host as decoded (no row conversion, no predictor; the
    // ImageDesc's rowsDirect). openRows makes the decoder's record, which
    // holds its read chunk (requests of at most 65535 bytes, each preceded
    // by its seek); fileLength is the host file's length (0xFFFFFFFF when it
    // cannot be told). decodeRowInto writes row rowInStrip of strip `strip`
    // into destination, which may be written up to destinationBytes (at
    // least rowBytes; the rest is room for wide moves), reading the strip's
    // bytes as it goes. Rows are asked for by number: the next row of the
    // strip decoded last continues from where it stopped; any other row
    // starts its strip from the first byte. As decodeStrip: what the data
    // does not reach is zeros, and is counted as unread when the end of the
    // file cut the strip short. A read that gives nothing fails the fetch
    // (the read's status), when it is the strip's first or asks for bytes
    // the file has; the next fetch starts the strip again. restored forgets
    // the position. (kStoredRows: openRows makes the read chunk storedRow
    // hands rows out of; the walks of tiles and of converted images, which
    // read stored bytes with readStored, do without it.)
    Status (*openRows)(const DecodeContext &ctx, uint32_t fileLength);
    Status (*decodeRowInto)(const DecodeContext &ctx, uint16_t strip, uint16_t rowInStrip, uint8_t *destination,
                            uint32_t destinationBytes);
};

// The largest piece the walk gives a decoder: a full strip (ImageWidth
// pixels, RowsPerStrip rows of the image's rowBytes) or, in a tiled image, a
// tile (TileWidth pixels, TileLength rows of the tile's row bytes). Every
// piece of an image has this width and row size; only the last strip may
// have fewer rows (a tile always decodes whole, also past the image's edges). A decoder that sizes
// its state in open or checks it in checkLimits sizes it by this
// (tile_walk.cpp). All zero for tile tags the checks refuse.
struct PieceSize {
    uint32_t width;     // pixels in a row of a piece
    uint32_t rows;      // rows of a full piece
    uint32_t rowBytes;  // bytes of a decoded row of a piece
};
PieceSize LargestPiece(const ImageDesc &desc);
// rows x rowBytes of LargestPiece.
uint32_t LargestPieceBytes(const ImageDesc &desc);

// The decoder for a Compression value, or null when there is none.
const Decoder *FindDecoder(uint16_t compression);

// The rows of the decoder table, in Compression order: the compressions this
// build reads (`pxtiff info` lists them).
struct DecoderRow {
    uint16_t compression;
    const Decoder *decoder;
};
const DecoderRow *DecoderTable(uint32_t *count);

// Called by ReleaseImageDesc before it frees the decoder's record.
void ReleaseDecoder(ImageDesc *desc);
// Called by PxStreamSeek after it restored a saved position.
void DecoderPositionRestored(ImageDesc *desc);

// The decoders of this build (one file each).
extern const Decoder kUncompressedDecoder;  // 1: uncompressed.cpp
extern const Decoder kCcittDecoder;         // 2, 3, 4: ccitt_decoder.cpp
extern const Decoder kLzwDecoder;           // 5: lzw_decoder.cpp
extern const Decoder kPackBitsDecoder;      // 32773: packbits_decoder.cpp
// The library codecs (codec_decoder.cpp), where the build has their libraries.
#if PXTIFF_HAVE_JPEG
extern const Decoder kJpegDecoder;          // 7
#endif
#if PXTIFF_HAVE_DEFLATE
extern const Decoder kDeflateDecoder;       // 8, 32946
#endif
#if PXTIFF_HAVE_LZMA
extern const Decoder kLzmaDecoder;          // 34925
#endif
#if PXTIFF_HAVE_ZSTD
extern const Decoder kZstdDecoder;          // 50000
#endif
#if PXTIFF_HAVE_WEBP
extern const Decoder kWebpDecoder;          // 50001
#endif

}  // namespace pxtiff

#endif
