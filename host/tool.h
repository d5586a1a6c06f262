// The two commands of the pxtiff tool.
#ifndef PXTIFF_HOST_TOOL_H
#define PXTIFF_HOST_TOOL_H

#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

struct InfoOptions {
    bool wrapped = false;
    bool json = false;     // one JSON document for the whole run
    bool verbose = false;  // every tag of every directory
};
int Info(const std::vector<std::string> &paths, const InfoOptions &options);
// The compressions this build of the filter reads, one a line (or as one
// JSON document): each number, its name and, for the library codecs, the
// library that decodes it.
int ListCompressions(const InfoOptions &options);

struct ConvertOptions {
    bool wrapped = false;
    bool quiet = false;       // no line per picture and no progress; messages still
    uint32_t page = 0;        // 0: every image; else only this one, numbered from 1
    unsigned jobs = 0;        // files converted at once; 0: one per core
    // Where the pictures go: exactly one of these.
    std::string outName;      // -o NAME: NAME.png, NAME-2.png ... (one input file)
    std::string outDir;       // -d DIR or -o DIR/: each file's name in DIR
    bool toStdout = false;    // -o -: one picture on standard output
};
int Convert(const std::vector<std::string> &paths, const ConvertOptions &options);

}  // namespace pxtool

#endif
