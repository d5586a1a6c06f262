// The statuses a host can look up in pxtiff.h are the library's own: every
// status of the enum in tiff/status.h has a PX_STATUS_ constant of the same
// name and number, and PxStatusMessage gives StatusMessage's sentence. A
// status added on one side only fails here, named.
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "include/pxtiff.h"
#include "tiff/status.h"

namespace {

std::string SourceText(const std::string &relative) {
    std::ifstream in(std::string(PXTIFF_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// kPredictorNeeds8Bits -> PREDICTOR_NEEDS_8_BITS
std::string ConstantName(const std::string &enumName) {
    std::string out;
    for (size_t i = 1; i < enumName.size(); ++i) {
        const unsigned char c = enumName[i], prev = enumName[i - 1];
        const bool boundary = i > 1 && ((std::isupper(c) && (std::islower(prev) || std::isdigit(prev))) ||
                                        (std::isdigit(c) && std::isalpha(prev)));
        if (boundary) out += '_';
        out += char(std::toupper(c));
    }
    return out;
}

// The number after "=" or after the name, with or without parentheses; false
// when there is none.
bool NumberAt(const std::string &text, size_t at, int *number) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '=' || text[at] == '(')) ++at;
    size_t end = at + (at < text.size() && text[at] == '-');
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at || (end == at + 1 && text[at] == '-')) return false;
    *number = std::stoi(text.substr(at, end - at));
    return true;
}

size_t NameEnd(const std::string &text, size_t at) {
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    return at;
}

// number -> name, from the enum's "kName = number," lines.
std::map<int, std::string> EnumStatuses() {
    const std::string text = SourceText("tiff/status.h");
    const size_t from = text.find("enum Status");
    const size_t to = text.find("};", from);
    std::map<int, std::string> out;
    if (from == std::string::npos || to == std::string::npos) return out;
    std::istringstream body(text.substr(from, to - from));
    for (std::string line; std::getline(body, line);) {
        const size_t k = line.find_first_not_of(" \t");
        if (k == std::string::npos || line[k] != 'k') continue;
        const size_t end = NameEnd(line, k);
        int number = 0;
        if (NumberAt(line, end, &number)) out[number] = ConstantName(line.substr(k, end - k));
        else ADD_FAILURE() << "tiff/status.h: no number in \"" << line << "\"";
    }
    return out;
}

// number -> name, from pxtiff.h's "#define PX_STATUS_NAME number" lines.
std::map<int, std::string> HeaderStatuses() {
    const std::string prefix = "#define PX_STATUS_";
    std::istringstream text(SourceText("include/pxtiff.h"));
    std::map<int, std::string> out;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const size_t end = NameEnd(line, prefix.size());
        int number = 0;
        if (NumberAt(line, end, &number)) out[number] = line.substr(prefix.size(), end - prefix.size());
        else ADD_FAILURE() << "include/pxtiff.h: no number in \"" << line << "\"";
    }
    return out;
}

TEST(StatusHeader, NamesEveryStatusOfTheLibrary) {
    const auto library = EnumStatuses(), header = HeaderStatuses();
    ASSERT_GE(library.size(), 19u) << "the enum of tiff/status.h was not read";
    for (const auto &[number, name] : library) {
        const auto found = header.find(number);
        if (found == header.end())
            ADD_FAILURE() << "status " << number << " (" << name << ") of tiff/status.h has no PX_STATUS_" << name
                          << " in include/pxtiff.h";
        else
            EXPECT_EQ(found->second, name) << "status " << number << " is named differently in include/pxtiff.h";
    }
    for (const auto &[number, name] : header)
        if (!library.count(number))
            ADD_FAILURE() << "PX_STATUS_" << name << " (" << number
                          << ") of include/pxtiff.h is not a status of tiff/status.h";
}

TEST(StatusHeader, MessagesAreTheLibrarys) {
    const auto library = EnumStatuses(), header = HeaderStatuses();
    // Every number a status could take, so that a message given on one side
    // only (the other says "unknown status") is found too.
    for (int32_t status = -1000; status <= 10000; ++status) {
        const std::string want = pxtiff::StatusMessage(status), got = PxStatusMessage(status);
        if (want == got) continue;
        std::string name;
        if (library.count(status)) name = " (" + library.at(status) + ")";
        else if (header.count(status)) name = " (" + header.at(status) + ")";
        ADD_FAILURE() << "status " << status << name << ": PxStatusMessage says \"" << got << "\", the library \"" << want << "\"";
    }
}

}  // namespace
