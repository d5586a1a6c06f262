// Running a program as a user runs it, for the tests of the installed files
// and of the example host.
#ifndef PXTIFF_TESTS_SUPPORT_COMMAND_H
#define PXTIFF_TESTS_SUPPORT_COMMAND_H

#include <string>

namespace pxtest {

// A word for sh -c, quoted so that nothing in it is taken as shell syntax.
std::string ShellWord(const std::string &word);

// Runs sh -c COMMAND with standard error joined to standard output; the
// program's exit status (or 128 + the signal), and what it printed.
int RunCommand(const std::string &command, std::string *output);

}  // namespace pxtest

#endif
