#include "tiff/load_directory.h"

#include <cstring>

#include "tiff/check_image_desc.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

constexpr uint32_t kBounceBytes = 4096;
constexpr uint64_t kUnknownLength = ~uint64_t{0};

// Type 13 (IFD) is how writers mark the offsets of SubIFDs; its values are
// 32-bit offsets and are read and converted as LONG.
uint16_t HeldType(uint16_t type) { return type == kTypeIfd ? uint16_t{kTypeLong} : type; }

// Length of the host file, or kUnknownLength when it cannot be measured. The
// file position is put back afterwards.
uint64_t MeasureFile(HostFile *file) {
    uint32_t pos = FileTell(file);
    if (FileSeek(file, 0, 2) != 0) return kUnknownLength;
    uint32_t length = FileTell(file);
    FileSeek(file, pos, 0);
    return length == 0xFFFFFFFFu ? kUnknownLength : length;
}

// Whether bytes at a TIFF offset lie wholly inside the file. Offsets are taken
// in 64 bits so that no sum from the file can wrap into the file again.
bool Within(const FileReader &reader, uint64_t fileLength, uint64_t offset, uint64_t bytes) {
    if (fileLength == kUnknownLength) return true;
    return reader.baseOffset + offset + bytes <= fileLength;
}

Status LoadValues(const FileReader &reader, uint16_t byteOrder, const DirEntry *entry, TagRecord *record,
                  uint64_t fileLength) {
    record->present = 1;
    record->tag = entry->tag;
    record->type = HeldType(entry->type);
    record->count = entry->count;
    record->inHandle = 0;
    record->values = nullptr;
    uint64_t bytes = uint64_t{entry->count} * FieldTypeSize(record->type);
    if (bytes <= 4) {
        std::memcpy(record->value, entry->valueField, 4);
        return kOk;
    }
    uint32_t offset = LoadU32(entry->valueField);
    // Values that end past the end of the file cannot be read whole: refuse the
    // entry before a count from the file can ask for a block it could not fill.
    if (!Within(reader, fileLength, offset, bytes) || bytes > 0xFFFFFFFFu) return kFileAccess;

    HGLOBAL handle = nullptr;
    void *block = nullptr;
    Status st = GlobalAllocLock(static_cast<uint32_t>(bytes), &handle, &block);
    if (st != 0) return st;
    if (bytes <= 0xFFFF) {
        st = ReadItems(reader, byteOrder, offset, static_cast<uint16_t>(entry->count), record->type, block);
    } else {
        // One host request carries at most 65535 bytes: read in pieces.
        HGLOBAL bounceHandle = nullptr;
        void *bounce = nullptr;
        st = GlobalAllocLock(kBounceBytes, &bounceHandle, &bounce);
        if (st == 0) {
            st = ReadItemsChunked(reader, byteOrder, offset, entry->count, record->type, block, bounce);
            GlobalUnlockFree(bounceHandle);
        }
    }
    if (st != 0) {
        GlobalUnlockFree(handle);
        return st;
    }
    std::memcpy(record->value, block, 4);
    GlobalUnlock(handle);
    record->values = handle;
    record->inHandle = 1;
    return kOk;
}

enum class Rule { Same, Extend, Clamp, Refuse };

Rule ConversionRule(uint16_t held, uint16_t wanted) {
    if (held == wanted) return Rule::Same;
    // UNDEFINED bytes (JPEGTables) are taken from BYTE values one for one,
    // and from nothing else.
    if (wanted == kTypeUndefined) return held == kTypeByte ? Rule::Extend : Rule::Refuse;
    switch (held) {
    case kTypeByte:
        return wanted == kTypeRational ? Rule::Refuse : Rule::Extend;
    case kTypeShort:
        return wanted == kTypeLong ? Rule::Extend : Rule::Refuse;
    case kTypeLong:
        return wanted == kTypeShort ? Rule::Clamp : Rule::Refuse;
    default:
        // RATIONAL has no meaning as a SHORT or LONG number; ASCII, type 6,
        // type 32768 and unknown types have none as any kept value.
        return Rule::Refuse;
    }
}

uint32_t LoadItem(const uint8_t *p, uint16_t type) {
    switch (type) {
    case kTypeByte:
        return p[0];
    case kTypeShort:
        return LoadU16(p);
    default:
        return LoadU32(p);
    }
}

void StoreItem(uint8_t *p, uint16_t type, uint32_t v) {
    if (type == kTypeUndefined) {
        p[0] = static_cast<uint8_t>(v);
    } else if (type == kTypeShort) {
        StoreU16(p, static_cast<uint16_t>(v > 0xFFFFu ? 0xFFFFu : v));
    } else {
        StoreU32(p, v);
    }
}

}  // namespace

Status GlobalAllocLock(uint32_t bytes, HGLOBAL *handle, void **pointer) {
    *pointer = nullptr;
    *handle = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!*handle) return kNoAlloc;
    *pointer = GlobalLock(*handle);
    if (!*pointer) {
        GlobalFree(*handle);
        *handle = nullptr;
        return kNoLock;
    }
    // A host read that comes short leaves the rest of a value block as it
    // was: zeros then, never bytes that were not written.
    std::memset(*pointer, 0, bytes);
    return kOk;
}

void GlobalUnlockFree(HGLOBAL handle) {
    if (!handle) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

Status LoadTagValues(const FileReader &reader, uint16_t byteOrder, const DirEntry *entry, TagRecord *record) {
    uint64_t length = kUnknownLength;
    if (uint64_t{entry->count} * FieldTypeSize(HeldType(entry->type)) > 4) length = MeasureFile(reader.file);
    return LoadValues(reader, byteOrder, entry, record, length);
}

Status ConvertTagValues(TagRecord *record, uint16_t wantedType) {
    uint16_t held = HeldType(record->type);
    if (held == wantedType) {
        record->type = wantedType;
        return kOk;
    }
    uint64_t srcBytes = uint64_t{record->count} * FieldTypeSize(held);
    uint64_t dstBytes = uint64_t{record->count} * FieldTypeSize(wantedType);

    uint8_t srcCopy[4];
    const uint8_t *src = srcCopy;
    bool srcBlock = srcBytes > 4;
    if (srcBlock) {
        src = static_cast<const uint8_t *>(record->values ? GlobalLock(record->values) : nullptr);
        if (!src) return kNoLock;
    } else {
        std::memcpy(srcCopy, record->value, 4);
    }

    uint8_t scratch[4] = {0, 0, 0, 0};
    uint8_t *dst = scratch;
    HGLOBAL dstHandle = nullptr;
    bool dstBlock = dstBytes > 4;
    if (dstBlock) {
        void *p = nullptr;
        Status st = kNoAlloc;
        if (dstBytes <= 0xFFFFFFFFu) st = GlobalAllocLock(static_cast<uint32_t>(dstBytes), &dstHandle, &p);
        if (st != 0) {
            if (srcBlock) GlobalUnlock(record->values);
            return st;
        }
        dst = static_cast<uint8_t *>(p);
    }

    Rule rule = ConversionRule(held, wantedType);
    if (rule == Rule::Refuse) {
        if (srcBlock) GlobalUnlock(record->values);
        GlobalUnlockFree(dstHandle);
        return kCannotConvert;
    }

    uint16_t srcSize = FieldTypeSize(held), dstSize = FieldTypeSize(wantedType);
    for (uint32_t i = 0; i < record->count; ++i) {
        StoreItem(dst + uint64_t{i} * dstSize, wantedType, LoadItem(src + uint64_t{i} * srcSize, held));
    }

    if (dstBlock) {
        std::memcpy(record->value, dst, 4);
        if (srcBlock) GlobalUnlockFree(record->values);
        GlobalUnlock(dstHandle);
        record->values = dstHandle;
        record->inHandle = 1;
    } else {
        if (srcBlock) GlobalUnlockFree(record->values);
        record->values = nullptr;
        record->inHandle = 0;
        std::memcpy(record->value, scratch, 4);
    }
    record->type = wantedType;
    return kOk;
}

namespace {

void DropValues(TagRecord *record) {
    if (record->inHandle && record->values) GlobalFree(record->values);
    record->inHandle = 0;
    record->values = nullptr;
    record->present = 0;
}

}  // namespace

Status StoreTag(TagRecord *record, ImageDesc *desc) {
    const TagTableRow *row = FindTagRow(record->tag);
    if (!row) {
        DropValues(record);
        return kOk;
    }
    // A width above 65535 would be clamped to 65535 by the conversion; it is
    // noted first, so that the checks refuse the image instead.
    const bool wide = row->position == kPosImageWidth && HeldType(record->type) == kTypeLong && record->count > 0 &&
                      record->LongValue() > 0xFFFFu;
    Status st = ConvertTagValues(record, row->wantedType);
    if (st == kCannotConvert && row->lenient) {
        // Kept as present but unreadable: only an image that needs the tag
        // is refused for it.
        DropValues(record);
        record->present = 1;
        record->count = 0;
        if (record->type == row->wantedType) record->type = 0;
        std::memset(record->value, 0, 4);
        return PutTag(desc, row->position, *record) ? kOk : kNoAlloc;
    }
    if (st != 0) {
        // Not stored, so nobody else would free its values.
        DropValues(record);
        return st;
    }
    if (record->count == 0) {
        // No values: the tag counts as present with the value an empty
        // description has for it, so no reader sees bytes the file never gave.
        ImageDesc empty;
        ResetImageDesc(&empty);
        std::memcpy(record->value, GetTag(&empty, row->position).value, 4);
    }
    record->present = 1;
    // A later entry with the same tag replaces the earlier one and its block.
    if (!PutTag(desc, row->position, *record)) return kNoAlloc;
    if (row->position == kPosImageWidth) desc->widthAbove16Bits = wide ? 1 : 0;
    return kOk;
}

Status LoadDirectory(const FileReader &reader, uint32_t offset, uint16_t byteOrder, ImageDesc *desc,
                     uint32_t *nextIfd) {
    *nextIfd = 0;
    ResetImageDesc(desc);
    desc->byteOrder = byteOrder;

    uint16_t n = 0;
    Status st = ReadItems(reader, byteOrder, offset, 1, kTypeShort, &n);
    if (st != 0) return st;
    // Measured once: no entry, and no value array, is read unless it lies
    // wholly inside the file.
    uint64_t length = MeasureFile(reader.file);
    if (!Within(reader, length, offset, 2)) return kFileAccess;

    for (uint32_t i = 0; i < n; ++i) {
        uint64_t e = uint64_t{offset} + 2 + 12u * i;
        if (!Within(reader, length, e, 12) || e > 0xFFFFFFFFu) return kFileAccess;
        DirEntry entry{};
        st = ReadDirEntry(reader, byteOrder, static_cast<uint32_t>(e), &entry);
        if (st != 0) return st;
        // A tag the filter does not keep is dropped before its values are
        // read: values it never uses (a Software string cut short by the end
        // of the file, say) cannot refuse the image, nor cost a block.
        if (FindTagRow(entry.tag) == nullptr) continue;
        TagRecord record{};
        st = LoadValues(reader, byteOrder, &entry, &record, length);
        if (st != 0) return st;
        st = StoreTag(&record, desc);
        if (st != 0) return st;
    }

    // The next directory counts only when its entry count can be read; a chain
    // that leads out of the file simply ends here.
    uint64_t nextAt = uint64_t{offset} + 2 + 12u * n;
    uint32_t next = 0;
    if (nextAt <= 0xFFFFFFFFu && Within(reader, length, nextAt, 4) &&
        ReadItems(reader, byteOrder, static_cast<uint32_t>(nextAt), 1, kTypeLong, &next) == 0) {
        uint16_t nextCount = 0;
        if (Within(reader, length, next, 2) && ReadItems(reader, byteOrder, next, 1, kTypeShort, &nextCount) == 0) {
            *nextIfd = next;
        }
    }

    return CheckImageDesc(desc, reader);
}

}  // namespace pxtiff
