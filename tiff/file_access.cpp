// File access and byte order. The host's three file routines get the filter's
// status convention here (0, or -1 for a failed access), and every TIFF read
// goes through ReadAt, relative to the reader's baseOffset.
#include "tiff/file_access.h"

#include <cstring>

#include "tiff/status.h"

namespace pxtiff {

namespace {

constexpr uint32_t kMaxRequest = 0xFFFF;   // a read's count is 16 bits wide
constexpr uint32_t kBounceBytes = 4096;

}  // namespace

Status FileRead(HostFile *file, void *buffer, uint16_t count, uint16_t *countRead) {
    uint16_t got = 0;
    Status status = kFileAccess;
    if (file != nullptr && file->read != nullptr && (buffer != nullptr || count == 0)) {
        uint32_t cell = 0;
        const int32_t result = file->read(file, buffer, count, &cell);
        // Only the low 16 bits of the cell count. A host that claims more
        // than was asked for cannot make a caller believe in bytes beyond
        // its buffer.
        got = static_cast<uint16_t>(cell);
        if (got > count) got = count;
        status = result != 0 ? kFileAccess : kOk;
    }
    if (countRead != nullptr) *countRead = got;
    return status;
}

Status FileSeek(HostFile *file, uint32_t offset, uint16_t origin) {
    if (file == nullptr || file->seek == nullptr) return kFileAccess;
    return file->seek(file, origin, offset) != 0 ? kFileAccess : kOk;
}

uint32_t FileTell(HostFile *file) {
    if (file == nullptr || file->tell == nullptr) return 0xFFFFFFFFu;
    uint32_t position = 0;
    if (file->tell(file, &position) != 0) return 0xFFFFFFFFu;
    return position;
}

Status ReadAt(const FileReader &reader, uint32_t offset, uint16_t byteCount, void *buffer, uint16_t *bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    HostFile *file = reader.file;
    if (file == nullptr) return kFileAccess;
    if (FileSeek(file, reader.baseOffset + offset, 0) != kOk) return kFileAccess;
    uint16_t got = 0;
    // The read's own result is not consulted: the count decides. A short read
    // (at the end of the file) is success and leaves the rest of the buffer
    // as it was.
    (void)FileRead(file, buffer, byteCount, &got);
    if (bytesRead != nullptr) *bytesRead = got;
    return got != 0 ? kOk : kFileAccess;
}

uint16_t FieldTypeSize(uint16_t type) {
    switch (type) {
    case kTypeShort:
    case kType6:
        return 2;
    case kTypeLong:
    case kTypeIfd:
    case kType32768:
        return 4;
    case kTypeRational:
        return 8;
    default:
        return 1;
    }
}

void SwapShorts(const void *source, void *destination, uint32_t byteCount) {
    const uint8_t *src = static_cast<const uint8_t *>(source);
    uint8_t *dst = static_cast<uint8_t *>(destination);
    const uint32_t words = byteCount / 2;
    auto one = [&](uint32_t i) {
        const uint8_t a = src[2 * i];
        const uint8_t b = src[2 * i + 1];
        dst[2 * i] = b;
        dst[2 * i + 1] = a;
    };
    // A destination that starts inside the source is written from the last
    // word back, so no word is overwritten before it has been read.
    if (dst > src && dst < src + 2 * static_cast<size_t>(words)) {
        for (uint32_t i = words; i-- > 0;) one(i);
    } else {
        for (uint32_t i = 0; i < words; ++i) one(i);
    }
}

void SwapLongs(const void *source, void *destination, uint32_t byteCount) {
    const uint8_t *src = static_cast<const uint8_t *>(source);
    uint8_t *dst = static_cast<uint8_t *>(destination);
    const uint32_t words = byteCount / 4;
    auto one = [&](uint32_t i) {
        uint8_t w[4];
        std::memcpy(w, src + 4 * static_cast<size_t>(i), 4);
        dst[4 * static_cast<size_t>(i)] = w[3];
        dst[4 * static_cast<size_t>(i) + 1] = w[2];
        dst[4 * static_cast<size_t>(i) + 2] = w[1];
        dst[4 * static_cast<size_t>(i) + 3] = w[0];
    };
    if (dst > src && dst < src + byteCount) {
        for (uint32_t i = words; i-- > 0;) one(i);
    } else {
        for (uint32_t i = 0; i < words; ++i) one(i);
    }
}

Status ReadItems(const FileReader &reader, uint16_t byteOrder, uint32_t offset, uint16_t count, uint16_t type,
                 void *buffer) {
    if (count == 0) return kOk;
    const uint32_t bytes = static_cast<uint32_t>(FieldTypeSize(type)) * count;
    // One request to the host carries at most 65535 bytes; a larger product
    // would be cut to its low 16 bits and leave values unread, so it fails.
    if (bytes > kMaxRequest || buffer == nullptr) return kFileAccess;
    const Status status = ReadAt(reader, offset, static_cast<uint16_t>(bytes), buffer);
    if (status != kOk) return status;
    if (byteOrder == kOrderMM) {
        switch (type) {
        case kTypeShort:
        case kType6:
            SwapShorts(buffer, buffer, bytes);
            break;
        case kTypeLong:
        case kTypeRational:  // two LONGs, each swapped by itself
        case kTypeIfd:
            SwapLongs(buffer, buffer, bytes);
            break;
        default:
            break;
        }
    }
    return kOk;
}

Status ReadItemsChunked(const FileReader &reader, uint16_t byteOrder, uint32_t offset, uint32_t count,
                        uint16_t type, void *destination, void *bounce) {
    const uint16_t size = FieldTypeSize(type);
    const uint32_t perPiece = kBounceBytes / size;
    if (count == 0) return kOk;
    if (destination == nullptr || bounce == nullptr) return kFileAccess;
    uint8_t *dst = static_cast<uint8_t *>(destination);
    uint32_t remaining = count;
    while (remaining > 0) {
        const uint32_t n = remaining < perPiece ? remaining : perPiece;
        const Status status = ReadItems(reader, byteOrder, offset, static_cast<uint16_t>(n), type, bounce);
        if (status != kOk) return status;  // pieces already copied stay
        const uint32_t pieceBytes = n * size;
        std::memcpy(dst, bounce, pieceBytes);
        dst += pieceBytes;
        offset += pieceBytes;
        remaining -= n;
    }
    return kOk;
}

Status ReadTiffHeader(const FileReader &reader, TiffHeader *header) {
    if (header == nullptr) return kFileAccess;
    uint16_t word = 0;
    // The byte order word is read in "II" order, i.e. as the two bytes stand:
    // "II" and "MM" read the same either way.
    Status status = ReadItems(reader, kOrderII, 0, 1, kTypeShort, &word);
    if (status != kOk) return status;
    header->byteOrder = word;
    status = ReadItems(reader, header->byteOrder, 2, 1, kTypeShort, &word);
    if (status != kOk) return status;
    header->version = word;
    uint32_t first = 0;
    status = ReadItems(reader, header->byteOrder, 4, 1, kTypeLong, &first);
    if (status != kOk) return status;
    header->firstIfd = first;
    return kOk;
}

Status ReadDirEntry(const FileReader &reader, uint16_t byteOrder, uint32_t offset, DirEntry *entry) {
    if (entry == nullptr) return kFileAccess;
    uint16_t shorts[2] = {};
    Status status = ReadItems(reader, byteOrder, offset, 2, kTypeShort, shorts);
    if (status != kOk) return status;
    entry->tag = shorts[0];
    entry->type = shorts[1];
    uint32_t longs[2] = {};
    status = ReadItems(reader, byteOrder, offset + 4, 2, kTypeLong, longs);
    if (status != kOk) return status;
    entry->count = longs[0];
    std::memcpy(entry->valueField, &longs[1], 4);
    // The value field was swapped as one LONG: right for an offset and for a
    // single LONG, but values of 1 or 2 bytes held in the field must be put
    // back in order. The product is taken wide, so a huge count cannot wrap
    // to a small one and make an offset look like values.
    const uint16_t size = FieldTypeSize(entry->type);
    if (byteOrder == kOrderMM && static_cast<uint64_t>(entry->count) * size <= 4) {
        if (size == 2) {
            uint8_t v[4];
            std::memcpy(v, entry->valueField, 4);
            const uint8_t swapped[4] = {v[2], v[3], v[0], v[1]};
            std::memcpy(entry->valueField, swapped, 4);
        } else if (size == 1) {
            SwapLongs(entry->valueField, entry->valueField, 4);
        }
    }
    return kOk;
}

}  // namespace pxtiff
