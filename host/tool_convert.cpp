// `pxtiff convert`: every image of each file (or the one --page names) as a
// PNG picture. Files are converted side by side on several threads; each has
// its own stream (its own stream block and host), so they share nothing but
// the filter's constant tables, and a picture's bytes do not depend on how
// many threads ran. Reports are printed file by file in the order the files
// were given, whatever order they finish in.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/tool.h"
#include "host/tool_stream.h"
#include "interface/rows_unread.h"
#include "interface/stream_block.h"
#include "tiff/status.h"

namespace pxtool {

namespace {

namespace fs = std::filesystem;

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

bool StdoutIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

void StdoutBinary() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// One progress line on standard error for the whole batch, only on a
// terminal: files and pages done and pages per second. Reports are printed
// through it, so that they never land in the middle of the line.
class BatchProgress {
public:
    BatchProgress(size_t files, bool show) : files_(files), show_(show) {
        start_ = std::chrono::steady_clock::now();
        if (show_) drawer_ = std::thread([this] { Run(); });
    }
    ~BatchProgress() { Stop(); }

    void PageDone() { pages_.fetch_add(1, std::memory_order_relaxed); }
    void FileDone() { filesDone_.fetch_add(1, std::memory_order_relaxed); }

    void Print(const Report &report) {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        report.Print();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        wake_.notify_all();
        if (drawer_.joinable()) drawer_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (stopped_) break;
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            if (seconds < 0.5) continue;  // a quick batch shows no line at all
            const uint32_t pages = pages_.load(std::memory_order_relaxed);
            std::fprintf(stderr, "\rpxtiff: %u of %zu file%s, %u page%s, %.1f pages/s\033[K",
                         filesDone_.load(std::memory_order_relaxed), files_, files_ == 1 ? "" : "s", pages,
                         pages == 1 ? "" : "s", pages / seconds);
            std::fflush(stderr);
            drawn_ = true;
        }
    }

    void Clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

    size_t files_;
    bool show_;
    std::atomic<uint32_t> pages_{0}, filesDone_{0};
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool drawn_ = false;
    std::thread drawer_;
};

// Where one file's pictures go.
struct Job {
    std::string path;
    std::string stem;        // pictures are stem.png, stem-2.png ...
    bool exactName = false;  // --page with -o NAME: the one picture is NAME.png
    std::string refusal;     // set when the file is not converted at all
};

std::string BaseName(const std::string &path) {
    std::string name = fs::path(path).filename().string();
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) name = "image";
    return name;
}

struct FileResult {
    Report report;
    bool failed = false;
};

// Shows the rows of the section just started into `writer`. False with the
// cause in *error, and *rows the rows written, when they fail.
bool WriteRows(ToolStream &stream, const BitmapHeader &h, pxhost::PngWriter &writer, int32_t *endBreak,
               uint32_t *rows, int16_t *status, std::string *error) {
    pxhost::RecordingHost &host = stream.host();
    const size_t rowBytes = pxhost::RecordingHost::RowBytes(h);
    *rows = 0;
    *endBreak = 0;
    // One row per call, plus slack for a call that brings only the end.
    const uint64_t maxCalls = static_cast<uint64_t>(h.height) + 4;
    uint32_t idle = 0;
    for (uint64_t call = 0; *endBreak == 0; ++call) {
        if (call >= maxCalls || idle >= 2) {
            *error = "the filter stopped delivering rows";
            return false;
        }
        host.events.clear();
        const int16_t readStatus = host.Read();
        bool progressMade = false;
        for (const pxhost::Event &e : host.events) {
            if (e.kind == pxhost::Event::kRow) {
                progressMade = true;
                if (!writer.WriteRow(e.row.data(), std::min(rowBytes, e.row.size()), error)) {
                    host.events.clear();
                    return false;
                }
                ++*rows;
            } else if (e.kind == pxhost::Event::kBreak &&
                       (e.code == PX_BREAK_LAST_IMAGE || e.code == PX_BREAK_NEXT_IMAGE)) {
                *endBreak = e.code;
                progressMade = true;
            }
        }
        host.events.clear();
        if (readStatus != 0) {
            *status = readStatus;
            *error = StatusText(readStatus);
            return false;
        }
        idle = progressMade ? 0 : idle + 1;
    }
    return writer.Finish(error);
}

FileResult ConvertFile(const Job &job, const ConvertOptions &options, BatchProgress &progress) {
    FileResult r;
    const std::string &path = job.path;
    if (!job.refusal.empty()) {
        r.report.Err(path + ": " + job.refusal);
        r.failed = true;
        return r;
    }
    ToolStream stream;
    std::string problem;
    if (!stream.Open(path, options.wrapped, &problem)) {
        r.report.Err(path + ": " + problem);
        r.failed = true;
        return r;
    }
    pxhost::RecordingHost &host = stream.host();
    // Take control back after every row, so that rows go to the picture as
    // they come and never pile up in the host.
    host.breakResult = [](int32_t code) { return code == PX_BREAK_ROW ? 1 : 0; };
    // Standard output takes one picture: the one --page names, else the first.
    const uint32_t wanted = options.page != 0 ? options.page : options.toStdout ? 1 : 0;

    std::set<uint32_t> shown;
    uint32_t number = 0;
    uint32_t written = 0;
    std::string lostNext;  // a next directory out of the file, named when the file ends
    bool ended = false;    // the images ran out (not a loop, a limit or the page asked for)
    // After an image that was skipped: on to the next one, unless only this
    // one was asked for or none is left.
    auto moveOn = [&] {
        if (wanted != 0) return false;
        if (!stream.SkipToNextImage()) {
            ended = true;
            return false;
        }
        return true;
    };
    for (;;) {
        const uint32_t ifd = stream.SectionIfd();
        if (!shown.insert(ifd).second) {
            r.report.Err(path + ": directory at " + std::to_string(ifd) +
                         " comes back (the next-directory offsets form a loop); the file ends here");
            break;
        }
        if (number >= kMaxImages) {
            r.report.Err(path + ": more than " + std::to_string(kMaxImages) + " images; the rest are not converted");
            r.failed = true;
            break;
        }
        Directory dir;
        if (!stream.ReadDirectoryAt(ifd, Values::kSummary, &dir, &problem)) {
            r.report.Err(path + ": " + problem);
            r.failed = true;
            break;
        }
        if (lostNext.empty()) lostNext = stream.LostNext(dir);
        ++number;
        const SectionSeen seen = stream.StartSection();
        if (wanted != 0 && number != wanted) {
            // An image before the one asked for: its section start only
            // brings its sub-images onto the pending stack.
            if (!stream.SkipToNextImage()) {
                ended = true;
                break;
            }
            continue;
        }
        const std::string image = path + ": image " + std::to_string(number);
        if (seen.aborted || !seen.headerSeen) {
            const int16_t status = stream.RefusalStatus(ifd);
            r.report.Err(image + " (directory at " + std::to_string(ifd) +
                         ") is refused by the filter: " + StatusText(status) + "; skipped");
            r.failed = true;
            if (!moveOn()) break;
            continue;
        }

        const BitmapHeader &h = seen.source.header;
        const Resolution res = ResolutionOf(dir);
        const pxhost::PngDensity density =
            res.present ? pxhost::DensityFromResolution(res.x, res.y, res.unit) : pxhost::PngDensity();
        std::string name = "standard output";
        if (!options.toStdout)
            name = job.exactName || number == 1 ? job.stem + ".png" : job.stem + "-" + std::to_string(number) + ".png";
        pxhost::PngWriter writer;
        std::string error;
        const bool opened = options.toStdout ? writer.OpenStream(stdout, seen.source, density, &error)
                                             : writer.Open(name, seen.source, density, &error);
        if (!opened) {
            r.report.Err(image + ": " + error + "; skipped");
            r.failed = true;
            if (!moveOn()) break;
            continue;
        }
        int32_t endBreak = 0;
        uint32_t rows = 0;
        int16_t status = 0;
        if (!WriteRows(stream, h, writer, &endBreak, &rows, &status, &error)) {
            writer.Abandon();
            const uint16_t compression = stream.block()->desc.Compression();
            // The filter tells of a compression it has no decoder for with
            // status 1 on the first row, once the directory has passed.
            if (rows == 0 && status == pxtiff::kCannotConvert)
                r.report.Err(image + " (directory at " + std::to_string(ifd) + "): no decoder for compression " +
                             std::to_string(compression) + " (" + CompressionName(compression) + "): " + error +
                             "; skipped");
            else
                r.report.Err(image + " (directory at " + std::to_string(ifd) + "): the rows fail at row " +
                             std::to_string(rows) + ": " + error + "; skipped");
            r.failed = true;
            if (!moveOn()) break;
            continue;
        }
        ++written;
        progress.PageDone();
        if (!options.quiet && !options.toStdout)
            r.report.Out(image + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + ", " +
                         std::to_string(h.bitsPerPixel) + " bit" + (h.bitsPerPixel == 1 ? "" : "s") +
                         " per pixel -> " + name);
        // Rows the file could not supply were delivered blank; the filter
        // counts them in the stream block.
        if (const uint32_t unread = pxtiff::RowsUnread(host.block())) {
            r.report.Err(image + ": the file is truncated: " + std::to_string(unread) + " row" +
                         (unread == 1 ? "" : "s") + " could not be read and are blank");
            r.failed = true;
        }
        if (wanted != 0) break;
        if (endBreak == PX_BREAK_LAST_IMAGE) {
            ended = true;
            break;
        }
    }
    if (ended && !lostNext.empty()) {
        r.report.Err(path + ": " + lostNext);
        r.failed = true;
    }
    if (wanted != 0 && number < wanted && !r.failed) {
        r.report.Err(path + ": there is no image " + std::to_string(wanted) + " (the file holds " +
                     std::to_string(number) + ")");
        r.failed = true;
    } else if (written == 0 && !r.failed) {
        r.report.Err(path + ": no image was written");
        r.failed = true;
    }
    return r;
}

// An output folder that must exist; the cause when it does not.
std::string FolderProblem(const std::string &dir) {
    std::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) return "the output folder " + dir + " does not exist";
    if (!fs::is_directory(st)) return "the output folder " + dir + " is not a folder";
    return {};
}

}  // namespace

int Convert(const std::vector<std::string> &paths, const ConvertOptions &options) {
    if (!pxhost::PngAvailable()) {
        std::fprintf(stderr, "pxtiff: this pxtiff was built without libpng and cannot write pictures\n");
        return kExitFailed;
    }
    if (options.toStdout) {
        if (StdoutIsTerminal()) {
            std::fprintf(stderr, "pxtiff: standard output is a terminal; send it to a file or a program\n");
            return kExitFailed;
        }
        StdoutBinary();
        // A picture, not lines: whole blocks at a time.
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }

    std::vector<Job> jobs(paths.size());
    std::string folderProblem;
    if (!options.outDir.empty()) {
        folderProblem = FolderProblem(options.outDir);
    } else if (!options.outName.empty()) {
        const fs::path parent = fs::path(options.outName).parent_path();
        if (!parent.empty()) folderProblem = FolderProblem(parent.string());
    }
    if (!folderProblem.empty()) {
        std::fprintf(stderr, "pxtiff: %s; nothing is converted\n", folderProblem.c_str());
        return kExitFailed;
    }
    // Two files whose pictures would have the same names: the later one is
    // not converted.
    std::map<std::string, std::string> stems;
    for (size_t i = 0; i < paths.size(); ++i) {
        Job &job = jobs[i];
        job.path = paths[i];
        if (!options.outName.empty()) {
            job.stem = options.outName;
            job.exactName = options.page != 0;
        } else if (!options.outDir.empty()) {
            job.stem = (fs::path(options.outDir) / BaseName(paths[i])).string();
        } else {
            job.stem = BaseName(paths[i]);
        }
        if (options.toStdout) continue;
        auto [it, fresh] = stems.emplace(job.stem, paths[i]);
        if (fresh) continue;
        if (it->second == paths[i])
            job.refusal = "is given more than once; converted the first time only";
        else
            job.refusal = "its pictures would take the names of those of " + it->second + " (" + job.stem +
                          ".png ...); not converted";
    }

    unsigned threads = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<size_t>(threads, jobs.size()));
    BatchProgress progress(jobs.size(), !options.quiet && StderrIsTerminal());

    std::vector<std::optional<FileResult>> results(jobs.size());
    std::mutex resultsMutex;
    size_t nextToPrint = 0;
    size_t failedFiles = 0;
    std::atomic<size_t> nextJob{0};
    auto work = [&] {
        for (;;) {
            const size_t i = nextJob.fetch_add(1);
            if (i >= jobs.size()) return;
            FileResult result = ConvertFile(jobs[i], options, progress);
            progress.FileDone();
            std::lock_guard<std::mutex> lock(resultsMutex);
            results[i] = std::move(result);
            // Print every report whose turn has come.
            while (nextToPrint < results.size() && results[nextToPrint]) {
                progress.Print(results[nextToPrint]->report);
                if (results[nextToPrint]->failed) ++failedFiles;
                results[nextToPrint].reset();
                ++nextToPrint;
            }
        }
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread &t : pool) t.join();
    }
    progress.Stop();
    if (jobs.size() > 1 && failedFiles > 0)
        std::fprintf(stderr, "pxtiff: %zu of %zu files were not converted completely\n", failedFiles, jobs.size());
    return failedFiles > 0 ? kExitFailed : kExitOk;
}

}  // namespace pxtool
