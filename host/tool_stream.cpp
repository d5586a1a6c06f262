/*
 * Drives the filter on one file for the tool's commands, and reads the same file beside it for
 * what the filter does not tell. Open must succeed first, since it creates the host that the
 * section calls use. From then on the position lies in the filter's saved state: SectionIfd reads
 * it, StartSection acts on it, and SkipToNextImage edits a copy and hands it back. Directory reads
 * go through the tool's own handle and leave that position alone.
 */
#include "host/tool_stream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "interface/stream_block.h"
#include "tiff/image_desc.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"

namespace pxtool {

namespace {

// Reads four bytes, lowest first: 10 02 00 00 in hex gives 0x210, or 528. The caller must see that
// at + 3 lies inside the area. The bytes are widened before the shift so that a high top byte does
// not run into the sign of an int.
uint32_t Le32(const std::vector<uint8_t> &area, uint32_t at) {
    return static_cast<uint32_t>(area[at]) | (static_cast<uint32_t>(area[at + 1]) << 8) |
           (static_cast<uint32_t>(area[at + 2]) << 16) | (static_cast<uint32_t>(area[at + 3]) << 24);
}

// The filter the tool drives. On Windows that is pxtiff.dll from the tool's
// own folder, loaded as a host loads it (the tool's own copy of the filter's
// code only serves to read what a host is never told); elsewhere the
// filter's code linked into the tool. Null, with the cause, when the DLL
// cannot be loaded.
const pxhost::FilterApi *ToolFilter(std::string *problem) {
#if defined(_WIN32)
    // Both are static, so the library is loaded once for all streams. A failed load is not tried
    // again, and the kept text lets later calls report the same cause.
    static std::string error;
    static const std::unique_ptr<pxhost::LoadedLibrary> library =
        pxhost::LoadedLibrary::Open(pxhost::ModuleFolder() + "pxtiff.dll", &error);
    if (library == nullptr) {
        *problem = error;
        return nullptr;
    }
    return &library->api();
#else
    (void)problem;
    static const pxhost::FilterApi linked = pxhost::LinkedFilterApi();
    return &linked;
#endif
}

}  // namespace

// Keeps the order of the lines within each of the two streams and flushes both, so the next report
// starts after this one has been written out.
void Report::Print() const {
    for (const Line &l : lines_) {
        std::FILE *to = l.error ? stderr : stdout;
        std::fputs(l.text.c_str(), to);
        std::fputc('\n', to);
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

std::string StatusText(int32_t status) {
    return "status " + std::to_string(status) + ": " + pxtiff::StatusMessage(status);
}

std::string OpenInfoText(const StreamOpenInfo &info) {
    // The type field need not end in a NUL, so the buffer is one byte longer and zeroed, which
    // supplies the terminator.
    char text[sizeof info.type + 1] = {};
    std::memcpy(text, info.type, sizeof info.type);
    return text;
}

// Goes from the cheap checks to the filter: directory, the tool's handle, the header, the filter's
// handle, then the filter itself. Each failing step leaves its cause in *problem.
bool ToolStream::Open(const std::string &path, bool wrapped, std::string *problem) {
    std::error_code ec;
    // With an error code this does not throw. If the path cannot be examined it gives false, and
    // the open below reports the cause.
    if (std::filesystem::is_directory(path, ec)) {
        *problem = "is a directory, not a file";
        return false;
    }
    // Cleared so that an old error is not reported as the cause of this one.
    errno = 0;
    std::string error;
    if (!bytes_.Open(path, &error)) {
        *problem = "cannot open the file";
        if (errno != 0) *problem += std::string(": ") + std::strerror(errno);
        return false;
    }
    header_ = ProbeHeader(bytes_, wrapped);
    if (!header_.ok) {
        *problem = header_.problem;
        return false;
    }
    // A second handle on the same path, for the filter's use. It is declared before host_ in the
    // class, so the host is destroyed first and does not outlive its file.
    file_ = pxhost::DiskFile::Open(path, &error);
    if (!file_) {
        *problem = "cannot open the file";
        if (errno != 0) *problem += std::string(": ") + std::strerror(errno);
        return false;
    }
    const pxhost::FilterApi *filter = ToolFilter(problem);
    if (filter == nullptr) return false;
    host_ = std::make_unique<pxhost::RecordingHost>(*filter);
    const int16_t status = host_->Open(file_->host(), wrapped ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF);
    if (status != 0) {
        *problem = host_->error.empty() ? "the filter does not open it (PxStreamOpen gave " + StatusText(status) + ")"
                                        : host_->error;
        return false;
    }
    return true;
}

uint32_t ToolStream::SectionIfd() { return Le32(host_->GetData(), pxhost::save_area::kSectionIfd); }

bool ToolStream::SkipToNextImage() {
    pxhost::RecordingHost &host = *host_;
    // Has the filter bring its saved state up to date before the copy is taken.
    host.Tell();
    std::vector<uint8_t> area = host.GetData();
    uint16_t pending = static_cast<uint16_t>(area[pxhost::save_area::kPendingCount] |
                                             (area[pxhost::save_area::kPendingCount + 1] << 8));
    // Bounds a count read from the area, so the highest entry used is number 18, at 72 bytes past
    // the start of the list.
    if (pending > 19) pending = 19;
    if (pending == 0) return false;
    // With 3 pending, entry 2 at offset 8 becomes the section and a count of 2 is written back.
    --pending;
    const uint32_t next = Le32(area, pxhost::save_area::kPendingIfds + 4u * pending);
    for (int i = 0; i < 4; ++i) area[pxhost::save_area::kSectionIfd + i] = static_cast<uint8_t>(next >> (8 * i));
    area[pxhost::save_area::kPendingCount] = static_cast<uint8_t>(pending);
    area[pxhost::save_area::kPendingCount + 1] = static_cast<uint8_t>(pending >> 8);
    // The area is a copy, so the move takes effect only here.
    host.SetData(area);
    return true;
}

SectionSeen ToolStream::StartSection() {
    pxhost::RecordingHost &host = *host_;
    // Cleared before and after, so the result holds this section's events alone and later reads do
    // not see them.
    host.events.clear();
    host.Section();
    SectionSeen seen;
    for (const pxhost::Event &e : host.events) {
        switch (e.kind) {
        case pxhost::Event::kAbort: seen.aborted = true; break;
        case pxhost::Event::kBitmapHeader:
            seen.headerSeen = true;
            seen.source.header = e.header;
            break;
        case pxhost::Event::kPaletteOpen:
            seen.source.hasPalette = true;
            // A palette opened again replaces the earlier one and is not added to it.
            seen.source.palette.clear();
            break;
        case pxhost::Event::kPaletteColor:
            seen.source.palette.push_back(
                {static_cast<uint8_t>(e.red), static_cast<uint8_t>(e.green), static_cast<uint8_t>(e.blue)});
            break;
        default: break;
        }
    }
    host.events.clear();
    return seen;
}

// What the section start recorded, else the status of loading the directory
// again into a scratch description.
int16_t ToolStream::RefusalStatus(uint32_t ifd) {
    StreamBlock *sb = block();
    if (sb->desc.sectionStatus != 0) return sb->desc.sectionStatus;
    pxtiff::ImageDesc scratch;
    pxtiff::ResetImageDesc(&scratch);
    uint32_t next = 0;
    // Loads into the scratch description, so the filter's own stays as it was. The scratch is
    // released whether or not the load succeeds.
    const int16_t status = pxtiff::LoadDirectory(sb->Reader(), ifd, sb->byteOrder, &scratch, &next);
    pxtiff::ReleaseImageDesc(&scratch);
    return status;
}

bool ToolStream::ReadDirectoryAt(uint32_t ifd, Values values, Directory *out, std::string *problem) {
    // TIFF uses 0 for "no directory"; the header itself lies there.
    if (ifd == 0) {
        *problem = "the header names no directory (the first directory offset is 0)";
        return false;
    }
    return ReadDirectory(bytes_, header_, ifd, values, out, problem);
}

std::string ToolStream::LostNext(const Directory &dir) {
    if (dir.next == 0) return {};
    uint8_t count[2];
    // Tries only the two bytes of the entry count, whose value does not matter. The sum is made in
    // 64 bits because base plus a large offset could wrap around in 32.
    if (bytes_.Read(static_cast<uint64_t>(header_.base) + dir.next, 2, count)) return {};
    Directory next;
    std::string problem;
    // Called for the sentence it leaves in `problem`; the directory and the result are dropped.
    ReadDirectory(bytes_, header_, dir.next, Values::kSummary, &next, &problem);
    return problem;
}

}  // namespace pxtool
