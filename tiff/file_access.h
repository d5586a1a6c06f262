// File access and byte order: the filter's only road to the host's file.
// tiff/ and decode/ reach the file through a FileReader, the host's file
// object and where the TIFF data starts in it; every TIFF offset is relative
// to that start. Typed reads bring values from the file's byte order ("II" or
// "MM") into the machine's.
#ifndef PXTIFF_TIFF_FILE_ACCESS_H
#define PXTIFF_TIFF_FILE_ACCESS_H

#include <cstdint>

#include "pxtiff.h"
#include "tiff/status.h"

namespace pxtiff {

enum FieldType : uint16_t {
    kTypeByte = 1,
    kTypeAscii = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
    kType6 = 6,
    kTypeUndefined = 7,  // bytes with no meaning to the file's byte order
    kTypeIfd = 13,  // read, swapped and converted exactly like LONG
    kType32768 = 32768,
};

constexpr uint16_t kOrderII = 0x4949;
constexpr uint16_t kOrderMM = 0x4D4D;

struct TiffHeader {
    uint16_t byteOrder;
    uint16_t version;
    uint32_t firstIfd;
};

// A 12-byte directory entry; after ReadDirEntry, valueField holds either the
// offset of the values (as a 32-bit number) or the values themselves in the
// machine's order, starting at its first byte.
struct DirEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t valueField[4];
};
static_assert(sizeof(DirEntry) == 12);

// The host's file as the filter reads it. The stream driver makes one from
// the file wrapper of the current stream call (StreamBlock::Reader); nothing
// below the driver sees the wrapper or the StreamBlock. A reader without a
// file fails every access with -1.
struct FileReader {
    HostFile *file = nullptr;
    uint32_t baseOffset = 0;  // where the TIFF data starts in the host file
};

// The host's three routines with the filter's statuses (0 or -1).
Status FileRead(HostFile *file, void *buffer, uint16_t count, uint16_t *countRead);
Status FileSeek(HostFile *file, uint32_t offset, uint16_t origin);
uint32_t FileTell(HostFile *file);  // 0xFFFFFFFF on failure

// byteCount bytes at the TIFF offset (a seek, then one read); 0 when the read
// delivered any byte, -1 otherwise. bytesRead (when given) gets how many it
// delivered (0 when the seek failed).
Status ReadAt(const FileReader &reader, uint32_t offset, uint16_t byteCount, void *buffer,
              uint16_t *bytesRead = nullptr);
uint16_t FieldTypeSize(uint16_t type);
// Byte counts are 32-bit here so that strips of 65536 bytes and more swap whole.
void SwapShorts(const void *source, void *destination, uint32_t byteCount);
void SwapLongs(const void *source, void *destination, uint32_t byteCount);
// count x FieldTypeSize(type) must not exceed 65535 (a larger request fails with -1).
Status ReadItems(const FileReader &reader, uint16_t byteOrder, uint32_t offset, uint16_t count, uint16_t type,
                 void *buffer);
Status ReadItemsChunked(const FileReader &reader, uint16_t byteOrder, uint32_t offset, uint32_t count,
                        uint16_t type, void *destination, void *bounce);
Status ReadTiffHeader(const FileReader &reader, TiffHeader *header);
Status ReadDirEntry(const FileReader &reader, uint16_t byteOrder, uint32_t offset, DirEntry *entry);

// Little-endian loads and stores for foreign bytes (no unaligned casts).
inline uint16_t LoadU16(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t LoadU32(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}
inline void StoreU16(void *p, uint16_t v) {
    uint8_t *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(void *p, uint32_t v) {
    uint8_t *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace pxtiff

#endif
