// HostFile objects of the reference host. The filter sees only the HostFile
// record at the front of `record_`; the routines find their object through
// the owner pointer behind it.
#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64  // 64-bit seeks on 32-bit builds too
#endif

#include "host/host_file.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pxhost {

namespace {

// Whether a fault planned for call `at` hits call `n`.
bool Hits(uint32_t at, uint32_t n, bool repeat) { return at != 0 && (n == at || (repeat && n > at)); }

constexpr uint64_t kMaxPosition = 0xFFFFFFFFu;  // what a 32-bit tell can report

}  // namespace

// The record carries a raw pointer back to this object, so its address must stay the same while a
// host record is in use; the deleted copy operations in the header help keep that true.
HostFileObject::HostFileObject() {
    record_.host.entry0 = &HostFileObject::Unused;
    record_.host.read = &HostFileObject::Read;
    record_.host.entry2 = &HostFileObject::Unused;
    record_.host.seek = &HostFileObject::Seek;
    record_.host.tell = &HostFileObject::Tell;
    record_.owner = this;
}

// The cast works because `host` is the first member of Record, so both share one address. A
// HostFile that does not sit inside a Record would yield a garbage owner.
HostFileObject *HostFileObject::Owner(HostFile *self) { return reinterpret_cast<Record *>(self)->owner; }

void PX_CALL HostFileObject::Unused() {}

// Each call is counted before any fault is looked up, so failed calls use up a number too. With
// failReadAt 3, calls 1 and 2 go through and call 3 fails; with `repeat`, so do 4, 5 and later
// ones. When several faults hit the same call, failure wins over the empty read, and that over the
// short one.
int32_t PX_CALL HostFileObject::Read(HostFile *self, void *buffer, uint32_t count, uint32_t *countRead) {
    HostFileObject *o = Owner(self);
    uint32_t local = 0;
    // The DoRead overrides write the count without a null check, so a caller that passes null gets
    // a local cell instead.
    uint32_t *cell = countRead != nullptr ? countRead : &local;
    const uint32_t n = ++o->readCalls;
    const FaultPlan &f = o->faults;
    if (Hits(f.failReadAt, n, f.repeat)) {
        *cell = 0;
        return 1;
    }
    if (Hits(f.emptyReadAt, n, f.repeat)) {
        *cell = 0;
        return 0;
    }
    // A short read still goes to DoRead, so the position advances only by what was delivered and
    // the next read continues there.
    if (Hits(f.shortReadAt, n, f.repeat)) count = std::min(count, f.shortReadBytes);
    *cell = 0;
    return o->DoRead(buffer, count, cell);
}

int32_t PX_CALL HostFileObject::Seek(HostFile *self, uint32_t origin, uint32_t offset) {
    HostFileObject *o = Owner(self);
    const uint32_t n = ++o->seekCalls;
    // Returning ahead of DoSeek is what leaves the position where it was.
    if (Hits(o->faults.failSeekAt, n, o->faults.repeat)) return 1;
    return o->DoSeek(origin, offset);
}

int32_t PX_CALL HostFileObject::Tell(HostFile *self, uint32_t *position) {
    HostFileObject *o = Owner(self);
    const uint32_t n = ++o->tellCalls;
    if (Hits(o->faults.failTellAt, n, o->faults.repeat)) return 1;
    uint32_t local = 0;
    return o->DoTell(position != nullptr ? position : &local);
}

// ---- MemoryFile ----

MemoryFile::MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

int32_t MemoryFile::DoRead(void *buffer, uint32_t count, uint32_t *countRead) {
    uint32_t n = 0;
    // This test also keeps the unsigned subtraction below from wrapping when a seek went past the
    // end. With 10 bytes, position 8 and count 5, n is 2; at the end it is 0, still a success.
    if (pos_ < bytes_.size()) {
        n = static_cast<uint32_t>(std::min<uint64_t>(count, bytes_.size() - pos_));
        if (n > 0) {
            if (buffer == nullptr) return 1;
            std::memcpy(buffer, bytes_.data() + pos_, n);
        }
        pos_ += n;
    }
    *countRead = n;
    return 0;
}

int32_t MemoryFile::DoSeek(uint32_t origin, uint32_t offset) {
    // Offsets from the end or the current position are signed; a position
    // beyond the end is allowed (reads there deliver nothing).
    int64_t base = 0;
    switch (origin) {
    case 0: pos_ = offset; return 0;
    case 1: base = static_cast<int64_t>(pos_); break;
    case 2: base = static_cast<int64_t>(bytes_.size()); break;
    default: return 1;
    }
    // The cast makes 0xFFFFFFFC mean -4, so origin 2 on 100 bytes gives 96. A target before the
    // start fails with the position unchanged.
    const int64_t target = base + static_cast<int32_t>(offset);
    if (target < 0) return 1;
    pos_ = static_cast<uint64_t>(target);
    return 0;
}

int32_t MemoryFile::DoTell(uint32_t *position) {
    // Relative seeks and reads can carry the position past 32 bits; failing avoids reporting a
    // truncated value.
    if (pos_ > kMaxPosition) return 1;
    *position = static_cast<uint32_t>(pos_);
    return 0;
}

// ---- DiskFile ----

std::unique_ptr<DiskFile> DiskFile::Open(const std::string &path, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The new object takes over the FILE and closes it in its destructor.
    return std::unique_ptr<DiskFile>(new DiskFile(f));
}

DiskFile::~DiskFile() {
    if (f_ != nullptr) std::fclose(f_);
}

int32_t DiskFile::DoRead(void *buffer, uint32_t count, uint32_t *countRead) {
    if (count > 0 && buffer == nullptr) return 1;
    const size_t n = count > 0 ? std::fread(buffer, 1, count, f_) : 0;
    *countRead = static_cast<uint32_t>(n);
    // A short count alone is not a failure, since end of file gives one too; only the stream's
    // error flag tells them apart.
    if (std::ferror(f_)) {
        std::clearerr(f_);  // let a later call try again
        return 1;
    }
    return 0;
}

int32_t DiskFile::DoSeek(uint32_t origin, uint32_t offset) {
    int whence = SEEK_SET;
    // Origin 0 keeps the offset unsigned, so positions from 2 GiB up stay positive in a 64-bit
    // off_t; the other origins reread it as signed.
    off_t where = static_cast<off_t>(offset);
    switch (origin) {
    case 0: break;
    case 1: whence = SEEK_CUR; where = static_cast<int32_t>(offset); break;
    case 2: whence = SEEK_END; where = static_cast<int32_t>(offset); break;
    default: return 1;
    }
    return fseeko(f_, where, whence) == 0 ? 0 : 1;
}

int32_t DiskFile::DoTell(uint32_t *position) {
    const off_t p = ftello(f_);
    if (p < 0 || static_cast<uint64_t>(p) > kMaxPosition) return 1;
    *position = static_cast<uint32_t>(p);
    return 0;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error != nullptr) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Bytes gather in a local vector, so `out` is left untouched when a read fails midway.
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end and on an error, so the flag decides, and it must be read
    // before fclose ends the stream's life.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        if (error != nullptr) *error = "cannot read " + path;
        return false;
    }
    if (out != nullptr) *out = std::move(bytes);
    return true;
}

}  // namespace pxhost
