/*
 * Quotes words for a POSIX shell and runs command lines through popen, gathering all output before
 * the exit status.
 */
#include "tests/support/command.h"

#include <cstdio>
#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace pxtest {

std::string ShellWord(const std::string &word) {
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int RunCommand(const std::string &command, std::string *output) {
    output->clear();
    // The subshell makes 2>&1 cover each command of a list like a; b.
    FILE *pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    if (status == -1) return -1;
#ifdef _WIN32
    return status;  // the program's exit code itself
#else
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
#endif
}

}  // namespace pxtest
