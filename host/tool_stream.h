// What `pxtiff info` and `pxtiff convert` share: a file opened both for the
// filter (through its exported routines, as a host opens it) and for the
// tool's own bounded reads of the header and directories, the walk from one
// image to the next, and messages kept in order until they are printed.
#ifndef PXTIFF_HOST_TOOL_STREAM_H
#define PXTIFF_HOST_TOOL_STREAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/png_image.h"
#include "host/recording_host.h"
#include "host/tiff_tags.h"

struct StreamBlock;

namespace pxtool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A file with more images than this is cut short (the stack of pending
// directories can make a file look endless without a plain loop).
constexpr uint32_t kMaxImages = 100000;

// Standard output and error lines of one file, in the order they arose, so
// that files converted at the same time are reported one after another.
class Report {
public:
    void Out(const std::string &line) { lines_.push_back({false, line}); }
    // A message on standard error: "pxtiff: " and the text.
    void Err(const std::string &line) { lines_.push_back({true, "pxtiff: " + line}); }
    void Print() const;
    bool empty() const { return lines_.empty(); }

private:
    struct Line {
        bool error;
        std::string text;
    };
    std::vector<Line> lines_;
};

// What the section start told the host.
struct SectionSeen {
    bool aborted = false;
    bool headerSeen = false;
    pxhost::PngSource source;
};

class ToolStream {
public:
    // Opens `path`; false with the cause in *problem (a sentence to follow
    // "PATH: ") when the filter cannot be given the file, or the tool sees
    // why it would read nothing sound from it.
    bool Open(const std::string &path, bool wrapped, std::string *problem);

    pxhost::RecordingHost &host() { return *host_; }
    StreamBlock *block() { return host_->block(); }
    const HeaderProbe &header() const { return header_; }

    // The directory the next section starts from.
    uint32_t SectionIfd();
    // Moves to the next image without reading the rows of this one: the top
    // of the pending stack becomes the section. False when nothing is pending.
    bool SkipToNextImage();
    SectionSeen StartSection();
    // The status that made the filter refuse the section just started.
    int16_t RefusalStatus(uint32_t ifd);
    // The tool's own read of the directory at `ifd`; false with the cause
    // when it lies past the end of the file or is cut short by it.
    bool ReadDirectoryAt(uint32_t ifd, Values values, Directory *out, std::string *problem);
    // A next-directory offset of `dir` that leads out of the file: the
    // filter ends the chain there without a word, so the tool names it.
    // Empty when there is no next directory or it starts inside the file.
    std::string LostNext(const Directory &dir);

private:
    TiffBytes bytes_;
    HeaderProbe header_;
    std::unique_ptr<pxhost::DiskFile> file_;
    std::unique_ptr<pxhost::RecordingHost> host_;
};

// "status N: message", from the filter's one list of statuses.
std::string StatusText(int32_t status);

// The line for a file type the filter reported ("TIFF").
std::string OpenInfoText(const StreamOpenInfo &info);

}  // namespace pxtool

#endif
