// HostFile objects of the reference host: one over a file on disk, one over
// bytes in memory. Both can be made to misbehave for tests (a failing read,
// a read that delivers nothing or only part, a failing seek or tell at the
// n-th call), and they have no 16-bit limits of their own.
#ifndef PXTIFF_HOST_HOST_FILE_H
#define PXTIFF_HOST_HOST_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pxtiff.h"

namespace pxhost {

// Calls are counted from 1 since the object was made (or ResetCounters); 0
// means "never". A read that fails returns 1 with a count of 0.
struct FaultPlan {
    uint32_t failReadAt = 0;     // this read call returns failure, delivers nothing
    uint32_t emptyReadAt = 0;    // this read call returns 0 but delivers nothing
    uint32_t shortReadAt = 0;    // this read call delivers at most shortReadBytes
    uint32_t shortReadBytes = 1;
    uint32_t failSeekAt = 0;     // this seek call fails (the position stays)
    uint32_t failTellAt = 0;     // this tell call fails
    bool repeat = false;         // the faults above hit that call and every later one
};

class HostFileObject {
public:
    virtual ~HostFileObject() = default;
    HostFileObject(const HostFileObject &) = delete;
    HostFileObject &operator=(const HostFileObject &) = delete;

    // The record handed to the filter (PxLocalUp).
    HostFile *host() { return &record_.host; }

    FaultPlan faults;
    uint32_t readCalls = 0, seekCalls = 0, tellCalls = 0;
    void ResetCounters() { readCalls = seekCalls = tellCalls = 0; }

protected:
    HostFileObject();
    virtual int32_t DoRead(void *buffer, uint32_t count, uint32_t *countRead) = 0;
    virtual int32_t DoSeek(uint32_t origin, uint32_t offset) = 0;
    virtual int32_t DoTell(uint32_t *position) = 0;

private:
    struct Record {
        HostFile host;  // must stay first: the filter sees only this
        HostFileObject *owner;
    } record_;
    static int32_t PX_CALL Read(HostFile *self, void *buffer, uint32_t count, uint32_t *countRead);
    static int32_t PX_CALL Seek(HostFile *self, uint32_t origin, uint32_t offset);
    static int32_t PX_CALL Tell(HostFile *self, uint32_t *position);
    static void PX_CALL Unused();
    static HostFileObject *Owner(HostFile *self);
};

class MemoryFile : public HostFileObject {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes = {});
    std::vector<uint8_t> &bytes() { return bytes_; }
    uint64_t position() const { return pos_; }

protected:
    int32_t DoRead(void *buffer, uint32_t count, uint32_t *countRead) override;
    int32_t DoSeek(uint32_t origin, uint32_t offset) override;
    int32_t DoTell(uint32_t *position) override;

private:
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
};

class DiskFile : public HostFileObject {
public:
    // Null with a message in *error when the file cannot be opened.
    static std::unique_ptr<DiskFile> Open(const std::string &path, std::string *error);
    ~DiskFile() override;

protected:
    int32_t DoRead(void *buffer, uint32_t count, uint32_t *countRead) override;
    int32_t DoSeek(uint32_t origin, uint32_t offset) override;
    int32_t DoTell(uint32_t *position) override;

private:
    explicit DiskFile(std::FILE *f) : f_(f) {}
    std::FILE *f_;
};

// Reads a whole file; false with a message when it cannot.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out, std::string *error);

}  // namespace pxhost

#endif
