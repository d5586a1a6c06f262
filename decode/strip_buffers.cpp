// The strip walk: strip and row buffers of an image, and the row fetch.
//
// Which strip holds a row, reading its compressed bytes, FillOrder, the
// predictor and the copy into the caller's row are done here; turning
// compressed bytes into rows is the decoder's, picked by Compression from the
// decoder table (decoder.h). Uncompressed rows are read many at a time into
// the decoder's read chunk and handed out where they lie. PackBits rows that
// need nothing after the decoder decode straight into the row handed out,
// from the strip read in chunks. Any other compressed strip is read whole
// into rawStrip; LZW and PackBits strips are then decoded whole into
// stripBuf, fax strips one row per call. Of these buffers only those read
// before they are written start as zeros (the fax rows, the predictor's
// rows); every other one is written before it is read, so a row never
// carries memory the filter did not write. What the file cannot supply (a row
// or a strip cut short by the end of the file) comes out as zeros, never as
// the bytes of another row, and is counted in the StreamBlock's rowsUnread.
#include "decode/strip_buffers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "decode/decoder.h"
#include "decode/packbits.h"
#include "decode/predictor.h"
#include "decode/row_convert.h"
#include "decode/tile_walk.h"
#include "tiff/check_image_desc.h"
#include "tiff/file_access.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

constexpr uint64_t kSingleReadMax = 65535;  // the largest request FileRead can make

bool StoredRows(const Decoder *decoder) { return decoder != nullptr && decoder->kind == DecoderKind::kStoredRows; }
bool RowByRow(const Decoder *decoder) { return decoder != nullptr && decoder->kind == DecoderKind::kRowByRow; }

constexpr uint32_t kRowRoom = 160;  // rowBuf: room for a decoder's wide moves past the row
static_assert(kRowRoom >= kPackBitsRunRoom, "PackBits writes whole pieces where this much room is left");

// A moveable block of `bytes` bytes, its contents left as they come: for the
// buffers that are always written before they are read (the row buffer, the
// decoded strip of a whole-strip decoder, the compressed strip). False (and
// no block) when it is too large or cannot be allocated.
bool AllocBlock(uint64_t bytes, HGLOBAL *handle) {
    *handle = nullptr;
    if (bytes > kMaxBufferBytes) return false;
    *handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    return *handle != nullptr;
}

}  // namespace

bool AllocZeroed(uint64_t bytes, HGLOBAL *handle) {
    *handle = nullptr;
    if (bytes == 0 || bytes > kMaxBufferBytes) return false;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    if (h == nullptr) return false;
    void *p = GlobalLock(h);
    if (p == nullptr) {
        GlobalFree(h);
        return false;
    }
    std::memset(p, 0, static_cast<size_t>(bytes));
    GlobalUnlock(h);
    *handle = h;
    return true;
}

void FreeHandle(HGLOBAL *handle) {
    if (*handle != nullptr) {
        GlobalFree(*handle);
        *handle = nullptr;
    }
}

uint32_t MeasureFile(const FileReader &reader) {
    HostFile *file = reader.file;
    if (file == nullptr) return 0xFFFFFFFFu;
    uint32_t position = FileTell(file);
    if (FileSeek(file, 0, 2) != 0) return 0xFFFFFFFFu;
    uint32_t length = FileTell(file);
    if (position != 0xFFFFFFFFu) FileSeek(file, position, 0);
    return length;
}

namespace {

constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) r |= 0x80u >> bit;
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

// A decoded row (after the predictor) of an image shown as stored becomes the
// row handed to the host: up to byteCount bytes of the block behind `source`
// (sourceBytes long from `source`) are copied into the destination, and what
// the block cannot give is zeros. (Converted images: converted_rows.cpp.)
void DeliverRow(uint8_t *destination, uint16_t byteCount, const uint8_t *source, uint64_t sourceBytes) {
    uint64_t n = std::min<uint64_t>(byteCount, sourceBytes);
    if (n > 0) std::memcpy(destination, source, static_cast<size_t>(n));
    if (n < byteCount) std::memset(destination + n, 0, static_cast<size_t>(byteCount - n));
}

}  // namespace

Status LoadStrip(const FileReader &reader, ImageDesc *desc, uint16_t strip, uint32_t n) {
    uint32_t offset = TagValueAt(desc, kPosStripOffsets, strip);
    uint32_t capacity = desc->rawStripSize >= kRawSlack ? desc->rawStripSize - kRawSlack : 0;
    uint32_t bytes = std::min(n, capacity);

    uint8_t *raw = static_cast<uint8_t *>(GlobalLock(desc->rawStrip));
    if (raw == nullptr) return kNoMemory;
    Status status = kOk;
    uint32_t got = 0;
    if (bytes == 0) {
        // Nothing to ask the host for.
    } else if (bytes <= kSingleReadMax) {
        uint16_t one = 0;
        status = ReadAt(reader, offset, static_cast<uint16_t>(bytes), raw, &one);
        got = one;
    } else {
        // Pieces of 4096 bytes through bounceBuf; a piece the file ends in
        // is the last one asked for.
        uint8_t *bounce = desc->bounceBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->bounceBuf)) : nullptr;
        if (bounce == nullptr) {
            GlobalUnlock(desc->rawStrip);
            return kNoMemory;
        }
        while (got < bytes) {
            const uint16_t piece = static_cast<uint16_t>(std::min(kBounceBytes, bytes - got));
            uint16_t one = 0;
            const Status st = ReadAt(reader, offset + got, piece, bounce, &one);
            if (st != kOk) {
                if (got == 0) status = st;
                break;
            }
            std::memcpy(raw + got, bounce, one);
            got += one;
            if (one < piece) break;
        }
        GlobalUnlock(desc->bounceBuf);
    }
    if (status != kOk) {
        GlobalUnlock(desc->rawStrip);
        return status;
    }
    desc->rawStripBytes = got;
    desc->stripCutShort = got < n ? 1 : 0;
    const TagRecord &fill = desc->Rec(kPosFillOrder);
    if (fill.present && fill.ShortValue() == 2) ReverseBits(raw, got);
    // The slack after the strip's bytes (LZW's odd byte, the fax read-ahead)
    // reads as zeros, whatever strip or allocation was there before.
    std::memset(raw + got, 0, std::min<uint32_t>(kRawSlack, desc->rawStripSize - got));
    GlobalUnlock(desc->rawStrip);
    return kOk;
}

namespace {

// Rows of a strip: RowsPerStrip, but the last strip holds only what is left of
// the image, and never more than RowsPerStrip (StripOffsets may have fewer
// values than the image needs), so no decoder writes past stripBuf.
uint16_t StripRows(const ImageDesc *desc, uint16_t strip) {
    uint32_t rps = desc->RowsPerStrip();
    if (desc->stripCount == 0 || strip != desc->stripCount - 1u) return static_cast<uint16_t>(rps);
    uint32_t start = static_cast<uint32_t>(strip) * rps;
    uint32_t length = desc->ImageLength();
    if (start >= length) return 0;
    return static_cast<uint16_t>(std::min(rps, length - start));
}

}  // namespace

Status ReverseBits(uint8_t *buffer, uint32_t byteCount) {
    for (uint32_t i = 0; i < byteCount; ++i) buffer[i] = kReversedBytes[buffer[i]];
    return kOk;
}

Status PrepareStripBuffers(StreamBlock *sb, ImageDesc *desc) {
    const FileReader reader = sb->Reader();
    const DecodeContext ctx{reader, sb->save, sb->rowsUnread, *desc};
    const Decoder *decoder = FindDecoder(desc->Compression());
    const uint64_t rowBytes = desc->rowBytes;
    const uint64_t rowsPerStrip = desc->RowsPerStrip();
    desc->stripBufBytes = 0;
    desc->rawStripSize = 0;
    desc->deliveredRowBytes = desc->rowBytes;
    // An accepted image the conversion stage draws has a walk of its own.
    // (A plan that fails now, where the checks took it, failed on a lock: the
    // section is refused rather than shown as stored.)
    desc->rowsDirect = 0;
    RowPlan plan{};
    if (desc->sectionStatus == kOk) {
        const Status planned = PlanDelivery(desc, &plan);
        if (planned != kOk) return planned;
        if (plan.converts) return PrepareConvertedBuffers(sb, desc);
    }
    // Tiles have a walk of their own (tile_walk.cpp).
    if (desc->tiled) return PrepareTileBuffers(ctx, decoder);

    if (decoder != nullptr && decoder->checkLimits != nullptr) {
        const Status status = decoder->checkLimits(*desc);
        if (status != kOk) return status;
    }
    // Every row fetch writes the whole row it delivers. The room after it
    // lets a decoder that writes straight into it use wide moves to its end.
    if (!AllocBlock(rowBytes + kRowRoom, &desc->rowBuf)) return kNoMemory;
    // Rows the host gets as the decoder gives them (the plan shows them as
    // stored, and no predictor comes after the decoder) decode straight into
    // the row handed to the host where the decoder can: it reads the strips
    // itself, and no strip buffer is made.
    const bool asDecoded = desc->sectionStatus == kOk && !plan.converts && plan.rowBytes == desc->rowBytes &&
                           desc->Predictor() != 2 && !desc->TwoDimensional();
    if (decoder != nullptr && decoder->decodeRowInto != nullptr && asDecoded) {
        desc->rowsDirect = 1;
        const Status status = decoder->openRows(ctx, MeasureFile(reader));
        if (status != kOk) {
            desc->rowsDirect = 0;
            FreeHandle(&desc->rowBuf);
        }
        return status;
    }
    if (StoredRows(decoder)) {
        // The read chunk of the row loop (storedRow); an uncompressed image
        // does without one when it cannot have it.
        if (decoder->openRows != nullptr) (void)decoder->openRows(ctx, 0xFFFFFFFFu);
        return kOk;
    }

    // A row-by-row decoder keeps only the row decoded last; every other
    // Compression (also one without a decoder) gets room for a whole strip,
    // which a whole-strip decoder writes whole (rows its data does not reach
    // as zeros) before any row is taken from it.
    uint64_t stripBytes = RowByRow(decoder) ? rowBytes + kStripSlack : rowsPerStrip * rowBytes + kStripSlack;
    if (!(RowByRow(decoder) ? AllocZeroed(stripBytes, &desc->stripBuf) : AllocBlock(stripBytes, &desc->stripBuf))) {
        FreeHandle(&desc->rowBuf);
        return kNoMemory;
    }
    desc->stripBufBytes = static_cast<uint32_t>(stripBytes);
    if (desc->TwoDimensional() && !AllocZeroed(rowBytes + kStripSlack, &desc->refRow)) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return kNoMemory;
    }

    uint32_t largest = 0;
    Status status = TagMaxValue(desc, kPosStripByteCounts, &largest);
    if (status != kOk) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return status;
    }
    // No strip can hold more bytes than the file has, so a damaged byte count
    // does not make a huge rawStrip; reads are bounded by the same capacity.
    uint64_t capacity = std::min<uint64_t>(largest, MeasureFile(reader));
    uint64_t rawBytes = capacity + kRawSlack;
    if (!AllocBlock(rawBytes, &desc->rawStrip)) {
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return kNoMemory;
    }
    desc->rawStripSize = static_cast<uint32_t>(rawBytes);
    desc->rawStripBytes = 0;
    if (static_cast<uint64_t>(largest) + kRawSlack >= 65536) {
        if (!AllocZeroed(kBounceBytes, &desc->bounceBuf)) {
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return kNoMemory;
        }
    } else {
        desc->bounceBuf = nullptr;
    }
    desc->curStrip = -1;

    if (desc->Predictor() == 2) {
        uint16_t samples = static_cast<uint16_t>(static_cast<uint32_t>(desc->ImageWidth()) * desc->SamplesPerPixel());
        if (!AllocZeroed(static_cast<uint64_t>(samples) + kPredSlack, &desc->auxBuf)) {
            FreeHandle(&desc->rawStrip);
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return kNoMemory;
        }
        if (!AllocZeroed(rowBytes + kPredSlack, &desc->predBuf)) {
            FreeHandle(&desc->auxBuf);
            FreeHandle(&desc->rawStrip);
            FreeHandle(&desc->stripBuf);
            FreeHandle(&desc->rowBuf);
            return kNoMemory;
        }
    }

    // The decoder's own state; a Compression without a decoder needs none
    // (FetchRow refuses it).
    const Status decoderStatus = decoder != nullptr && decoder->open != nullptr ? decoder->open(ctx) : kOk;
    if (decoderStatus != kOk) {
        FreeHandle(&desc->predBuf);
        FreeHandle(&desc->auxBuf);
        FreeHandle(&desc->rawStrip);
        FreeHandle(&desc->stripBuf);
        FreeHandle(&desc->rowBuf);
        return decoderStatus;
    }
    return kOk;
}

namespace {

// Lends the decoded strip that holds `row` to the row loop: its whole rows
// (of a strip the end of the file cut short, only those its data reached,
// since every row after them is counted as unread when it is fetched) are
// then found in the lease with no call. False, and nothing lent, when the
// row is not one of them or the lease holds another block.
bool LeaseStrip(ImageDesc *desc, uint16_t strip, uint16_t row, uint16_t rowInStrip, RowLease &lease) {
    uint16_t whole = StripRows(desc, strip);
    if (desc->stripCutShort && desc->stripRowsWhole < whole) whole = desc->stripRowsWhole;
    if (rowInStrip >= whole || static_cast<uint64_t>(whole) * desc->rowBytes > desc->stripBufBytes) return false;
    if (lease.block == nullptr) {
        lease.base = static_cast<uint8_t *>(GlobalLock(desc->stripBuf));
        if (lease.base == nullptr) return false;
        lease.block = desc->stripBuf;
    } else if (lease.block != desc->stripBuf) {
        return false;
    }
    lease.data = lease.base;
    lease.firstRow = static_cast<uint32_t>(row) - rowInStrip;
    lease.rows = whole;
    lease.rowBytes = desc->rowBytes;
    return true;
}

// The row fetch. With a lease (the row loop), *shown gets the row's address,
// which may lie in a block the lease holds; without one, the row is always
// in the destination.
Status FetchRowInto(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination,
                    RowLease *lease, const uint8_t **shown) {
    *shown = destination;
    const FileReader reader = sb->Reader();
    const DecodeContext ctx{reader, sb->save, sb->rowsUnread, *desc};
    const Decoder *decoder = FindDecoder(desc->Compression());
    const bool rowByRow = RowByRow(decoder);
    const uint16_t rowsPerStrip = desc->RowsPerStrip();
    const uint16_t rowBytes = desc->rowBytes;
    // A restored position: the saved fax position and reference row stand for
    // this one fetch (see PxStreamSeek).
    const bool resume = desc->resumePending != 0;

    if (desc->convertState != nullptr) return FetchConvertedRow(sb, desc, row, destination);
    if (desc->tiled) {
        // A tiled image: the tile walk decodes the band that holds the row.
        desc->resumePending = 0;
        const uint8_t *rowData = nullptr;
        uint64_t available = 0;
        HGLOBAL locked = nullptr;
        const Status status = LockTiledRow(ctx, decoder, row, &rowData, &available, &locked);
        if (status != kOk) return status;
        DeliverRow(destination, byteCount, rowData, available);
        GlobalUnlock(locked);
        return kOk;
    }
    if (rowsPerStrip == 0) {  // only a description that failed its checks
        desc->resumePending = 0;
        return kCannotConvert;
    }
    const uint16_t strip = static_cast<uint16_t>(row / rowsPerStrip);
    const uint16_t rowInStrip = static_cast<uint16_t>(row % rowsPerStrip);

    // A row whose strip is missing from a table it needs (StripOffsets, and
    // for compressed strips StripByteCounts, with fewer values than the image
    // needs) has no data: it is delivered blank, and nothing is read past
    // either table. Uncompressed rows are read from StripOffsets alone.
    if (strip >= desc->stripCount || strip >= desc->Rec(kPosStripOffsets).count ||
        (!StoredRows(decoder) && strip >= desc->Rec(kPosStripByteCounts).count)) {
        desc->resumePending = 0;
        if (decoder == nullptr) return kCannotConvert;
        std::memset(destination, 0, StoredRows(decoder) ? rowBytes : byteCount);
        return kOk;
    }

    if (desc->rowsDirect) {
        desc->resumePending = 0;
        // A row past the image's last (asked for only from outside the row
        // loop) lies where the strip holds nothing.
        if (rowInStrip >= StripRows(desc, strip)) {
            std::memset(destination, 0, byteCount);
            return kOk;
        }
        if (byteCount == rowBytes)
            return decoder->decodeRowInto(ctx, strip, rowInStrip, destination,
                                          lease != nullptr ? rowBytes + kRowRoom : rowBytes);
        // A caller's row of another length gets the row through rowBuf.
        uint8_t *own = static_cast<uint8_t *>(GlobalLock(desc->rowBuf));
        if (own == nullptr) return kNoMemory;
        const Status status = decoder->decodeRowInto(ctx, strip, rowInStrip, own, rowBytes + kRowRoom);
        if (status == kOk) DeliverRow(destination, byteCount, own, rowBytes);
        GlobalUnlock(desc->rowBuf);
        return status;
    }

    if (StoredRows(decoder)) {
        desc->resumePending = 0;
        if (decoder->storedRow == nullptr)
            return decoder->readStored(ctx, strip, static_cast<uint32_t>(rowInStrip) * rowBytes, rowBytes, destination);
        if (lease != nullptr)
            return decoder->storedRow(ctx, strip, rowInStrip, StripRows(desc, strip), destination, *lease, shown);
        RowLease own;
        const Status status =
            decoder->storedRow(ctx, strip, rowInStrip, StripRows(desc, strip), destination, own, shown);
        if (*shown != destination) std::memcpy(destination, *shown, rowBytes);
        *shown = destination;
        ReleaseRows(own);
        return status;
    }

    if (desc->stripBuf == nullptr || desc->rawStrip == nullptr) {
        desc->resumePending = 0;
        return kNoMemory;
    }

    // curStrip is a 16-bit strip number kept signed for its -1 (none, which
    // is 65535 here and never a strip: strips are numbered below stripCount).
    if (strip != static_cast<uint16_t>(desc->curStrip)) {
        // The strip buffer is about to hold another strip: rows the lease
        // hands out from it are no longer there.
        if (lease != nullptr && lease->block == desc->stripBuf) lease->rows = 0;
        const uint32_t n = TagValueAt(desc, kPosStripByteCounts, strip);
        Status status = LoadStrip(reader, desc, strip, n);
        // A failed read leaves the strip held, the fax position and the
        // pending resume as they were, so the next call tries again.
        if (status != kOk) return status;
        const uint16_t rows = StripRows(desc, strip);
        Status decoderStatus = kOk;
        desc->stripRowsWhole = rows;
        if (decoder == nullptr) {
            desc->resumePending = 0;
            return kCannotConvert;
        }
        if (rowByRow) {
            // A strip starts at its first byte, unless a restored position
            // inside this very strip (a row other than its first) is pending.
            if (!(resume && rowInStrip != 0)) {
                sb->save.stripPos = 0;
                sb->save.bitPos = 0;
            }
            decoder->startStrip(ctx, rows);
        } else {
            // The decoder is given the bytes the file gave for the strip. Of a
            // strip cut short by the end of the file, the rows its data does
            // not reach are zeros.
            const StripJob job = {strip,
                                  desc->rawStripBytes,
                                  desc->stripCutShort != 0,
                                  desc->stripBuf,
                                  static_cast<uint32_t>(rows) * rowBytes,
                                  rows,
                                  rowBytes,
                                  desc->curStrip == -1};
            uint16_t whole = rows;
            decoderStatus = decoder->decodeStrip(ctx, job, &whole);
            if (desc->stripCutShort) desc->stripRowsWhole = whole;
        }
        desc->curStrip = static_cast<int16_t>(strip);
        if (decoderStatus != kOk) {
            desc->resumePending = 0;
            return decoderStatus;
        }
    } else if (rowByRow && resume && rowInStrip == 0) {
        // A position saved before the first row of a strip belongs to the
        // strip before it: this strip starts at its first byte, as it did then.
        sb->save.stripPos = 0;
        sb->save.bitPos = 0;
    }
    desc->resumePending = 0;

    uint64_t rowOffset = 0;
    if (rowByRow) {
        const Status status = decoder->decodeRow(ctx, rowInStrip);
        if (status != kOk) return status;
    } else {
        // A row past the image's last (asked for only from outside the row
        // loop) lies where the strip decoded nothing.
        if (rowInStrip >= StripRows(desc, strip)) {
            std::memset(destination, 0, byteCount);
            return kOk;
        }
        rowOffset = static_cast<uint64_t>(rowInStrip) * rowBytes;
        if (desc->stripCutShort && rowInStrip >= desc->stripRowsWhole) CountRowUnread(sb->rowsUnread);
    }

    uint8_t *strips = static_cast<uint8_t *>(GlobalLock(desc->stripBuf));
    if (strips == nullptr) return kNoMemory;
    const uint8_t *rowData = strips + rowOffset;
    const uint64_t rowAvailable = desc->stripBufBytes > rowOffset ? desc->stripBufBytes - rowOffset : 0;
    Status result = kOk;
    if (desc->Predictor() == 2) {
        // Undone straight into the row handed to the host: one pass, where
        // libtiff undoes the strip in place.
        result = UndoPredictorInto(desc->BitsPerSample(), desc->SamplesPerPixel(), desc->ImageWidth(), rowData,
                                   destination, byteCount);
    } else if (lease != nullptr && !rowByRow && byteCount == rowBytes && LeaseStrip(desc, strip, row, rowInStrip, *lease)) {
        // A whole-strip decoder's rows are handed out where they lie in the
        // decoded strip, as libtiff's callers read them: no copy per row.
        *shown = rowData;
    } else {
        DeliverRow(destination, byteCount, rowData, rowAvailable);
    }
    GlobalUnlock(desc->stripBuf);
    return result;
}

}  // namespace

Status FetchRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination) {
    const uint8_t *shown = nullptr;
    return FetchRowInto(sb, desc, row, byteCount, destination, nullptr, &shown);
}

Status FetchRowLeased(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination,
                      RowLease &lease, const uint8_t **shown) {
    return FetchRowInto(sb, desc, row, byteCount, destination, &lease, shown);
}

void ReleaseRows(RowLease &lease) {
    if (lease.block != nullptr) GlobalUnlock(lease.block);
    lease = RowLease{};
}

}  // namespace pxtiff
