#include "tiff/check_image_desc.h"

#include "decode/row_convert.h"

#include "tiff/file_access.h"
#include "tiff/status.h"
#include "tiff/tile_tags.h"

namespace pxtiff {
namespace {

constexpr uint32_t kMaxGuessedStrip = 4096;

// Makes up StripByteCounts from the strip offsets: each strip runs to the next
// strip's offset when the offsets increase, else at most 4096 bytes up to the
// end of the data; the last strip runs to the end of the data. The end is that
// of the TIFF data in the host file, which starts at baseOffset, so a strip at
// the end of a wrapped file gets exactly the bytes that follow it.
Status SynthesiseStripByteCounts(ImageDesc *desc, const FileReader &reader) {
    TagRecord &offsets = desc->records[kPosStripOffsets];
    TagRecord &counts = desc->records[kPosStripByteCounts];
    uint32_t n = offsets.present ? offsets.count : 0;
    if (n == 0) {
        // No strips, no counts: the record holds none, and no block is made
        // (a moveable block of 0 bytes could not even be locked).
        counts.present = 1;
        counts.inHandle = 0;
        counts.tag = 279;
        counts.type = kTypeLong;
        counts.count = 0;
        counts.values = nullptr;
        counts.SetLongValue(0);
        return kOk;
    }
    uint64_t bytes = uint64_t{n} * 4;
    if (bytes > 0xFFFFFFFFu) return kNoMemory;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
    if (!handle) return kNoMemory;

    HostFile *host = reader.file;
    const uint32_t baseOffset = reader.baseOffset;
    uint32_t pos = FileTell(host);
    FileSeek(host, 0, 2);
    uint32_t length = FileTell(host);
    FileSeek(host, pos, 0);
    uint32_t end = length >= baseOffset ? length - baseOffset : 0;

    uint8_t *out = static_cast<uint8_t *>(GlobalLock(handle));
    if (!out) {
        GlobalFree(handle);
        return kNoMemory;
    }
    // The offsets are read straight from their block (locked once for the
    // whole table, not once per strip); a table we cannot read gives no
    // byte counts at all rather than counts made from nothing.
    const uint8_t *src = nullptr;
    if (n > 0 && offsets.inHandle) {
        src = static_cast<const uint8_t *>(offsets.values ? GlobalLock(offsets.values) : nullptr);
        if (!src) {
            GlobalUnlock(handle);
            GlobalFree(handle);
            return kNoMemory;
        }
    }
    auto offsetAt = [&](uint32_t i) -> uint32_t { return src ? LoadU32(src + uint64_t{i} * 4) : offsets.LongValue(); };

    // The image has stripCount strips, the low 16 bits of the offsets' count,
    // so its last strip runs to the end of the data even when the table holds
    // 65536 offsets or more. The values past the image's strips are written
    // too (the largest byte count is taken over the whole table), each by the
    // same rule, the table's last one running to the end as well.
    const uint32_t imageStrips = n & 0xFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t prev = offsetAt(i);
        const uint32_t next = (i + 1 == n || i + 1 == imageStrips) ? end : offsetAt(i + 1);
        uint32_t count = next > prev ? next - prev : end - prev;
        if (next <= prev && count > kMaxGuessedStrip) count = kMaxGuessedStrip;
        StoreU32(out + uint64_t{i} * 4, count);
    }
    if (src) GlobalUnlock(offsets.values);
    GlobalUnlock(handle);

    counts.present = 1;
    counts.inHandle = 1;
    counts.tag = 279;
    counts.type = kTypeLong;
    counts.count = n;
    counts.values = handle;
    counts.SetLongValue(0);
    return kOk;
}

// Horizontal differencing runs on whole samples of 8 or 16 bits, under every
// compression (16-bit sums are taken on the sample values); floating-point
// differencing (3) is not undone and has a status of its own.
Status CheckPredictor(uint16_t predictor, uint16_t bits) {
    if (predictor == 1) return kOk;
    if (predictor == 2) return bits == 8 || bits == 16 ? kOk : kPredictorNeeds8Bits;
    if (predictor == 3) return kFloatPredictorRefused;
    return kBadPredictor;
}

}  // namespace

Status CheckImageDesc(ImageDesc *desc, const FileReader &reader) {
    if (!desc->records[kPosImageWidth].present) return kNoImageWidth;
    if (!desc->records[kPosImageLength].present) return kNoImageLength;
    if (desc->ImageWidth() == 0 || desc->widthAbove16Bits) return kBadImageWidth;
    if (desc->ImageLength() == 0) return kBadImageLength;

    // Old-style JPEG (Compression 6) keeps its data in a form the JPEG
    // library does not read (and often without StripOffsets): refused by name.
    if (desc->Compression() == 6) return kOldJpegRefused;

    const TagRecord &offsets = desc->records[kPosStripOffsets];
    const bool tiled = IsTiled(*desc);
    desc->tiled = tiled ? 1 : 0;
    if (tiled) {
        const Status status = CheckTileTags(desc);
        if (status != kOk) return status;
    } else if (offsets.present) {
        desc->stripCount = static_cast<uint16_t>(offsets.count);
    } else {
        return kNoStripOffsets;
    }

    uint16_t bits = desc->BitsPerSample();
    // (No samples at all is refused with the row size below, after the predictor.)
    if (desc->SamplesPerPixel() != 0) {
        RowPlan plan{};
        Status planned = PlanDelivery(desc, &plan);
        if (planned != kOk) return planned;
        if (plan.converts) {
            // Fax codings carry one bilevel sample a pixel, decoded a row of
            // ImageWidth bits at a time.
            const uint16_t compression = desc->Compression();
            if (compression >= 2 && compression <= 4) return bits != 1 ? kBadBitsPerSample : kFaxNotBilevel;
            // (The tile walk undoes the predictor on 8-bit samples.)
            uint16_t predictor = desc->Predictor();
            if (predictor == 2) {
                if (bits != 8 && (bits != 16 || tiled)) return kPredictorNeeds8Bits;
                // Differences run along stored rows; a block row of
                // subsampled YCbCr is not one.
                if (plan.unitRows > 1 || plan.subH > 1) return kPredictorOnBlocks;
            } else if (predictor != 1) {
                return CheckPredictor(predictor, bits);
            }
            desc->records[kPosRowsPerStrip].SetShortValue(plan.rowsPerStrip);
            desc->rowBytes = static_cast<uint16_t>(plan.unitBytes);
            if (desc->TwoDimensional() && desc->rowBytes > 1536) return kBadImageWidth;
            if (tiled || desc->records[kPosStripByteCounts].present) return kOk;
            return SynthesiseStripByteCounts(desc, reader);
        }
    }
    if (bits != 1 && bits != 4 && bits != 6 && bits != 8) return kBadBitsPerSample;
    uint16_t photometric = desc->Photometric();
    if (photometric > 3 && photometric != 6) return kBadPhotometric;
    const Status predictor = CheckPredictor(desc->Predictor(), bits);
    if (predictor != kOk) return predictor;

    uint16_t length = desc->ImageLength();
    uint16_t rows = desc->RowsPerStrip();
    if (rows == 0 || rows > length) desc->records[kPosRowsPerStrip].SetShortValue(length);

    // Rows are held in 16-bit sizes: a row of no bytes (SamplesPerPixel 0) or
    // of more than 65535 bytes cannot be shown.
    uint64_t rowBytes = (uint64_t{desc->SamplesPerPixel()} * bits * desc->ImageWidth() + 7) / 8;
    if (rowBytes == 0 || rowBytes > 0xFFFF) return kBadImageWidth;
    desc->rowBytes = static_cast<uint16_t>(rowBytes);

    // The current row of a two-dimensional fax image is the reference for the
    // next one and must fit the 1536 bytes the save area keeps of it.
    if (desc->TwoDimensional() && desc->rowBytes > 1536) return kBadImageWidth;

    // Tiles are read by the tables CheckTileTags accepted; nothing is made up.
    if (tiled) return kOk;
    if (desc->records[kPosStripByteCounts].present) return kOk;
    return SynthesiseStripByteCounts(desc, reader);
}

uint32_t TagValueAt(const ImageDesc *desc, uint16_t position, uint16_t i) {
    if (!desc->records[kPosStripOffsets].present) return i;
    if (position >= kInlineTagCount) return 0;
    const TagRecord &rec = desc->records[position];
    if (rec.type != kTypeLong || i >= rec.count) return 0;
    if (!rec.inHandle) return rec.LongValue();
    if (!rec.values) return 0;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(rec.values));
    if (!p) return 0;
    uint32_t v = LoadU32(p + uint32_t{i} * 4);
    GlobalUnlock(rec.values);
    return v;
}

Status TagMaxValue(const ImageDesc *desc, uint16_t position, uint32_t *max) {
    if (position >= kInlineTagCount) return kNoStripTable;
    const TagRecord &rec = desc->records[position];
    if (rec.type != kTypeLong) return kCannotConvert;
    if (!rec.present) return kNoStripTable;
    uint32_t best = 0;
    if (rec.inHandle) {
        const uint8_t *p = static_cast<const uint8_t *>(rec.values ? GlobalLock(rec.values) : nullptr);
        if (!p) return kNoLock;
        for (uint32_t i = 0; i < rec.count; ++i) {
            uint32_t v = LoadU32(p + uint64_t{i} * 4);
            if (v > best) best = v;
        }
        GlobalUnlock(rec.values);
    } else if (rec.count > 0) {
        best = rec.LongValue();
    }
    *max = best;
    return kOk;
}

}  // namespace pxtiff
