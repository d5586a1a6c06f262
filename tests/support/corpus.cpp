/*
 * Picks the corpus folder from the environment or a compiled-in default and scans its top level
 * for a file that is not a note.
 */
#include "tests/support/corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace pxtest {

std::string CorpusDir() {
    const char *dir = std::getenv("PXTIFF_CORPUS_DIR");
    if (dir && *dir) return dir;
    return PXTIFF_DEFAULT_CORPUS_DIR;
}

bool HaveCorpus() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A missing folder sets ec instead of throwing, so the loop is skipped and the result is
    // false.
    for (fs::directory_iterator it(CorpusDir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        // Taking unsigned char keeps tolower defined for bytes above 127.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext != ".md" && ext != ".txt") return true;
    }
    return false;
}

bool CorpusRequired() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string MissingCorpusMessage() {
    return "no corpus of TIFF files in " + CorpusDir() +
           " (set PXTIFF_CORPUS_DIR to the folder; with CI=true a missing corpus fails)";
}

}  // namespace pxtest
