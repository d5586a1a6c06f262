// `cmake --install` of this build into a fresh prefix, used as a host
// developer uses it: the library with its soname, the header, the tool, and
// the example host built through pkg-config and through find_package(pxtiff).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/command.h"

namespace {

namespace fs = std::filesystem;
using pxtest::RunCommand;
using pxtest::ShellWord;

// Installs the build under a fresh prefix for each test, then examines the result from outside by
// running shell commands and checking their status and output. SetUp does the install and fills in
// the paths that the tests build on; two of the tests compile the example host against the
// installed library and pass the program to ExpectHostRuns. Paths go into command lines through
// ShellWord, and a failing command's output is printed with the failure.
const fs::path kSource = PXTIFF_SOURCE_DIR;
const fs::path kSample = kSource / "samples" / "two-pages.tif";

// Reads in binary so that comparisons are byte for byte; a file that cannot be opened gives an
// empty string.
std::string TextOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef PXTIFF_SANITIZED
        // Returns from SetUp, and googletest then leaves out the test body, so the unset paths are
        // not used.
        GTEST_SKIP() << "a sanitizer build is not installed for hosts";
#endif
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        work_ = fs::path(PXTIFF_TEST_TMP) / "install" / info->name();
        // Files left by an earlier run could stand in for ones the install no longer writes.
        fs::remove_all(work_);
        fs::create_directories(work_);
        prefix_ = work_ / "prefix";
        std::string output;
        ASSERT_EQ(RunCommand(ShellWord(PXTIFF_CMAKE) + " --install " + ShellWord(PXTIFF_BINARY_DIR) + " --prefix " +
                                 ShellWord(prefix_),
                             &output),
                  0)
            << output;
        // The install directory has to be relative, since an absolute right-hand path would
        // replace prefix_ instead of extending it.
        libdir_ = prefix_ / PXTIFF_INSTALL_LIBDIR;
    }

    // The example host's output on the two-page sample.
    void ExpectHostRuns(const fs::path &program) {
        std::string output;
        // A fatal failure leaves only this helper; the calling test goes on to its next program.
        ASSERT_EQ(RunCommand(ShellWord(program) + " " + ShellWord(kSample), &output), 0) << program << ":\n" << output;
        EXPECT_EQ(output, std::string("image 320 x 240, 8 bits per pixel, kind 0x02\n  240 rows\n") +
                              "image 864 x 560, 1 bits per pixel, kind 0x44\n  560 rows\n")
            << program;
    }

    fs::path work_, prefix_, libdir_;
};

TEST_F(Install, PutsTheLibraryHeaderToolAndPackageFilesUnderThePrefix) {
    // symlink_status does not follow links, so the fully versioned name must be the real file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(libdir_ / "libpxtiff.so.1.0.0")));
    EXPECT_EQ(fs::read_symlink(libdir_ / "libpxtiff.so.1"), "libpxtiff.so.1.0.0");
    // read_symlink returns the stored text: each link names its neighbour without a directory,
    // which keeps the chain valid if the prefix is moved.
    EXPECT_EQ(fs::read_symlink(libdir_ / "libpxtiff.so"), "libpxtiff.so.1");
    std::string output;
    ASSERT_EQ(RunCommand("readelf -d " + ShellWord(libdir_ / "libpxtiff.so"), &output), 0) << output;
    // The soname is what a linked program records and the loader looks up, so it must match the
    // libpxtiff.so.1 link above.
    EXPECT_NE(output.find("Library soname: [libpxtiff.so.1]"), std::string::npos) << output;

    EXPECT_EQ(TextOf(prefix_ / "include" / "pxtiff.h"), TextOf(kSource / "include" / "pxtiff.h"));
    EXPECT_EQ(RunCommand(ShellWord(prefix_ / "bin" / "pxtiff") + " --help", &output), 0) << output;
    EXPECT_TRUE(fs::exists(libdir_ / "pkgconfig" / "pxtiff.pc"));
    EXPECT_TRUE(fs::exists(libdir_ / "cmake" / "pxtiff" / "pxtiffConfig.cmake"));
    EXPECT_TRUE(fs::exists(libdir_ / "cmake" / "pxtiff" / "pxtiffConfigVersion.cmake"));
}

// The commands the README gives, as C and as C++.
TEST_F(Install, PkgConfigBuildsTheExampleHost) {
    // Searched ahead of pkg-config's default directories, so a pxtiff installed on the system is
    // not picked up.
    const std::string pkgConfig = "PKG_CONFIG_PATH=" + ShellWord(libdir_ / "pkgconfig") + " pkg-config ";
    std::string flags, libdir;
    ASSERT_EQ(RunCommand(pkgConfig + "--cflags --libs pxtiff", &flags), 0) << flags;
    EXPECT_NE(flags.find("-I" + (prefix_ / "include").string()), std::string::npos) << flags;
    EXPECT_NE(flags.find("-lpxtiff"), std::string::npos) << flags;
    // The output ends in a newline; left in place, it would spoil the path comparison and the
    // rpath given to the linker below.
    ASSERT_EQ(RunCommand(pkgConfig + "--variable=libdir pxtiff", &libdir), 0) << libdir;
    while (!libdir.empty() && libdir.back() == '\n') libdir.pop_back();
    EXPECT_EQ(fs::path(libdir), libdir_);

    const fs::path example = kSource / "examples" / "minimal_host.c";
    struct Build {
        const char *compiler, *language, *program;
    };
    for (const Build &b : {Build{PXTIFF_C_COMPILER, "c", "minimal_host_c"},
                           Build{PXTIFF_CXX_COMPILER, "c++", "minimal_host_cxx"}}) {
        const std::string compiler = b.compiler, language = b.language;
        const fs::path program = work_ / b.program;
        std::string output;
        // The -x option compiles the one .c file as either language, and -x none goes back to
        // judging later inputs by suffix. The shell runs pkg-config inside $( ) and splits its
        // flags into words. The rpath lets the program find the library outside the loader's usual
        // directories.
        ASSERT_EQ(RunCommand(ShellWord(compiler) + " -x " + language + " -Wall -Wextra -Werror " +
                                 ShellWord(example) + " -x none $(" + pkgConfig + "--cflags --libs pxtiff) -Wl,-rpath," +
                                 ShellWord(libdir) + " -o " + ShellWord(program),
                             &output),
                  0)
            << output;
        // Catches messages that leave the exit status at 0, such as linker warnings, which -Werror
        // does not turn into errors.
        EXPECT_EQ(output, "") << "warnings from " << compiler;
        ExpectHostRuns(program);
    }
}

TEST_F(Install, CMakePackageBuildsTheExampleHost) {
    const fs::path build = work_ / "build";
    std::string output;
    // CMAKE_PREFIX_PATH leads find_package to the installed package, and the build directory is
    // new for each run, so no cached result from before is reused.
    ASSERT_EQ(RunCommand(ShellWord(PXTIFF_CMAKE) + " -S " + ShellWord(kSource / "examples") + " -B " +
                             ShellWord(build) + " -DCMAKE_PREFIX_PATH=" + ShellWord(prefix_) +
                             " -DCMAKE_C_COMPILER=" + ShellWord(PXTIFF_C_COMPILER) +
                             " -DCMAKE_CXX_COMPILER=" + ShellWord(PXTIFF_CXX_COMPILER),
                         &output),
              0)
        << output;
    ASSERT_EQ(RunCommand(ShellWord(PXTIFF_CMAKE) + " --build " + ShellWord(build), &output), 0) << output;
    // The imported target is the installed library, not this build's.
    ASSERT_EQ(RunCommand("ldd " + ShellWord(build / "minimal_host"), &output), 0) << output;
    // Looks for the full path that ldd resolves, as the bare library name would match a copy from
    // any directory.
    EXPECT_NE(output.find((libdir_ / "libpxtiff.so.1").string()), std::string::npos) << output;
    ExpectHostRuns(build / "minimal_host");
    ExpectHostRuns(build / "minimal_host_cxx");
}

}  // namespace
