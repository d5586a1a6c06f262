// The corpus of real TIFF files lives outside the project. Its folder is
// $PXTIFF_CORPUS_DIR when that is set, read when the tests run; otherwise
// ../shared/corpus beside the project's root. A test that needs it starts with
// PXTEST_REQUIRE_CORPUS(): without the folder (or with an empty one) the test
// is skipped, or fails when CI=true, where a missing corpus is a fault of the
// machine and must not pass unseen.
#ifndef PXTIFF_TESTS_SUPPORT_CORPUS_H
#define PXTIFF_TESTS_SUPPORT_CORPUS_H

#include <string>

#include <gtest/gtest.h>

namespace pxtest {

// The corpus folder (it may not exist).
std::string CorpusDir();

// Whether the folder exists and holds at least one file other than notes
// (*.md, *.txt).
bool HaveCorpus();

// CI=true in the environment: a missing corpus fails.
bool CorpusRequired();

// One plain sentence saying where the corpus was looked for.
std::string MissingCorpusMessage();

}  // namespace pxtest

#define PXTEST_REQUIRE_CORPUS()                                                         \
    do {                                                                                \
        if (!::pxtest::HaveCorpus()) {                                                  \
            if (::pxtest::CorpusRequired()) FAIL() << ::pxtest::MissingCorpusMessage(); \
            GTEST_SKIP() << ::pxtest::MissingCorpusMessage();                           \
        }                                                                               \
    } while (0)

#endif
