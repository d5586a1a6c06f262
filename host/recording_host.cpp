// The recording host: every output slot the filter calls is installed, and
// each call is kept as an Event in the order it came. ReadAll shows every
// image of a file the way a host does, using only the public header and the
// save-area offsets a host is given.
#include "host/recording_host.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace pxhost {

namespace {

// Builds the value byte by byte, so the result does not depend on the machine's own byte order or
// on the alignment of p. Each byte is widened first, because shifting a promoted int by 24 could
// reach its sign bit.
uint32_t LoadLe32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t LoadLe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The inverse of LoadLe32; ReadAll uses the two to take a field out of the save area and put a
// changed one back.
void StoreLe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void StoreLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The pending stack never holds more than this many offsets.
constexpr uint16_t kPendingMax = 19;

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a name. The return after
// it serves values outside the enum.
const char *EventName(Event::Kind kind) {
    switch (kind) {
    case Event::kSectionKind: return "OutSectionKind";
    case Event::kAbort: return "OutAbort";
    case Event::kBitmapHeader: return "OutBitmapHeader";
    case Event::kPaletteOpen: return "OutPaletteOpen";
    case Event::kPaletteColor: return "OutPaletteColor";
    case Event::kPaletteClose: return "OutPaletteClose";
    case Event::kRow: return "OutRow";
    case Event::kBreak: return "OutBreak";
    }
    return "unknown event";
}

// The routine table is copied, so the caller's own table need not outlive the host.
RecordingHost::RecordingHost(const FilterApi &api) : api_(api) {}

RecordingHost::~RecordingHost() { Close(); }

// Closes an earlier stream first, so one host can be opened again and again; events already
// recorded stay in the list. When PxStreamOpen itself reports a failure, its status is returned
// without an error text, and the blocks stay held until Close or the destructor releases them.
int16_t RecordingHost::Open(HostFile *file, uint16_t fileType) {
    Close();
    error.clear();
    // Just the routines Open cannot do without are demanded here. The others are tested where they
    // are called, so a partial table still opens.
    if (api_.allocProc == nullptr || api_.localUp == nullptr || api_.streamOpen == nullptr ||
        api_.setSoRtn == nullptr || api_.setUser == nullptr) {
        error = "the filter's routine table is incomplete";
        return -1;
    }
    sb_ = api_.allocProc();
    if (sb_ == nullptr) {
        error = "PxAllocProc returned no stream block";
        return -1;
    }
    // Cleared first so that a null pointer after the call shows that no wrapper was made.
    fw_ = nullptr;
    api_.localUp(file, &fw_, sb_);
    if (fw_ == nullptr) {
        error = "PxLocalUp made no file wrapper";
        // The stream block is given back by hand, because Close would first call PxStreamClose on
        // a stream that was never opened.
        if (api_.freeProc != nullptr) api_.freeProc(sb_);
        sb_ = nullptr;
        return -1;
    }
    file_ = file;
    // Until a header arrives the row length is unknown, and with 0 a row is recorded without
    // bytes.
    rowBytes_ = 0;
    // The casts drop the signatures, so the compiler cannot check them: each handler must have
    // exactly the parameters and calling convention its slot is called with.
    const std::pair<int16_t, PxRoutine> slots[] = {
        {PX_SLOT_BREAK, reinterpret_cast<PxRoutine>(&OnBreak)},
        {PX_SLOT_SECTION_KIND, reinterpret_cast<PxRoutine>(&OnSectionKind)},
        {PX_SLOT_ABORT, reinterpret_cast<PxRoutine>(&OnAbort)},
        {PX_SLOT_BITMAP_HEADER, reinterpret_cast<PxRoutine>(&OnBitmapHeader)},
        {PX_SLOT_PALETTE_OPEN, reinterpret_cast<PxRoutine>(&OnPaletteOpen)},
        {PX_SLOT_PALETTE_COLOR, reinterpret_cast<PxRoutine>(&OnPaletteColor)},
        {PX_SLOT_PALETTE_CLOSE, reinterpret_cast<PxRoutine>(&OnPaletteClose)},
        {PX_SLOT_ROW, reinterpret_cast<PxRoutine>(&OnRow)},
    };
    for (const auto &[slot, routine] : slots) api_.setSoRtn(slot, routine, sb_);
    // The slots and user values are in place before PxStreamOpen, so that a call made during
    // opening would already find its host. The filter holds this object's address from here on, so
    // the object must stay where it is while the stream is open.
    api_.setUser(reinterpret_cast<uintptr_t>(this), user2, sb_);
    openInfo = StreamOpenInfo{};
    return api_.streamOpen(fw_, fileType, nullptr, &openInfo, sb_);
}

int16_t RecordingHost::Section() {
    // With no open stream, or no such routine in the table, the result is -1; the same holds for
    // Read, Tell and Seek.
    if (sb_ == nullptr || api_.streamSection == nullptr) return -1;
    return api_.streamSection(fw_, sb_);
}

int16_t RecordingHost::Read() {
    if (sb_ == nullptr || api_.streamRead == nullptr) return -1;
    return api_.streamRead(fw_, sb_);
}

int16_t RecordingHost::Tell() {
    if (sb_ == nullptr || api_.streamTell == nullptr) return -1;
    return api_.streamTell(fw_, sb_);
}

int16_t RecordingHost::Seek() {
    if (sb_ == nullptr || api_.streamSeek == nullptr) return -1;
    return api_.streamSeek(fw_, sb_);
}

// Undoes Open in reverse order: stream, wrapper, block. Clearing sb_ makes a second call do
// nothing, which Open and the destructor rely on.
void RecordingHost::Close() {
    if (sb_ == nullptr) return;
    if (api_.streamClose != nullptr) api_.streamClose(fw_, sb_);
    if (fw_ != nullptr && api_.localDown != nullptr) {
        // PxLocalDown hands a file pointer back through this variable; it is dropped, and Close
        // does nothing further with the file.
        HostFile *back = nullptr;
        api_.localDown(fw_, &back);
    }
    if (api_.freeProc != nullptr) api_.freeProc(sb_);
    sb_ = nullptr;
    fw_ = nullptr;
    file_ = nullptr;
}

// The result has the full record size even with no open stream, when it is all zeros, so callers
// can index its fields without checking.
std::vector<uint8_t> RecordingHost::GetData() {
    std::vector<uint8_t> area(PX_SAVE_AREA_SIZE, 0);
    if (sb_ != nullptr && api_.getData != nullptr) api_.getData(area.data(), sb_);
    return area;
}

void RecordingHost::SetData(const std::vector<uint8_t> &area) {
    if (sb_ == nullptr || api_.setData == nullptr) return;
    // The filter always copies the whole record; never hand it a short buffer.
    std::vector<uint8_t> whole(area);
    // A short area is filled up with zeros and a long one is cut.
    whole.resize(PX_SAVE_AREA_SIZE, 0);
    // The directory to be restored is read from the record itself. One whose header has not been
    // seen leaves rowBytes_ as it was; its length is set when its own header comes.
    const auto known = rowBytesByIfd_.find(LoadLe32(whole.data() + save_area::kSectionIfd));
    if (known != rowBytesByIfd_.end()) rowBytes_ = known->second;
    api_.setData(whole.data(), sb_);
}

// Reverses the cast made in Open. The second user value is not needed to find the host.
RecordingHost *RecordingHost::From(uintptr_t u1, uintptr_t) { return reinterpret_cast<RecordingHost *>(u1); }

// The event is stored before the callback runs, so the callback sees it as the last entry. It
// receives a reference into the vector, which is good only until events grows.
void RecordingHost::Record(Event e) {
    events.push_back(std::move(e));
    if (onEvent) onEvent(events.back());
}

int32_t PX_CALL RecordingHost::OnBreak(int32_t code, int32_t, uintptr_t u1, uintptr_t u2) {
    RecordingHost *self = From(u1, u2);
    Event e{Event::kBreak};
    e.code = code;
    e.user1 = u1;
    e.user2 = u2;
    self->Record(std::move(e));
    // The filter acts on this result, so breakResult runs after the break has been recorded.
    return self->breakResult ? self->breakResult(code) : 0;
}

void PX_CALL RecordingHost::OnSectionKind(int32_t kind, uintptr_t u1, uintptr_t u2) {
    Event e{Event::kSectionKind};
    e.code = kind;
    e.user1 = u1;
    e.user2 = u2;
    From(u1, u2)->Record(std::move(e));
}

void PX_CALL RecordingHost::OnAbort(int32_t code, uintptr_t u1, uintptr_t u2) {
    Event e{Event::kAbort};
    e.code = code;
    e.user1 = u1;
    e.user2 = u2;
    From(u1, u2)->Record(std::move(e));
}

void PX_CALL RecordingHost::OnBitmapHeader(const BitmapHeader *h, uintptr_t u1, uintptr_t u2) {
    RecordingHost *self = From(u1, u2);
    Event e{Event::kBitmapHeader};
    if (h != nullptr) {
        // The header is copied because the pointer belongs to the caller. The row length follows
        // at once, since the rows come without a length of their own: 1700 pixels of 1 bit make
        // (1700 + 7) / 8 = 213 bytes.
        std::memcpy(&e.header, h, sizeof e.header);
        self->rowBytes_ = RowBytes(e.header);
        // The header does not say which directory it describes, so the save area is asked from
        // inside the call, and the length is filed under that directory for SetData.
        const std::vector<uint8_t> area = self->GetData();
        self->rowBytesByIfd_[LoadLe32(area.data() + save_area::kSectionIfd)] = self->rowBytes_;
    } else {
        self->rowBytes_ = 0;
    }
    e.user1 = u1;
    e.user2 = u2;
    self->Record(std::move(e));
}

void PX_CALL RecordingHost::OnPaletteOpen(uintptr_t u1, uintptr_t u2) {
    Event e{Event::kPaletteOpen};
    e.user1 = u1;
    e.user2 = u2;
    From(u1, u2)->Record(std::move(e));
}

// The components are kept at the full width they arrive in; ReadAll narrows them to bytes.
void PX_CALL RecordingHost::OnPaletteColor(uint32_t r, uint32_t g, uint32_t b, uintptr_t u1, uintptr_t u2) {
    Event e{Event::kPaletteColor};
    e.red = r;
    e.green = g;
    e.blue = b;
    e.user1 = u1;
    e.user2 = u2;
    From(u1, u2)->Record(std::move(e));
}

void PX_CALL RecordingHost::OnPaletteClose(uintptr_t u1, uintptr_t u2) {
    Event e{Event::kPaletteClose};
    e.user1 = u1;
    e.user2 = u2;
    From(u1, u2)->Record(std::move(e));
}

void PX_CALL RecordingHost::OnRow(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
    RecordingHost *self = From(u1, u2);
    Event e{Event::kRow};
    // Copies as many bytes as the latest header promised, so rowBytes_ must match what the filter
    // delivers. A null row is still recorded, but empty, and ReadAll counts it as a row.
    if (row != nullptr) e.row.assign(row, row + self->rowBytes_);
    e.user1 = u1;
    e.user2 = u2;
    self->Record(std::move(e));
}

// Each pass shows one image: start the section, read rows until a break, then either go on to the
// next section or take one from the pending stack. Failed images are returned too, with the rows
// they managed to deliver.
std::vector<RecordingHost::Image> RecordingHost::ReadAll(uint32_t maxImages) {
    std::vector<Image> images;
    looped = false;
    loopedAt = 0;
    if (sb_ == nullptr) return images;
    std::set<uint32_t> shown;

    while (images.size() < maxImages) {
        std::vector<uint8_t> area = GetData();
        const uint32_t ifd = LoadLe32(&area[save_area::kSectionIfd]);
        // The offset is checked before the section starts, so a directory that comes round again
        // is not shown twice.
        if (!shown.insert(ifd).second) {
            looped = true;
            loopedAt = ifd;
            break;
        }
        Image image;
        image.ifd = ifd;

        // The section start: header, palette, and whether it was refused.
        size_t from = events.size();
        // The return value is not used: a refusal is recognised by the OutAbort recorded during
        // the call. Events pile up over the whole run, so just those from index from onwards
        // belong to this call.
        Section();
        for (size_t i = from; i < events.size(); ++i) {
            const Event &e = events[i];
            switch (e.kind) {
            case Event::kAbort: image.aborted = true; break;
            case Event::kBitmapHeader:
                image.headerSeen = true;
                image.header = e.header;
                break;
            case Event::kPaletteOpen:
                image.paletteSeen = true;
                // Opening a palette again starts it afresh, so colours of two palettes do not mix.
                image.palette.clear();
                break;
            case Event::kPaletteColor:
                image.palette.push_back({static_cast<uint8_t>(e.red), static_cast<uint8_t>(e.green),
                                         static_cast<uint8_t>(e.blue)});
                break;
            default: break;
            }
        }

        // The rows: PxStreamRead until the break says the image ended. A call
        // that returns 0 and brings nothing new is allowed once more; a
        // filter that keeps doing so (or delivers more rows than the header
        // promised) does not hold the host forever.
        bool failed = image.aborted;
        if (!failed) {
            const uint64_t height = image.headerSeen ? image.header.height : 0;
            // An image of 100 rows gets at most 104 calls.
            const uint64_t maxCalls = height + 4;
            uint32_t idleCalls = 0;
            for (uint64_t call = 0; image.endBreak == 0; ++call) {
                // Two calls in a row that bring neither a row nor an end break stop the image
                // here. Such a stop leaves readStatus and endBreak both 0, which sets it apart
                // from a read error.
                if (call >= maxCalls || idleCalls >= 2) {
                    failed = true;
                    break;
                }
                from = events.size();
                const int16_t status = Read();
                bool progress = false;
                for (size_t i = from; i < events.size(); ++i) {
                    const Event &e = events[i];
                    if (e.kind == Event::kRow) {
                        image.rows.push_back(e.row);
                        progress = true;
                    } else if (e.kind == Event::kBreak && (e.code == PX_BREAK_LAST_IMAGE || e.code == PX_BREAK_NEXT_IMAGE)) {
                        image.endBreak = e.code;
                        progress = true;
                    }
                }
                // Tested after the events were gathered, so rows delivered by the failing call are
                // kept.
                if (status != 0) {
                    image.readStatus = status;
                    failed = true;
                    break;
                }
                // Without a header the height is 0, so the first row already ends the image as
                // failed.
                if (image.rows.size() > height) {
                    failed = true;
                    break;
                }
                idleCalls = progress ? 0 : idleCalls + 1;
            }
        }
        // Read before the image is moved into the list.
        const int32_t endBreak = image.endBreak;
        images.push_back(std::move(image));

        if (!failed) {
            if (endBreak == PX_BREAK_LAST_IMAGE) break;
            continue;  // 3: the next image is already sectionIfd
        }

        // Skip the image: take the top of the pending stack as the next section.
        Tell();
        area = GetData();
        // The limit keeps the index inside the array: 19 offsets of 4 bytes fill bytes 0 to 75,
        // and the count itself follows at 76.
        uint16_t pending = std::min<uint16_t>(LoadLe16(&area[save_area::kPendingCount]), kPendingMax);
        if (pending == 0) break;
        --pending;
        // With a count of 3 the count drops to 2 and the offset at byte 8 is taken, which is the
        // one pushed last.
        const uint32_t next = LoadLe32(&area[save_area::kPendingIfds + 4u * pending]);
        StoreLe32(&area[save_area::kSectionIfd], next);
        StoreLe16(&area[save_area::kPendingCount], pending);
        // The area is a copy, so the changes count only once they are written back. No Seek
        // follows, because the next pass starts the new section from its beginning.
        SetData(area);
    }
    return images;
}

}  // namespace pxhost
