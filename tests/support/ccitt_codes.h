// The white and black code lookups, built once per test program, for tests
// that call the fax row decoders directly.
#ifndef PXTIFF_TESTS_SUPPORT_CCITT_CODES_H
#define PXTIFF_TESTS_SUPPORT_CCITT_CODES_H

#include <vector>

#include "decode/ccitt_1d.h"
#include "decode/ccitt_tables.h"

namespace pxtest {

inline const pxtiff::CcittCodes &TestCcittCodes() {
    using namespace pxtiff;
    static const std::vector<uint8_t> white = [] {
        std::vector<uint8_t> l(kCcittLookupSize);
        CcittBuildLookup(kCcittCodeCount, kCcittWhiteCodes.data(), kCcittWhiteLengths.data(), kCcittLookupBits,
                         l.data());
        return l;
    }();
    static const std::vector<uint8_t> black = [] {
        std::vector<uint8_t> l(kCcittLookupSize);
        CcittBuildLookup(kCcittCodeCount, kCcittBlackCodes.data(), kCcittBlackLengths.data(), kCcittLookupBits,
                         l.data());
        return l;
    }();
    static const CcittCodes codes = {kCcittWhiteLengths.data(), kCcittBlackLengths.data(), white.data(),
                                     black.data()};
    return codes;
}

}  // namespace pxtest

#endif
