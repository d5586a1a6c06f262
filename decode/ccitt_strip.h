// Walking through a fax strip from row to row (see ccitt.h for the entry
// point): the EOL search of T.4 data and the window of data copied into
// bounceBuf for data far into a large strip.
#ifndef PXTIFF_DECODE_CCITT_STRIP_H
#define PXTIFF_DECODE_CCITT_STRIP_H

#include <cstdint>

#include "decode/bit_reader.h"

namespace pxtiff {

// Data from this byte of a strip on is decoded from a copy in bounceBuf (when
// the image has one), which starts this many bytes before the row's byte.
constexpr uint32_t kCcittBounceStart = 61440;
constexpr uint32_t kCcittBounceBack = 10;
constexpr uint32_t kCcittBounceBytes = 4096;

// Looks from the reader's position on for the first EOL code (eleven 0 bits
// and a 1) lying wholly inside the reader's data, and moves the position to
// the bit after its 1. Returns false, the position unchanged, when there is none.
bool CcittFindEol(BitReader *reader);

}  // namespace pxtiff

#endif
