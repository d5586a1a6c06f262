// TIFF LZW, and the old-style LZW of early writers.
//
// A strip is read twice, with no code array in between. A scan first walks
// the codes to find out whether the stream is corrupt (its code width would
// have to pass 12 bits), where the expansion will stop, and how many of the
// codes before that point write bytes; a corrupt stream is refused before
// any byte of the strip buffer changes. The expansion then reads the codes
// again and turns each straight into its string in the strip buffer. Both
// passes take the codes in groups of four, each group loaded from the bytes
// at its own bit position, so that a group never waits on the bit count the
// group before it left; the codes around a Clear, an unusual code or the
// buffer's last eight bytes go one at a time through the accumulator.
//
// Every string of the table other than the single bytes is a stretch of the
// output already written: the entry made at a code is the string written
// for the code before it followed by the first byte written for this one,
// and those bytes lie side by side in the strip buffer. So an entry keeps
// where that stretch starts and how long it is, and expanding a code is one
// block copy from earlier in the same strip instead of a walk along prefix
// links. Entries are only ever read after being made in the current table
// cycle, and each strip starts a new cycle, so the stretch is always one of
// this strip's bytes. While enough codes are known to follow, a string is
// copied in whole 16-byte pieces: what a piece writes past the string's end
// the following strings overwrite, since each writes at least one byte.
//
// Old-style strips (their first bytes 00 and then an odd byte: a Clear code
// packed least significant bit first) are written by early LZW coders: the
// codes are packed least significant bit first, and each width grows one
// code later than TIFF's (no early change). They are told apart from TIFF's
// LZW, whose first code is Clear and whose first byte is therefore 80, by
// those two bytes alone, and decoded with the same table and expansion.
#include "decode/lzw.h"

#include <cstring>

#include "decode/strip_buffers.h"
#include "tiff/status.h"

namespace pxtiff {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableEntries = 4096;
constexpr uint32_t kPiece = 16;  // the block copy's piece

// One string of the table (codes 258 and up): `length` bytes of the output
// starting at `offset`. A table cycle makes strings of up to 3838 bytes (a
// long run of one byte value grows its string by one every code).
struct LzwEntry {
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(LzwEntry) == 8);

// The block `lzwState` names holds the whole decoder state: this header and
// the string table (kTableEntries entries). One block, so that releasing it
// never depends on a lock succeeding.
struct LzwStateHeader {
    uint32_t stripBytes;  // S: a TIFF LZW strip is taken to end after S + 1 codes
    uint32_t reserved;
};
static_assert(sizeof(LzwStateHeader) == 8);
constexpr uint32_t kTableOffset = sizeof(LzwStateHeader);
constexpr uint32_t kStateBytes = kTableOffset + kTableEntries * sizeof(LzwEntry);

LzwEntry *TableOf(uint8_t *state) { return reinterpret_cast<LzwEntry *>(state + kTableOffset); }

inline uint64_t LoadLe64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
inline uint64_t LoadBe64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The bit stream of a strip, held in a 64-bit accumulator. `Refill` tops it
// up to at least 56 bits: with eight bytes at once while they lie inside the
// buffer, byte by byte (zeros past the buffer) near its end. Bits below the
// valid ones are either zero or already the stream's next bits, so or-ing a
// load over them is exact. The caller bounds the codes by the strip's bits,
// so the zeros past the buffer are never taken as a code.
//
// TIFF's order: most significant bit first, the accumulator filled from its top.
struct MsbFirst {
    static constexpr bool kOldStyle = false;
    const uint8_t *data;
    size_t pos = 0;         // the next byte to load
    size_t fastEnd, size;   // eight bytes load at once while pos < fastEnd
    uint64_t acc = 0;
    uint32_t bits = 0;
    MsbFirst(const uint8_t *bytes, size_t bufferBytes)
        : data(bytes), fastEnd(bufferBytes >= 8 ? bufferBytes - 7 : 0), size(bufferBytes) {}
    inline void Refill() {
        if (pos < fastEnd) {
            acc |= LoadBe64(data + pos) >> bits;
            pos += (63 - bits) >> 3;
            bits |= 56;
        } else {
            while (bits <= 56) {
                const uint64_t b = pos < size ? data[pos] : 0;
                acc |= b << (56 - bits);
                ++pos;
                bits += 8;
            }
        }
    }
    // A code of `width` bits; after a Refill four codes of up to 12 bits are there.
    inline uint32_t Get(uint32_t width) {
        const uint32_t code = static_cast<uint32_t>(acc >> (64 - width));
        acc <<= width;
        bits -= width;
        return code;
    }
    inline uint32_t Take(uint32_t width) {
        Refill();
        return Get(width);
    }
    // The stream's position in bits, and a jump to one.
    uint64_t BitPos() const { return uint64_t{pos} * 8 - bits; }
    void Seek(uint64_t bitPos) {
        pos = static_cast<size_t>(bitPos >> 3);
        acc = 0;
        bits = 0;
        Refill();
        const uint32_t skip = static_cast<uint32_t>(bitPos & 7);
        acc <<= skip;
        bits -= skip;
    }
    // The eight bytes from bitPos's byte on, shifted so that the codes
    // from bitPos start at their usual place (57 bits or more are valid);
    // `Nth` takes the i-th code of `width` bits from them.
    static inline uint64_t Group(const uint8_t *bytes, uint64_t bitPos) {
        return LoadBe64(bytes + (bitPos >> 3)) << (bitPos & 7);
    }
    static inline uint32_t Nth(uint64_t v, uint32_t shift, uint32_t mask) { return static_cast<uint32_t>(v >> shift) & mask; }
    static uint32_t Shift(uint32_t i, uint32_t width) { return 64 - (i + 1) * width; }
};

// The old style's order: least significant bit first, filled from the bottom.
struct LsbFirst {
    static constexpr bool kOldStyle = true;
    const uint8_t *data;
    size_t pos = 0;
    size_t fastEnd, size;
    uint64_t acc = 0;
    uint32_t bits = 0;
    LsbFirst(const uint8_t *bytes, size_t bufferBytes)
        : data(bytes), fastEnd(bufferBytes >= 8 ? bufferBytes - 7 : 0), size(bufferBytes) {}
    inline void Refill() {
        if (pos < fastEnd) {
            acc |= LoadLe64(data + pos) << bits;
            pos += (63 - bits) >> 3;
            bits |= 56;
        } else {
            while (bits <= 56) {
                const uint64_t b = pos < size ? data[pos] : 0;
                acc |= b << bits;
                ++pos;
                bits += 8;
            }
        }
    }
    inline uint32_t Get(uint32_t width) {
        const uint32_t code = static_cast<uint32_t>(acc) & ((1u << width) - 1);
        acc >>= width;
        bits -= width;
        return code;
    }
    inline uint32_t Take(uint32_t width) {
        Refill();
        return Get(width);
    }
    uint64_t BitPos() const { return uint64_t{pos} * 8 - bits; }
    void Seek(uint64_t bitPos) {
        pos = static_cast<size_t>(bitPos >> 3);
        acc = 0;
        bits = 0;
        Refill();
        const uint32_t skip = static_cast<uint32_t>(bitPos & 7);
        acc >>= skip;
        bits -= skip;
    }
    static inline uint64_t Group(const uint8_t *bytes, uint64_t bitPos) {
        return LoadLe64(bytes + (bitPos >> 3)) >> (bitPos & 7);
    }
    static inline uint32_t Nth(uint64_t v, uint32_t shift, uint32_t mask) { return static_cast<uint32_t>(v >> shift) & mask; }
    static uint32_t Shift(uint32_t i, uint32_t width) { return i * width; }
};

// The code widths. `counter` counts the codes since the last Clear from 258;
// TIFF's width grows when it reaches 512, 1024 and 2048 (one code before the
// table needs the wider codes), the old style's one code later. A counter
// reaching the next step at 12 bits means a 13-bit code would follow: the
// stream is corrupt unless that code was EndOfInformation or Clear.
template <bool kOldStyle>
struct Widths {
    uint32_t width = 9;
    uint32_t counter = kFirstFree;
    uint32_t growAt = 512 + (kOldStyle ? 1 : 0);
    void Clear() {
        width = 9;
        counter = kFirstFree;
        growAt = 512 + (kOldStyle ? 1 : 0);
    }
    // After counter reached growAt; false when the width would pass 12.
    bool Grow() {
        if (++width > 12) return false;
        growAt = ((growAt - (kOldStyle ? 1 : 0)) << 1) + (kOldStyle ? 1 : 0);
        return true;
    }
};

// Groups of four codes of one width, each read straight from the bytes at
// its bit position (so that groups do not wait on each other), while the
// eight bytes a group loads lie inside the buffer: bit positions below
// fastEnd. The scan and the expansion read their ordinary codes this way.
template <class Reader>
struct CodeGroups {
    const uint8_t *data;
    uint64_t fastEnd;
    uint32_t mask;
    uint32_t s0, s1, s2, s3;
    CodeGroups(const Reader &reader, uint32_t width)
        : data(reader.data),
          fastEnd(reader.size >= 8 ? uint64_t{reader.size - 8} * 8 + 1 : 0),
          mask((1u << width) - 1),
          s0(Reader::Shift(0, width)),
          s1(Reader::Shift(1, width)),
          s2(Reader::Shift(2, width)),
          s3(Reader::Shift(3, width)) {}
    inline void Read(uint64_t bitPos, uint32_t &c0, uint32_t &c1, uint32_t &c2, uint32_t &c3) const {
        const uint64_t v = Reader::Group(data, bitPos);
        c0 = Reader::Nth(v, s0, mask);
        c1 = Reader::Nth(v, s1, mask);
        c2 = Reader::Nth(v, s2, mask);
        c3 = Reader::Nth(v, s3, mask);
    }
};

// What the scan finds.
struct LzwScan {
    uint16_t status;     // kOk or kLzwCorrupt
    uint64_t end;        // codes the expansion takes: it stops at the code of this index
    uint64_t piecesEnd;  // before this index at least kPiece codes that write bytes follow every code
};

// True when one of four codes is Clear or EndOfInformation, or names an
// entry at or past the next free one (`counter` - 1 is the next free entry
// at the first of them).
inline bool AnySpecial(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t counter) {
    return ((c0 - kClear < 2u) | (c1 - kClear < 2u) | (c2 - kClear < 2u) | (c3 - kClear < 2u) | (c0 >= counter) |
            (c1 >= counter + 1) | (c2 >= counter + 2) | (c3 >= counter + 3)) != 0;
}

// The scan: reads the codes as the expansion will, within the strip's bits
// and at most `capacity` codes, until EndOfInformation. It finds where the
// expansion stops (EndOfInformation, a code past the next free entry, a
// first code after Clear that names no single byte, or the end of the codes;
// a stream that does not start with Clear gives nothing at all), and goes on
// to the stream's end for the width check alone.
template <class Reader>
LzwScan ScanCodes(Reader reader, uint64_t bitsLeft, uint64_t capacity) {
    Widths<Reader::kOldStyle> w;
    LzwScan scan = {kOk, 0, 0};
    // A stream that does not start with Clear writes nothing.
    bool expanding = false;
    if (bitsLeft >= 9 && capacity > 0) {
        Reader first = reader;
        expanding = first.Take(9) == kClear;
    }
    uint64_t count = 0;
    uint64_t lastClear = 0;  // the index after the last Clear
    for (;;) {
        uint64_t run = w.growAt - w.counter;
        if (run > capacity - count) run = capacity - count;
        if (run > bitsLeft / w.width) run = bitsLeft / w.width;
        if (run == 0) break;  // a full count or the strip's end: the stream ends here
        const uint32_t width = w.width;
        uint32_t counter = w.counter;  // before each code: the next free entry + 1
        uint64_t k = 0;
        uint32_t code = 0;
        while (k < run) {
            // Four ordinary codes at a time, each group read straight from
            // the bytes at its bit position (so that groups do not wait on
            // each other); one at a time around anything else and near the
            // buffer's end.
            if (k + 4 <= run) {
                const CodeGroups<Reader> groups(reader, width);
                uint64_t bitPos = reader.BitPos();
                const uint64_t startPos = bitPos;
                const uint64_t fastEnd = groups.fastEnd;
                while (k + 4 <= run && bitPos < fastEnd) {
                    uint32_t c0, c1, c2, c3;
                    groups.Read(bitPos, c0, c1, c2, c3);
                    if (AnySpecial(c0, c1, c2, c3, counter)) break;
                    k += 4;
                    counter += 4;
                    code = c3;
                    bitPos += 4 * width;
                }
                if (bitPos != startPos) {
                    reader.Seek(bitPos);
                    continue;
                }
                if (k + 4 <= run && bitPos < fastEnd) {
                    // A special code among the next four: take them one at a time.
                    for (int i = 0; i < 4; ++i) {
                        code = reader.Take(width);
                        ++k;
                        if (code - kClear < 2u) break;
                        if (expanding && code >= counter) {
                            expanding = false;
                            scan.end = count + k - 1;
                        }
                        ++counter;
                    }
                    if (code - kClear < 2u) break;
                    continue;
                }
            }
            code = reader.Take(width);
            ++k;
            if (code - kClear < 2u) break;  // Clear or EndOfInformation
            if (expanding && code >= counter) {
                // Past the next free entry (258 and up right after a Clear).
                expanding = false;
                scan.end = count + k - 1;
            }
            ++counter;
        }
        count += k;
        bitsLeft -= k * width;
        if (code == kClear) {
            lastClear = count;
            w.Clear();
            continue;
        }
        if (code == kEndOfInformation) {
            if (expanding) scan.end = count - 1;
            expanding = false;
            break;
        }
        w.counter += static_cast<uint32_t>(k);
        if (w.counter == w.growAt && !w.Grow()) {
            scan.status = kLzwCorrupt;
            return scan;
        }
    }
    if (expanding) scan.end = count;
    // The last kPiece codes before the end write bytes when no Clear is
    // among them (a Clear later than that is rare: then no string of the
    // strip is copied in pieces).
    if (scan.end >= lastClear + kPiece) scan.piecesEnd = scan.end - kPiece;
    return scan;
}

// Copies a string that lies wholly before the destination: `length` bytes,
// and no byte past them. Short strings, the common case, go in at most two
// word moves that cover the string exactly.
inline void CopyExact(uint8_t *dst, const uint8_t *src, uint32_t length) {
    if (length >= 16) {
        std::memcpy(dst, src, length);
    } else if (length >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + length - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + length - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + length - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

// Copies a string that lies wholly before the destination in whole pieces:
// up to kPiece - 1 bytes past its end are written too. Each piece is loaded
// before it is stored; its bytes that matter lie before the destination, so
// no piece reads what an earlier one wrote.
inline void CopyPieces(uint8_t *dst, const uint8_t *src, uint32_t length) {
    uint32_t i = 0;
    do {
        uint8_t piece[kPiece];
        std::memcpy(piece, src + i, kPiece);
        std::memcpy(dst + i, piece, kPiece);
        i += kPiece;
    } while (i < length);
}

// The expansion of the first scan.end codes into at most outSize bytes at
// `out`. The scan has found them sound: only the output bound can end the
// expansion early here. A string that would pass outSize has its head
// written, and ends it; so does a single byte with the output full.
class Expansion {
public:
    Expansion(LzwEntry *table, uint8_t *out, uint32_t outSize) : table_(table), out_(out), outEnd_(out + outSize), dst_(out) {}

    void Clear() { nextCode_ = kEndOfInformation; }
    // Bytes written from the start (a string cut at the end counts whole up to it).
    uint32_t Written() const { return static_cast<uint32_t>(dst_ - out_); }

    // One code other than Clear; false once the output is full. With
    // kPieces, strings are copied in whole pieces where the output has room.
    template <bool kPieces>
    inline bool Step(uint32_t c) {
        if (c < 256) {
            if (dst_ == outEnd_) return false;
            // The first code of a cycle makes no entry: what it writes goes
            // to entry 257 (EndOfInformation), which no expansion reads.
            table_[nextCode_++] = LzwEntry{oldPos_, oldLength_ + 1};
            oldPos_ = static_cast<uint32_t>(dst_ - out_);
            oldLength_ = 1;
            *dst_++ = static_cast<uint8_t>(c);
            return true;
        }
        // A string: the new entry is the string of the code before and the
        // first byte of this one, which follows it in the output. When c is
        // that very entry, its last byte repeats its first.
        table_[nextCode_] = LzwEntry{oldPos_, oldLength_ + 1};
        const LzwEntry entry = table_[c];
        const bool isNew = c == nextCode_;
        ++nextCode_;
        const uint8_t *src = out_ + entry.offset;
        const uint32_t length = entry.length;
        const uint32_t room = static_cast<uint32_t>(outEnd_ - dst_);
        if (kPieces && length + (kPiece - 1) <= room) {
            CopyPieces(dst_, src, length - (isNew ? 1 : 0));
            if (isNew) dst_[length - 1] = *src;
        } else if (length > room) {
            // Only the part before outSize is written, and the strip ends.
            // It lies before the destination even for a new entry, whose
            // string reaches it only with its last byte.
            CopyExact(dst_, src, room);
            dst_ = outEnd_;
            return false;
        } else {
            CopyExact(dst_, src, length - (isNew ? 1 : 0));
            if (isNew) dst_[length - 1] = *src;
        }
        oldPos_ = static_cast<uint32_t>(dst_ - out_);
        oldLength_ = length;
        dst_ += length;
        return true;
    }

private:
    LzwEntry *const table_;
    uint8_t *const out_;
    uint8_t *const outEnd_;
    uint8_t *dst_;            // the next byte to write
    uint32_t nextCode_ = kEndOfInformation;  // the entry the next code makes; 257 right after a Clear
    uint32_t oldPos_ = 0;     // where the string of the code before starts
    uint32_t oldLength_ = 0;  // and its length
};

// Expands the codes from `index` to `until` (a point the scan found);
// false when the output got full. Four codes at a time while no Clear is
// among them: Clear changes the width of the codes after it.
template <bool kPieces, class Reader>
bool ExpandRange(Reader &reader, Widths<Reader::kOldStyle> &w, Expansion &x, uint64_t &index, uint64_t until) {
    while (index < until) {
        uint64_t run = w.growAt - w.counter;
        if (run > until - index) run = until - index;
        if (run == 0) {
            w.Grow();  // the scan has found the widths sound
            continue;
        }
        const uint32_t width = w.width;
        uint64_t k = 0;
        bool cleared = false;
        while (k < run) {
            if (k + 4 <= run) {
                // Groups of four read from their bit position, as in the scan.
                const CodeGroups<Reader> groups(reader, width);
                uint64_t bitPos = reader.BitPos();
                const uint64_t startPos = bitPos;
                const uint64_t fastEnd = groups.fastEnd;
                while (k + 4 <= run && bitPos < fastEnd) {
                    uint32_t c0, c1, c2, c3;
                    groups.Read(bitPos, c0, c1, c2, c3);
                    if (((c0 == kClear) | (c1 == kClear) | (c2 == kClear) | (c3 == kClear)) != 0) break;
                    k += 4;
                    bitPos += 4 * width;
                    if (!x.Step<kPieces>(c0) || !x.Step<kPieces>(c1) || !x.Step<kPieces>(c2) ||
                        !x.Step<kPieces>(c3))
                        return false;
                }
                if (bitPos != startPos) {
                    reader.Seek(bitPos);
                    continue;
                }
                if (k + 4 <= run && bitPos < fastEnd) {
                    // A Clear among the next four: up to it one at a time.
                    uint32_t c = 0;
                    for (int i = 0; i < 4; ++i) {
                        c = reader.Take(width);
                        ++k;
                        if (c == kClear) break;
                        if (!x.Step<kPieces>(c)) return false;
                    }
                    if (c == kClear) {
                        x.Clear();
                        cleared = true;
                        break;
                    }
                    continue;
                }
            }
            const uint32_t c = reader.Take(width);
            ++k;
            if (c == kClear) {
                x.Clear();
                cleared = true;
                break;
            }
            if (!x.Step<kPieces>(c)) return false;
        }
        index += k;
        if (cleared) {
            w.Clear();
        } else {
            w.counter += static_cast<uint32_t>(k);
        }
    }
    return true;
}

// Returns the bytes written from the start of `out`.
template <class Reader>
uint32_t ExpandCodes(Reader reader, const LzwScan &scan, LzwEntry *table, uint8_t *out, uint32_t outSize) {
    Widths<Reader::kOldStyle> w;
    Expansion x(table, out, outSize);
    uint64_t index = 0;
    if (ExpandRange<true>(reader, w, x, index, scan.piecesEnd)) ExpandRange<false>(reader, w, x, index, scan.end);
    return x.Written();
}

template <class Reader>
uint16_t DecodeStrip(const uint8_t *raw, uint32_t rawBytes, uint32_t n, uint64_t capacity, LzwEntry *table,
                     uint8_t *out, uint32_t outSize, uint32_t *written) {
    const LzwScan scan = ScanCodes(Reader(raw, rawBytes), uint64_t{n} * 8, capacity);
    if (scan.status != kOk) return scan.status;
    if (scan.end > 0) *written = ExpandCodes(Reader(raw, rawBytes), scan, table, out, outSize);
    return kOk;
}

}  // namespace

uint64_t LzwStateBytes(uint32_t) { return kStateBytes; }

uint16_t LzwOpen(ImageDesc *desc, uint32_t S) {
    desc->lzwState = nullptr;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, kStateBytes);
    if (handle == nullptr) return kNoMemory;
    uint8_t *state = static_cast<uint8_t *>(GlobalLock(handle));
    if (state == nullptr) {
        GlobalFree(handle);
        return kNoMemory;
    }
    // Entries from 258 on are written by the expansion and read only after
    // being written in the same table cycle; they start out as zeros all the
    // same, so the block never holds bytes the filter did not write.
    const LzwStateHeader header = {S, 0};
    std::memcpy(state, &header, sizeof header);
    std::memset(state + kTableOffset, 0, kTableEntries * sizeof(LzwEntry));
    GlobalUnlock(handle);
    desc->lzwState = handle;
    return kOk;
}

uint16_t LzwDecodeStrip(ImageDesc *desc, uint32_t n, uint32_t outSize, HGLOBAL stripBuf, uint32_t *produced) {
    if (produced != nullptr) *produced = 0;
    if (desc->lzwState == nullptr) return kOk;
    // Stay inside the buffers whatever the caller passes: the odd byte's pair
    // partner must lie inside rawStrip, the output inside stripBuf.
    const uint32_t rawLimit = desc->rawStripSize > 0 ? desc->rawStripSize - 1 : 0;
    if (n > rawLimit) n = rawLimit;
    if (outSize > desc->stripBufBytes) outSize = desc->stripBufBytes;

    // A lock that fails leaves the strip buffer as it was; the strip counts
    // as decoded.
    uint16_t status = kOk;
    uint8_t *state = static_cast<uint8_t *>(GlobalLock(desc->lzwState));
    uint8_t *raw = static_cast<uint8_t *>(GlobalLock(desc->rawStrip));
    uint8_t *out = static_cast<uint8_t *>(GlobalLock(stripBuf));
    if (state != nullptr && raw != nullptr && out != nullptr) {
        LzwStateHeader header;
        std::memcpy(&header, state, sizeof header);
        const uint64_t capacity = uint64_t{header.stripBytes} + 1;
        const uint32_t rawBytes = desc->rawStripSize;
        uint32_t written = 0;
        if (n >= 2 && raw[0] == 0 && (raw[1] & 1) != 0) {
            // Old-style strips are not held to S + 1 codes: that bound came
            // from the code array of earlier builds, which never read them.
            status = DecodeStrip<LsbFirst>(raw, rawBytes, n, UINT64_MAX, TableOf(state), out, outSize, &written);
        } else {
            status = DecodeStrip<MsbFirst>(raw, rawBytes, n, capacity, TableOf(state), out, outSize, &written);
        }
        if (produced != nullptr) *produced = written;
    }
    if (out != nullptr) GlobalUnlock(stripBuf);
    if (raw != nullptr) GlobalUnlock(desc->rawStrip);
    if (state != nullptr) GlobalUnlock(desc->lzwState);
    return status;
}

// The table lives inside the LzwState block, which ReleaseImageDesc frees
// right after this: there is nothing else to free.
void LzwRelease(ImageDesc *) {}

}  // namespace pxtiff
