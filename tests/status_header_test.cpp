// The statuses a host can look up in pxtiff.h are the library's own: every
// status of the enum in tiff/status.h has a PX_STATUS_ constant of the same
// name and number, and PxStatusMessage gives StatusMessage's sentence. A
// status added on one side only fails here, named.
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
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

// number -> name, from the enum's "kName = number," lines.
std::map<int, std::string> EnumStatuses() {
    const std::string text = SourceText("tiff/status.h");
    const size_t from = text.find("enum Status");
    const size_t to = text.find("};", from);
    std::map<int, std::string> out;
    if (from == std::string::npos || to == std::string::npos) return out;
    const std::string body = text.substr(from, to - from);
    const std::regex entry(R"((k\w+)\s*=\s*(-?\d+)\s*,)");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it)
        out[std::stoi((*it)[2])] = ConstantName((*it)[1]);
    return out;
}

// number -> name, from pxtiff.h's "#define PX_STATUS_NAME number" lines.
std::map<int, std::string> HeaderStatuses() {
    const std::string text = SourceText("include/pxtiff.h");
    const std::regex entry(R"(#define PX_STATUS_(\w+)\s+\(?(-?\d+)\)?)");
    std::map<int, std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        out[std::stoi((*it)[2])] = (*it)[1];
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
