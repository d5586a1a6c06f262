// The example host of examples/minimal_host.c, built as C and as C++, shows
// every sample file as the recording host sees it; and the README quotes it
// as it stands.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "support/command.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so comparisons are byte for byte. A file
// that cannot be opened gives an empty string, not an error, so callers must check for that.
std::string TextOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks only at the top level of the directory and matches the extension exactly, so a name ending
// in ".TIF" is passed over.
std::vector<fs::path> Samples() {
    std::vector<fs::path> out;
    for (const auto &entry : fs::directory_iterator(fs::path(PXTIFF_SOURCE_DIR) / "samples"))
        if (entry.path().extension() == ".tif") out.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes runs and their failure messages
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// What the example prints for a file whose images all end well.
std::string Expected(const fs::path &path) {
    std::vector<uint8_t> bytes;
    std::string error;
    // The checks here are EXPECT, since ASSERT cannot be used in a function that returns a value;
    // after a failure the text is still built and the caller's comparison runs too.
    EXPECT_TRUE(pxhost::ReadWholeFile(path.string(), &bytes, &error)) << error;
    pxhost::MemoryFile file(bytes);
    pxhost::RecordingHost host(pxhost::LinkedFilterApi());
    EXPECT_EQ(host.Open(file.host()), 0) << path;
    std::ostringstream out;
    for (const auto &img : host.ReadAll()) {
        EXPECT_TRUE(img.headerSeen && img.readStatus == 0 && !img.aborted) << path << ": a sample must read well";
        // The longest line, with 32-bit values and a 64-bit row count, is 102 characters, so
        // nothing is cut off. Flags of 0x4 print as 0x04.
        char line[128];
        std::snprintf(line, sizeof line, "image %u x %u, %u bits per pixel, kind 0x%02x\n  %zu rows\n",
                      unsigned(img.header.width), unsigned(img.header.height), unsigned(img.header.bitsPerPixel),
                      unsigned(img.header.kindFlags), img.rows.size());
        out << line;
    }
    host.Close();
    return out.str();
}

TEST(MinimalHost, ShowsEverySampleAsCAndAsCxx) {
    const auto samples = Samples();
    ASSERT_FALSE(samples.empty());
    // Both builds are held to the same expected text, so a difference between the C and the C++
    // program shows up as a failure of one of them.
    for (const char *program : {PXTIFF_MINIMAL_HOST, PXTIFF_MINIMAL_HOST_CXX}) {
        for (const fs::path &sample : samples) {
            std::string output;
            const int status = pxtest::RunCommand(pxtest::ShellWord(program) + " " + pxtest::ShellWord(sample), &output);
            EXPECT_EQ(status, 0) << program << " " << sample << ":\n" << output;
            EXPECT_EQ(output, Expected(sample)) << program << " " << sample;
        }
    }
}

// Exit status 1 means the file could not be opened, 2 that no file was named.
TEST(MinimalHost, SaysWhyAFileCannotBeOpened) {
    const std::string missing = std::string(PXTIFF_TEST_TMP) + "/no-such-file.tif";
    std::string output;
    EXPECT_EQ(pxtest::RunCommand(pxtest::ShellWord(PXTIFF_MINIMAL_HOST) + " " + pxtest::ShellWord(missing), &output), 1);
    EXPECT_EQ(output, missing + ": No such file or directory\n");
    EXPECT_EQ(pxtest::RunCommand(pxtest::ShellWord(PXTIFF_MINIMAL_HOST), &output), 2);
    EXPECT_NE(output.find("usage: "), std::string::npos) << output;
}

// A file that is not TIFF ends with the status and its message.
TEST(MinimalHost, PrintsTheStatusOfAFileItCannotRead) {
    const fs::path path = fs::path(PXTIFF_TEST_TMP) / "minimal_host_not_tiff.tif";
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the program starts.
    std::ofstream(path) << "this is not a TIFF file";
    std::string output;
    EXPECT_EQ(pxtest::RunCommand(pxtest::ShellWord(PXTIFF_MINIMAL_HOST) + " " + pxtest::ShellWord(path), &output), 1);
    // Comparing the whole output also proves that no image line comes before the status.
    EXPECT_EQ(output, "status -1: " + std::string(PxStatusMessage(PX_STATUS_FILE_ACCESS)) + "\n");
}

TEST(MinimalHost, ReadmeQuotesTheExampleAsItStands) {
    const std::string source = TextOf(fs::path(PXTIFF_SOURCE_DIR) / "examples" / "minimal_host.c");
    const std::string readme = TextOf(fs::path(PXTIFF_SOURCE_DIR) / "README.md");
    // With an empty source the search below would accept any empty c block.
    ASSERT_FALSE(source.empty());
    // The closing fence follows the source directly, so the source must end in a newline, and both
    // files must use the same line endings.
    EXPECT_NE(readme.find("```c\n" + source + "```\n"), std::string::npos)
        << "README.md must quote examples/minimal_host.c whole, in a ```c block";
}

}  // namespace
