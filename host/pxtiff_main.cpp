// pxtiff: the command-line face of the filter.
//
//   pxtiff info [--json] [-v] FILE...      what the filter sees in each file
//   pxtiff convert FILE... [-d DIR | -o OUT] [--page N] [-j N] [-q]
//                                          the images of the files as PNG pictures
//
// Both drive the filter through its exported routines, as a host would; the
// commands themselves live in tool_info.cpp and tool_convert.cpp. This file
// reads the command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/tool.h"
#include "host/tool_stream.h"

#if !defined(PXTIFF_VERSION)
// A build that passes no version still compiles, and --version then prints "unknown".
#define PXTIFF_VERSION "unknown"
#endif

namespace {

using pxtool::kExitOk;
using pxtool::kExitUsage;

// Printed by Usage on standard error after a mistake, while kHelp goes to standard output because
// it was asked for. Both texts describe what the option loop in main accepts, so a new option
// means changing all three together.
const char kUsage[] =
    "usage: pxtiff info [--wrapped] [--json] [-v] FILE...\n"
    "       pxtiff info [--json] --compressions\n"
    "       pxtiff convert [--wrapped] [-q] [-j N] [--page N] [-d DIR | -o OUT] FILE...\n"
    "       pxtiff --help | --version\n";

const char kHelp[] =
    "pxtiff: TIFF images through the pxtiff filter, as a document-viewing host sees them.\n"
    "\n"
    "Commands:\n"
    "  info FILE...\n"
    "      For each file: the file type the filter reports, the byte order, the\n"
    "      offset of the first directory, and every image in the order a host is\n"
    "      shown them (sub-images before the directory that follows their parent),\n"
    "      each with its size, bits per pixel, samples, photometric interpretation,\n"
    "      compression, strip count (tile count and size for a tiled image) and\n"
    "      resolution. An image the filter refuses gets a line \"refused: status\n"
    "      N: ...\"; an image whose compression has no decoder, or whose first row\n"
    "      fails, says so with the status. A loop of next-directory offsets is\n"
    "      reported and ends the list.\n"
    "  info --compressions\n"
    "      The compressions this build reads: each Compression number and its name,\n"
    "      with the library that decodes it for Deflate, JPEG, ZSTD, LZMA and WebP\n"
    "      (a codec whose library the build was made without is not listed).\n"
    "  convert FILE...\n"
    "      Writes every image of each FILE as a PNG picture: NAME.png for the first\n"
    "      image, NAME-2.png, NAME-3.png ... for the next, numbered by the image's\n"
    "      place in the file, where NAME is the file's name without its directory\n"
    "      and extension (in the current directory, or in DIR with -d). Bilevel\n"
    "      images become 1-bit grey, 4-bit grey stays 4-bit, other grey becomes\n"
    "      8-bit, palette images stay indexed, RGB stays RGB; the resolution is kept.\n"
    "      Several files are converted at once, one per core. An image the filter\n"
    "      refuses, or whose rows fail, is skipped with a message (its number is\n"
    "      left unused); a picture whose last rows lie past the end of the file is\n"
    "      written with them blank and the file is said to be truncated. A file\n"
    "      that fails does not stop the others. On a terminal one progress line\n"
    "      on standard error shows the files and pages done.\n"
    "\n"
    "Options:\n"
    "  -o OUT, --output OUT\n"
    "      (convert, one FILE) name the pictures OUT.png, OUT-2.png ...; a trailing\n"
    "      \".png\" is dropped. OUT may start with a folder that exists, e.g.\n"
    "      -o pics/page. With --page N the one picture is OUT.png.\n"
    "  -o DIR/\n"
    "      (convert) a name ending in \"/\", or a folder that exists: as -d DIR.\n"
    "  -o -\n"
    "      (convert, one FILE) write one picture to standard output: the first image,\n"
    "      or the one --page names.\n"
    "  -d DIR, --dir DIR\n"
    "      (convert) write the pictures into the folder DIR, which must exist.\n"
    "  --page N\n"
    "      (convert) write only image N (numbered from 1, as the pictures are).\n"
    "  -j N, --jobs N\n"
    "      (convert) convert at most N files at once (default: one per core). The\n"
    "      pictures are the same, byte for byte, whatever N is.\n"
    "  -q, --quiet\n"
    "      (convert) no line per picture and no progress line; messages still show.\n"
    "  --json\n"
    "      (info) one JSON document for the whole run: {\"files\": [...], \"failed\": ...},\n"
    "      with every field of the text, and statuses as {\"code\", \"message\"}.\n"
    "  -v, --verbose\n"
    "      (info) also every tag of each directory: number, name, type, count, values.\n"
    "  --wrapped\n"
    "      (info, convert) the TIFF data starts further into the file: the\n"
    "      little-endian 32-bit number at byte 20 gives where (host file type 1504).\n"
    "  --version\n"
    "      the version of pxtiff.\n"
    "  -h, --help\n"
    "      this text.\n"
    "\n"
    "Exit status: 0 when everything was shown or written; 1 when a file could not\n"
    "be opened or is truncated, or (convert) an image was skipped or a picture not\n"
    "written; 2 for a command line pxtiff does not take.\n";

// Returns the exit status so that a caller can write "return Usage(...)" and leave main at once.
// An empty problem prints just the usage lines.
int Usage(const std::string &problem) {
    if (!problem.empty()) std::fprintf(stderr, "pxtiff: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("Run 'pxtiff --help' for the commands and options.\n", stderr);
    return kExitUsage;
}

// A whole number from 1 to `max`; false for anything else.
bool ParseCount(const std::string &text, unsigned long max, unsigned long *out) {
    // Nine digits at most keeps the value at or below 999999999, which fits an unsigned long of 32
    // bits, so strtoul below cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    // strtoul by itself would skip leading spaces, take a sign and stop quietly at the first other
    // character, so "-1" or "3x" has to be turned away here.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    // Zero is refused because pages are numbered from 1 and a run needs at least one job. On
    // failure *out keeps its old value.
    if (v < 1 || v > max) return false;
    *out = v;
    return true;
}

// The name must not be empty, since back() needs a character; main refuses an empty -o value
// before it gets here.
bool IsFolderName(const std::string &out) {
    // A trailing slash settles it without a look at the disk, so a folder that does not exist is
    // still handed on as a folder and not taken for a picture name.
    if (out.back() == '/' || out.back() == '\\') return true;
    // The overload with an error code does not throw: a path that is missing or cannot be examined
    // simply counts as no folder.
    std::error_code ec;
    return std::filesystem::is_directory(out, ec);
}

}  // namespace

// Works in stages: help and version anywhere on the line, then the command word, then the options
// into both option structs, and last the checks that need the whole line, such as how many files
// go with -o. No file is converted or shown until the line has passed its checks.
int main(int argc, char **argv) {
    // Line by line, so that what goes to standard output and the messages on
    // standard error keep their order when both go to one file.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    std::vector<std::string> args(argv + 1, argv + argc);
    // This pass comes before the command is looked at, so "pxtiff convert --help" and a bare
    // "pxtiff --version" both work, even when the rest of the line would be refused.
    for (const std::string &a : args) {
        // What follows "--" is file names, so a file called "--help" can still be given.
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        }
        if (a == "--version") {
            std::printf("pxtiff %s\n", PXTIFF_VERSION);
            return kExitOk;
        }
    }
    // Has to follow the scan above and come before args[0] is read.
    if (args.empty()) return Usage("no command given");
    const std::string command = args[0];
    if (command == "help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    // Past this point the command is one of two, which is why a single flag is enough for the rest
    // of main.
    if (command != "info" && command != "convert") return Usage("unknown command '" + command + "'");
    const bool convert = command == "convert";

    pxtool::InfoOptions info;
    pxtool::ConvertOptions conv;
    std::string out, dir;
    // Tells whether -o was seen. For -d the folder name itself does that job, because an empty
    // value is refused and so an empty dir means the option was not given.
    bool outGiven = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    bool compressions = false;
    // Options and files may be mixed in any order, and a repeated -o, -d, --page or -j replaces
    // the earlier value. The index also moves inside value(), which steps over an argument it has
    // used as a value.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        // The value of an option given as "--name VALUE", "--name=VALUE" or,
        // for a one-letter option, "-xVALUE".
        auto value = [&](const char *shortName, const char *longName, std::string *v) -> int {
            // Returns 1 when the current argument is this option and *v was filled, 0 when it is
            // some other argument, and -1 when the option stands last on the line with no value
            // after it.
            const std::string longEq = std::string(longName) + "=";
            if ((shortName != nullptr && a == shortName) || a == longName) {
                // The next argument is taken whatever it looks like, which is what lets "-o -"
                // name standard output. The reference a still points at the option itself after i
                // has moved.
                if (i + 1 >= args.size()) return -1;
                *v = args[++i];
                return 1;
            }
            // "--page=3" gives "3". "--page=" gives an empty string, which counts as found and is
            // left for the caller to refuse.
            if (a.rfind(longEq, 0) == 0) {
                *v = a.substr(longEq.size());
                return 1;
            }
            // "-j4" gives "4". A long name cannot match here by accident, as "--jobs" has a dash
            // where "-j" has its letter.
            if (shortName != nullptr && a.size() > 2 && a.rfind(shortName, 0) == 0) {
                *v = a.substr(2);
                return 1;
            }
            return 0;
        };
        std::string v;
        int got = 0;
        // A lone "-" and an empty argument count as file names, and the empty() test also protects
        // a[0].
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            // Reached for the first "--" only; a second one finds optionsEnded set and is kept as
            // a file name.
            optionsEnded = true;
        } else if (a == "--wrapped") {
            // Set in both structs because either command takes it.
            info.wrapped = conv.wrapped = true;
        } else if (!convert && a == "--json") {
            // The test of convert in each branch makes an option of the other command fall through
            // to the "unknown option" message at the end.
            info.json = true;
        } else if (!convert && a == "--compressions") {
            compressions = true;
        } else if (!convert && (a == "-v" || a == "--verbose")) {
            info.verbose = true;
        } else if (convert && (a == "-q" || a == "--quiet")) {
            // In the branches that follow, convert is tested before value() is called, so under
            // info no argument is swallowed as a value.
            conv.quiet = true;
        } else if (convert && (got = value("-o", "--output", &v)) != 0) {
            if (got < 0 || v.empty()) return Usage("-o needs a name");
            out = v;
            outGiven = true;
        } else if (convert && (got = value("-d", "--dir", &v)) != 0) {
            if (got < 0 || v.empty()) return Usage("-d needs a folder");
            dir = v;
        } else if (convert && (got = value(nullptr, "--page", &v)) != 0) {
            unsigned long n = 0;
            // The upper bound is the largest 32-bit number, so the cast below loses nothing.
            if (got < 0 || !ParseCount(v, 0xFFFFFFFFul, &n)) return Usage("--page needs a number from 1");
            conv.page = static_cast<uint32_t>(n);
        } else if (convert && (got = value("-j", "--jobs", &v)) != 0) {
            unsigned long n = 0;
            if (got < 0 || !ParseCount(v, 1024, &n)) return Usage("-j needs a number from 1 to 1024");
            conv.jobs = static_cast<unsigned>(n);
        } else {
            return Usage("unknown option '" + a + "' for " + command);
        }
    }
    // Comes before the check for a missing FILE, since this listing needs none. It still receives
    // info, so --json applies to it.
    if (compressions) {
        if (!files.empty()) return Usage("--compressions takes no FILE");
        return pxtool::ListCompressions(info);
    }
    if (files.empty()) return Usage("'" + command + "' needs a FILE");
    if (!convert) return pxtool::Info(files, info);

    if (outGiven && !dir.empty()) return Usage("-o and -d do not go together");
    if (!dir.empty()) {
        conv.outDir = dir;
    } else if (outGiven && out == "-") {
        if (files.size() > 1) return Usage("-o - writes one picture, of one FILE");
        conv.toStdout = true;
    } else if (outGiven && IsFolderName(out)) {
        conv.outDir = out;
    } else if (outGiven) {
        // Several files would compete for the same picture names.
        if (files.size() > 1) return Usage("-o NAME takes one FILE; for several, give a folder with -d DIR");
        // "page.png" becomes "page", so that later pictures can be named "page-2.png". The length
        // test keeps a bare ".png" from shrinking to an empty name.
        if (out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0) out.resize(out.size() - 4);
        conv.outName = out;
    }
    return pxtool::Convert(files, conv);
}
