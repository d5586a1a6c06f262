// Row delivery and position restore: the row loop of a section, with a break
// after every row, and the two routines that let the host remember a position
// and come back to it.
#include <algorithm>
#include <cstring>

#include "decode/strip_buffers.h"
#include "interface/host_services.h"
#include "interface/pending_stack.h"
#include "interface/stream_block.h"
#include "pxtiff.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

// The section was started (or reloaded) without a failure and its buffers
// are there; a closed stream, or one that never had a section, has none.
bool SectionReady(const ImageDesc &d) {
    if (d.sectionStatus != 0 || d.rowBuf == nullptr) return false;
    if (d.Compression() == 1) return true;
    if (d.rowsDirect) return d.decoderState != nullptr;
    return d.stripBuf != nullptr && d.rawStrip != nullptr;
}

// Bytes of the fax reference row moved between stripBuf and refRowSave.
uint32_t ReferenceBytes(const ImageDesc &d) {
    return std::min<uint32_t>({d.rowBytes, kRefRowSaveBytes, d.stripBufBytes});
}

}  // namespace
}  // namespace pxtiff

using namespace pxtiff;

int16_t PX_CALL PxStreamRead(FileWrapper *fw, StreamBlock *sb) {
    sb->file = fw;
    ImageDesc &d = sb->desc;
    if (!SectionReady(d)) {
        // Nothing to deliver from: the status of the failed section start,
        // or 1001 when the buffers are gone (closed, or no section yet).
        OutAbort(sb, 1);
        return d.sectionStatus != kOk ? d.sectionStatus : kNoMemory;
    }
    uint8_t *row = static_cast<uint8_t *>(GlobalLock(d.rowBuf));
    if (row == nullptr) {
        OutAbort(sb, 1);
        return static_cast<int16_t>(kNoMemory);
    }
    const uint16_t length = d.ImageLength();
    SaveArea &save = sb->save;
    // Rows may be handed to the host where they lie (an uncompressed read
    // chunk); what the lease holds stays valid until this call returns.
    RowLease lease;
    while (save.rowsDone < length) {
        const uint8_t *shown = row;
        if (save.blankRest != 0) {
            std::memset(row, 0, d.deliveredRowBytes);
        } else {
            const Status status = FetchRowShown(sb, &d, static_cast<uint16_t>(save.rowsDone), d.deliveredRowBytes,
                                                row, lease, &shown);
            if (status != kOk) {
                // The row is not counted: the next call tries it again.
                OutAbort(sb, 1);
                ReleaseRows(lease);
                GlobalUnlock(d.rowBuf);
                return static_cast<int16_t>(status);
            }
        }
        // The save area is current whenever the host sees a row or a break.
        ++save.rowsDone;
        OutRow(sb, shown);
        if (save.rowsDone < length) {
            if ((OutBreak(sb, PX_BREAK_ROW) & 0xFFFF) != 0) break;
        } else {
            uint32_t next = 0;
            if (PopPending(&save, &next)) {
                save.sectionIfd = next;
                OutBreak(sb, PX_BREAK_NEXT_IMAGE);
            } else {
                OutBreak(sb, PX_BREAK_LAST_IMAGE);
            }
        }
    }
    ReleaseRows(lease);
    GlobalUnlock(d.rowBuf);
    return 0;
}

int16_t PX_CALL PxStreamTell(FileWrapper * /*fw*/, StreamBlock *sb) {
    ImageDesc &d = sb->desc;
    // Two-dimensional fax rows are coded against the row before them, which
    // is the start of stripBuf; the save area carries it.
    if (SectionReady(d) && d.TwoDimensional()) {
        const uint8_t *strip = static_cast<const uint8_t *>(GlobalLock(d.stripBuf));
        if (strip != nullptr) {
            std::memcpy(sb->save.refRowSave, strip, ReferenceBytes(d));
            GlobalUnlock(d.stripBuf);
        }
    }
    return 0;
}

int16_t PX_CALL PxStreamSeek(FileWrapper *fw, StreamBlock *sb) {
    sb->file = fw;
    ImageDesc &d = sb->desc;
    if (sb->loadedIfd != sb->save.sectionIfd) {
        // The host had its section outputs when the section was first shown:
        // the directory is loaded and prepared again without any.
        ReleaseImageDesc(&d);
        sb->loadedIfd = sb->save.sectionIfd;
        const Status status = LoadDirectory(sb->Reader(), sb->save.sectionIfd, sb->byteOrder, &d, &sb->nextIfd);
        d.sectionStatus = status;
        if (status != kOk) {
            OutAbort(sb, 1);  // once: a directory that failed to load gets no buffers
        } else {
            const Status prepared = PrepareStripBuffers(sb, &d);
            if (prepared != kOk) {
                d.sectionStatus = prepared;
                OutAbort(sb, 1);
            }
        }
    }
    if (SectionReady(d) && d.TwoDimensional()) {
        uint8_t *strip = static_cast<uint8_t *>(GlobalLock(d.stripBuf));
        if (strip != nullptr) {
            std::memcpy(strip, sb->save.refRowSave, ReferenceBytes(d));
            GlobalUnlock(d.stripBuf);
        }
    }
    // The next row fetched continues from the restored fax position and
    // reference row, even when its strip has to be read again.
    d.resumePending = 1;
    DecoderPositionRestored(&d);
    return 0;
}
