// PxStreamOpen: tells the host what the filter reads, recognises a TIFF file
// or a wrapper file with TIFF data further in, reads the header and points
// the stream at the first directory.
#include <cstring>

#include "interface/host_services.h"
#include "interface/stream_block.h"
#include "pxtiff.h"
#include "tiff/file_access.h"
#include "tiff/status.h"

namespace {

// A wrapper file keeps the start of its TIFF data as a little-endian u32 here.
constexpr uint32_t kWrapperOffsetAt = 20;

void FillOpenInfo(StreamOpenInfo *info) {
    // Exactly 9 bytes: 4, 1, "TIFF" and its zero byte.
    uint8_t *b = reinterpret_cast<uint8_t *>(info);
    pxtiff::StoreU16(b, 4);
    pxtiff::StoreU16(b + 2, 1);
    std::memcpy(b + 4, "TIFF", 5);
}

pxtiff::Status ReadHeaderInto(StreamBlock *sb) {
    pxtiff::TiffHeader header{sb->byteOrder, sb->version, sb->firstIfd};
    const pxtiff::Status status = pxtiff::ReadTiffHeader(sb->Reader(), &header);
    sb->byteOrder = header.byteOrder;
    sb->version = header.version;
    sb->firstIfd = header.firstIfd;
    return status;
}

}  // namespace

extern "C" PX_EXPORT int16_t PX_CALL PxStreamOpen(FileWrapper *fw, uint16_t fileType, void * /*unused*/,
                                                  StreamOpenInfo *info, StreamBlock *sb) {
    if (info != nullptr) FillOpenInfo(info);
    if (sb == nullptr) return pxtiff::kFileAccess;
    sb->file = fw;

    sb->baseOffset = 0;
    if (ReadHeaderInto(sb) != pxtiff::kOk) return pxtiff::kFileAccess;

    if (sb->byteOrder != pxtiff::kOrderII && sb->byteOrder != pxtiff::kOrderMM) {
        if (fileType != PX_FILE_TYPE_WRAPPED) return pxtiff::kFileAccess;
        HostFile *file = sb->Reader().file;
        // The seek's and the read's own results are not consulted: only a
        // whole 4-byte offset opens the wrapped data.
        (void)pxtiff::FileSeek(file, kWrapperOffsetAt, 0);
        uint8_t bytes[4] = {};
        uint16_t got = 0;
        (void)pxtiff::FileRead(file, bytes, sizeof bytes, &got);
        if (got != sizeof bytes) return pxtiff::kFileAccess;
        sb->baseOffset = pxtiff::LoadU32(bytes);
        // The byte order found at the wrapped header is not checked again.
        if (ReadHeaderInto(sb) != pxtiff::kOk) return pxtiff::kFileAccess;
    }

    sb->loadedIfd = 0;
    sb->save.sectionIfd = sb->firstIfd;
    sb->nextIfd = 0;
    sb->save.pendingCount = 0;
    sb->save.rowsDone = 0;
    return pxtiff::kOk;
}
