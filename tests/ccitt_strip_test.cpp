// Walking through fax strips: what lies between rows for each Compression,
// the position kept in the save area, line synchronisation at EOLs, the copy
// of data far into a large strip, and the bounds of the data a row may use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "decode/ccitt.h"
#include "decode/ccitt_strip.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "support/bit_writer.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

using pxtest::BitWriter;

// A description holding one strip, with the buffers the strip code would give
// it, and the stream block whose save area keeps the position.
class FaxStrip {
public:
    struct Options {
        uint16_t compression = 2;
        uint16_t width = 8;
        bool t4Present = false;
        uint32_t t4Options = 0;
        bool bounce = false;
        // What rawStrip holds after the strip's data (its 16 bytes of slack).
        uint8_t slack = 0x00;
    };
    FaxStrip(const std::vector<uint8_t> &strip, const Options &o) : sb_(std::make_unique<StreamBlock>()) {
        ImageDesc &d = sb_->desc;
        ResetImageDesc(&d);
        d.Rec(kPosCompression).SetShortValue(o.compression);
        d.Rec(kPosImageWidth).SetShortValue(o.width);
        if (o.t4Present) {
            d.Rec(kPosT4Options).present = 1;
            d.Rec(kPosT4Options).SetLongValue(o.t4Options);
        }
        d.rowBytes = static_cast<uint16_t>((o.width + 7) / 8);
        d.stripBufBytes = d.rowBytes + 128u;
        d.stripBuf = Alloc(d.stripBufBytes, 0xEE);
        if (d.TwoDimensional()) d.refRow = Alloc(d.rowBytes + 128u, 0x00);
        d.rawStripSize = static_cast<uint32_t>(strip.size()) + 16;
        d.rawStrip = Alloc(d.rawStripSize, o.slack);
        Write(d.rawStrip, strip);
        d.rawStripBytes = static_cast<uint32_t>(strip.size());
        if (o.bounce) d.bounceBuf = Alloc(kCcittBounceBytes, 0xEE);
        EXPECT_EQ(CcittOpen(&d), kOk);
        CcittStartStrip(&d, 1);
    }
    ~FaxStrip() {
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        ReleaseImageDesc(&sb_->desc);
    }

    // One row as FetchRow asks for it: the reference row is the row decoded
    // before (or blank for the strip's first row, `first`).
    int16_t Row(bool first = false) { return CcittDecodeRow(sb_->save, &sb_->desc, first); }
    std::vector<uint8_t> RowBytes() { return Read(sb_->desc.stripBuf, sb_->desc.rowBytes); }
    std::vector<uint8_t> Bounce(uint32_t n) { return Read(sb_->desc.bounceBuf, n); }
    SaveArea &save() { return sb_->save; }
    // The strip's work budget, in the fax decoder's record.
    uint64_t Budget() {
        const auto *state = static_cast<const CcittState *>(GlobalLock(sb_->desc.decoderState));
        const uint64_t budget = state->budget;
        GlobalUnlock(sb_->desc.decoderState);
        return budget;
    }
    void SetBudget(uint64_t budget) {
        auto *state = static_cast<CcittState *>(GlobalLock(sb_->desc.decoderState));
        state->budget = budget;
        GlobalUnlock(sb_->desc.decoderState);
    }
    ImageDesc &desc() { return sb_->desc; }
    StreamBlock *sb() { return sb_.get(); }

    static HGLOBAL Alloc(uint32_t n, uint8_t fill) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
        std::memset(GlobalLock(h), fill, n);
        GlobalUnlock(h);
        return h;
    }
    static void Write(HGLOBAL h, const std::vector<uint8_t> &bytes) {
        std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
        GlobalUnlock(h);
    }
    static std::vector<uint8_t> Read(HGLOBAL h, uint32_t n) {
        const auto *p = static_cast<const uint8_t *>(GlobalLock(h));
        std::vector<uint8_t> v(p, p + n);
        GlobalUnlock(h);
        return v;
    }

private:
    std::unique_ptr<StreamBlock> sb_;
};

FaxStrip::Options Mh(uint16_t width = 8) {
    FaxStrip::Options o;
    o.width = width;
    return o;
}
FaxStrip::Options T4(bool present, uint32_t options, uint16_t width = 8) {
    FaxStrip::Options o;
    o.compression = 3;
    o.t4Present = present;
    o.t4Options = options;
    o.width = width;
    return o;
}
FaxStrip::Options T6(uint16_t width = 8) {
    FaxStrip::Options o;
    o.compression = 4;
    o.width = width;
    return o;
}

struct Step {
    int16_t status;
    std::vector<uint8_t> row;
    uint32_t stripPos;
    uint16_t bitPos;
};

void ExpectRows(FaxStrip &f, const std::vector<Step> &steps, const char *name) {
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(f.Row(i == 0), steps[i].status) << name << " row " << i;
        EXPECT_EQ(f.RowBytes(), steps[i].row) << name << " row " << i;
        EXPECT_EQ(f.save().stripPos, steps[i].stripPos) << name << " row " << i;
        EXPECT_EQ(f.save().bitPos, steps[i].bitPos) << name << " row " << i;
    }
}

TEST(CcittDecodeRow, ModifiedHuffmanRowsStartOnBytes) {
    // white 2, black 4, white 2 ends at bit 3 of byte 1; the next row is white 8
    BitWriter w;
    w.Bits("0111 011 0111").Align().Bits("10011").Align();
    FaxStrip f(w.bytes(), Mh());
    ExpectRows(f,
               {{kOk, {0x3C}, 2, 0},  // bytes 0 and 1 consumed
                {kOk, {0x00}, 3, 0},
                {kOk, {0x00}, 3, 0}},  // data used up: white, nothing read
               "MH");
}

TEST(CcittDecodeRow, ModifiedHuffmanFailureRepeats) {
    BitWriter w;
    w.Bits("000000001111").Align();
    FaxStrip f(w.bytes(), Mh());
    ExpectRows(f, {{kNoCcittCode, {0x00}, 0, 0}, {kNoCcittCode, {0x00}, 0, 0}}, "MH failure");
}

TEST(CcittDecodeRow, T4RowsFollowTheirEol) {
    BitWriter w;
    w.Zeros(4).Eol().Bits("1000 11 1000");  // fill bits before the EOL
    w.Eol().Bits("1011 011");                // no tag bit: 1011 is white 4
    FaxStrip absent(w.bytes(), T4(false, 0));
    ExpectRows(absent, {{kOk, {0x18}, 3, 2}, {kOk, {0x0F}, 5, 5}}, "T4Options absent");
    FaxStrip zero(w.bytes(), T4(true, 4));  // bit 0 clear: one-dimensional, no tag bit
    ExpectRows(zero, {{kOk, {0x18}, 3, 2}, {kOk, {0x0F}, 5, 5}}, "T4Options 4");
}

TEST(CcittDecodeRow, T4TagBitChoosesTheCoding) {
    BitWriter w;
    w.Eol().Bit(true).Bits("0111 011 0111");  // one-dimensional: 0x3C
    w.Eol().Bit(false).Bits("1 1 1");          // two-dimensional against it
    w.Eol().Bit(true).Bits("1110 11");         // one-dimensional: white 6, black 2 (as 2D the same bits differ)
    FaxStrip f(w.bytes(), T4(true, 1));
    ExpectRows(f, {{kOk, {0x3C}, 3, 0}, {kOk, {0x3C}, 5, 0}, {kOk, {0x03}, 7, 3}}, "T4 2D");
}

TEST(CcittDecodeRow, T6RowsFollowEachOther) {
    BitWriter w;
    w.Bits("001 1000 11 1");  // horizontal white 3 black 2, vertical 0: 0x18
    w.Bits("1 1 1");          // against 0x18
    FaxStrip f(w.bytes(), T6());
    ExpectRows(f, {{kOk, {0x18}, 1, 2}, {kOk, {0x18}, 1, 5}}, "T6");
}

TEST(CcittDecodeRow, T6FailureRetriesAgainstThePartialRow) {
    BitWriter w;
    w.Bits("001 1000 0011");  // white 3, black 5 passes width 6
    FaxStrip f(w.bytes(), T6(6));
    EXPECT_EQ(f.Row(true), kCcittRunsPastWidth);
    EXPECT_EQ(f.save().stripPos, 0u);
    EXPECT_EQ(f.save().bitPos, 0u);
    EXPECT_EQ(f.Row(false), kCcittRunsPastWidth);
    EXPECT_EQ(f.save().stripPos, 0u);
}

TEST(CcittDecodeRow, T6EndOfPage) {
    BitWriter w;
    w.Bits("1").Bits("000000000001 000000000001");
    FaxStrip f(w.bytes(), T6());
    EXPECT_EQ(f.Row(true), kOk);
    EXPECT_EQ(f.save().blankRest, 0);
    EXPECT_EQ(f.Row(), kOk);
    EXPECT_EQ(f.save().blankRest, 1);
    EXPECT_EQ(f.save().stripPos, 0u);
    EXPECT_EQ(f.save().bitPos, 1u);
}

TEST(CcittDecodeRow, T4DoubleEolCostsOneRow) {
    BitWriter w;
    w.Eol().Eol().Bits("1000 11 1000");
    FaxStrip f(w.bytes(), T4(false, 0));
    ExpectRows(f, {{kNoCcittCode, {0x00}, 1, 4}, {kOk, {0x18}, 4, 2}}, "EOL EOL");
}

TEST(CcittDecodeRow, T4DamagedRowIsResynchronised) {
    BitWriter w;
    w.Eol().Bits("1000 11 0000 0000");  // white 3, black 2, then no code
    w.Eol().Bits("1000 11 1000");
    FaxStrip f(w.bytes(), T4(false, 0));
    ExpectRows(f, {{kNoCcittCode, {0x18}, 1, 4}, {kOk, {0x18}, 6, 0}}, "damaged");
}

TEST(CcittDecodeRow, T4EolAtTheEndOfTheData) {
    BitWriter w;
    w.Zeros(12).Eol();  // the EOL's 1 is the last bit: no row follows
    FaxStrip f(w.bytes(), T4(false, 0));
    ExpectRows(f, {{kOk, {0x00}, 3, 0}, {kOk, {0x00}, 3, 0}}, "EOL at end");
}

TEST(CcittDecodeRow, T4WithoutEol) {
    // No EOL in the data: the row is decoded from the position.
    BitWriter w;
    w.Bits("1000 11 1000");
    FaxStrip f(w.bytes(), T4(false, 0));
    ExpectRows(f, {{kOk, {0x18}, 1, 2}}, "no EOL");
    // No EOL and the tag bit takes the last bit: nothing left, -1.
    FaxStrip last({0xFF}, T4(true, 1));
    last.save().bitPos = 7;
    EXPECT_EQ(last.Row(true), kFileAccess);
    EXPECT_EQ(last.save().stripPos, 1u);
    EXPECT_EQ(last.save().bitPos, 0u);
}

// A row whose codes run past the end of the strip's data fails; the slack
// after the data, which here would complete the row, is never read.
TEST(CcittDecodeRow, DataEndingMidRow) {
    struct Case {
        const char *name;
        FaxStrip::Options options;
        const char *bits;  // whole bytes, the last code cut by the end
        uint8_t slack;     // the bytes after the data, which would complete it
    };
    const Case cases[] = {
        {"MH", Mh(), "1000 11 10", 0x00},                   // white 3 cut after "10"
        {"T4", T4(false, 0), "0000 000000000001 1000 11 10", 0x00},
        {"T6", T6(), "001 1000 1", 0xFF},                   // black 2 (11) cut after its first bit
    };
    for (const Case &c : cases) {
        BitWriter w;
        w.Bits(c.bits);
        ASSERT_EQ(w.bitCount() % 8, 0u) << c.name;
        FaxStrip::Options o = c.options;
        o.slack = c.slack;
        FaxStrip f(w.bytes(), o);
        const uint32_t posBefore = f.save().stripPos;
        EXPECT_EQ(f.Row(true), kNoCcittCode) << c.name;
        EXPECT_EQ(f.RowBytes()[0], c.options.compression == 4 ? 0x00 : 0x18) << c.name;
        if (c.options.compression != 3) {
            EXPECT_EQ(f.save().stripPos, posBefore) << c.name;
        }
    }
}

TEST(CcittDecodeRow, DamagedBitPositionIsRefused) {
    BitWriter w;
    w.Bits("1000 11 1000");
    FaxStrip f(w.bytes(), Mh());
    f.save().bitPos = 9;
    EXPECT_EQ(f.Row(true), kNoCcittCode);
    EXPECT_EQ(f.RowBytes(), std::vector<uint8_t>{0x00});
    EXPECT_EQ(f.save().stripPos, 0u);
    EXPECT_EQ(f.save().bitPos, 9u);
    f.save().stripPos = 5000;  // past the data: a white row
    EXPECT_EQ(f.Row(), kOk);
}

// A strip of 70000 bytes of modified Huffman rows of white 8 (10011 then 3
// fill bits, one byte each), with a bounceBuf.
std::vector<uint8_t> WhiteRows(uint32_t n) { return std::vector<uint8_t>(n, 0x98); }

TEST(CcittDecodeRow, BounceWindow) {
    std::vector<uint8_t> strip = WhiteRows(70000);
    strip[61439] = 0x8E;  // 1000 11 10 00 (white 3, black 2, white 3) over two bytes
    strip[61440] = 0x00;
    for (uint32_t i = 61430; i < 61439; ++i) strip[i] = static_cast<uint8_t>(i);  // marks for the copy
    strip[61441] = 0x8E;  // the same row in bytes 61441 and 61442
    strip[61442] = 0x00;
    FaxStrip::Options o = Mh();
    o.bounce = true;
    FaxStrip f(strip, o);

    f.save().stripPos = 61439;  // in place: bounceBuf untouched
    EXPECT_EQ(f.Row(true), kOk);
    EXPECT_EQ(f.RowBytes(), std::vector<uint8_t>{0x18});
    EXPECT_EQ(f.Bounce(16), std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(f.save().stripPos, 61441u);

    f.save().stripPos = 61441;  // from the copy, whose first 10 bytes are 61431 to 61440
    EXPECT_EQ(f.Row(), kOk);
    EXPECT_EQ(f.RowBytes(), std::vector<uint8_t>{0x18});
    EXPECT_EQ(f.Bounce(12), std::vector<uint8_t>(strip.begin() + 61431, strip.begin() + 61443));
    EXPECT_EQ(f.save().stripPos, 61443u);

    f.save().stripPos = 61440;  // the first byte copied: bytes 61430 to 61439 before it
    f.Row();
    EXPECT_EQ(f.Bounce(10), std::vector<uint8_t>(strip.begin() + 61430, strip.begin() + 61440));

    f.save().stripPos = 69000;  // the copy holds 68990 to 69999, 1010 bytes
    std::vector<uint8_t> before = f.Bounce(kCcittBounceBytes);
    EXPECT_EQ(f.Row(), kOk);
    std::vector<uint8_t> after = f.Bounce(kCcittBounceBytes);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 1010),
              std::vector<uint8_t>(strip.begin() + 68990, strip.end()));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 1010, after.end()),
              std::vector<uint8_t>(before.begin() + 1010, before.end()));
    EXPECT_EQ(f.save().stripPos, 69001u);
}

// A row far into a strip may use the bytes of the copy only: a row of 4500
// bytes of codes decodes in place but not from the copy, whose data ends
// 4086 bytes after the row's first byte.
TEST(CcittDecodeRow, BounceWindowBoundsTheRow) {
    const uint16_t width = 8000;  // white 1, black 1, ...: 9 bits per 2 pixels
    BitWriter row;
    for (int i = 0; i < width / 2; ++i) row.Bits("000111 010");
    row.Align();
    ASSERT_EQ(row.bytes().size(), 4500u);
    std::vector<uint8_t> strip = WhiteRows(70000);
    std::copy(row.bytes().begin(), row.bytes().end(), strip.begin());
    std::copy(row.bytes().begin(), row.bytes().end(), strip.begin() + 62000);
    FaxStrip::Options o = Mh(width);
    o.bounce = true;
    FaxStrip f(strip, o);
    EXPECT_EQ(f.Row(true), kOk);
    EXPECT_EQ(f.RowBytes(), std::vector<uint8_t>(1000, 0x55));
    EXPECT_EQ(f.save().stripPos, 4500u);
    f.save().stripPos = 62000;
    EXPECT_EQ(f.Row(), kNoCcittCode);
    EXPECT_EQ(f.save().stripPos, 62000u);
}

// Every lock the row takes may fail: 1001, the position unchanged, no lock left held.
TEST(CcittDecodeRow, FailedLocks) {
    struct Case {
        const char *name;
        FaxStrip::Options options;
        std::vector<uint8_t> strip;
        uint32_t stripPos;
    };
    BitWriter t4;
    t4.Eol().Bit(false).Bits("1");
    std::vector<uint8_t> bounced = WhiteRows(62000);
    FaxStrip::Options bounce = Mh();
    bounce.bounce = true;
    const Case cases[] = {
        {"MH", Mh(), WhiteRows(4), 0},
        {"T4 2D", T4(true, 1), t4.bytes(), 0},
        {"bounce", bounce, bounced, 61500},
    };
    for (const Case &c : cases) {
        FaxStrip f(c.strip, c.options);
        f.save().stripPos = c.stripPos;
        pxmem::ResetCounters();
        ASSERT_EQ(CcittDecodeRow(f.save(), &f.desc(), true), kOk) << c.name;
        const uint32_t locks = pxmem::LockCalls();
        for (uint32_t n = 1; n <= locks; ++n) {
            f.save().stripPos = c.stripPos;
            f.save().bitPos = 0;
            pxmem::ResetCounters();
            pxmem::FailLockAt(n);
            const int16_t status = CcittDecodeRow(f.save(), &f.desc(), true);
            pxmem::ResetCounters();
            EXPECT_EQ(status, kNoMemory) << c.name << " lock " << n;
            EXPECT_EQ(f.save().stripPos, c.stripPos) << c.name << " lock " << n;
            EXPECT_EQ(f.save().bitPos, 0u) << c.name << " lock " << n;
            EXPECT_EQ(pxmem::HeldLocks(), 0) << c.name << " lock " << n;
        }
    }
}

// A lock that fails changes nothing: the row decoded before stays in stripBuf
// (the reference of a two-dimensional row), and so does the position, so the
// row tried again comes out as it does without the fault.
TEST(CcittDecodeRow, AFailedLockLeavesTheReferenceForTheRetry) {
    BitWriter w;
    w.Bits("001 1000 11 1");  // horizontal white 3 black 2, vertical 0: 0x18
    w.Bits("010 1 1");        // against 0x18: VL1, V0, V0 gives 0x38
    const FaxStrip::Options kinds[] = {T6(), T4(true, 1)};
    for (const FaxStrip::Options &o : kinds) {
        SCOPED_TRACE(o.compression);
        BitWriter t4;
        t4.Eol().Bit(true).Bits("0111 10 1000").Eol().Bit(false).Bits("010 1 1");  // 1D white 2 black 3 white 3: 0x38
        const std::vector<uint8_t> strip = o.compression == 4 ? w.bytes() : t4.bytes();
        const std::vector<uint8_t> expected = o.compression == 4 ? std::vector<uint8_t>{0x38} : std::vector<uint8_t>{0x78};
        FaxStrip clean(strip, o);
        ASSERT_EQ(clean.Row(true), kOk);
        pxmem::ResetCounters();
        ASSERT_EQ(clean.Row(), kOk);
        const uint32_t locks = pxmem::LockCalls();
        ASSERT_EQ(clean.RowBytes(), expected);
        FaxStrip f(strip, o);
        ASSERT_EQ(f.Row(true), kOk);
        const std::vector<uint8_t> first = f.RowBytes();
        const SaveArea before = f.save();
        for (uint32_t n = 1; n <= locks; ++n) {
            pxmem::ResetCounters();
            pxmem::FailLockAt(n);
            EXPECT_EQ(f.Row(), kNoMemory) << "lock " << n;
            pxmem::ResetCounters();
            EXPECT_EQ(f.RowBytes(), first) << "lock " << n;
            EXPECT_EQ(f.save().stripPos, before.stripPos) << "lock " << n;
            EXPECT_EQ(f.save().bitPos, before.bitPos) << "lock " << n;
        }
        EXPECT_EQ(f.Row(), kOk);
        EXPECT_EQ(f.RowBytes(), expected);
        EXPECT_EQ(f.save().stripPos, clean.save().stripPos);
        EXPECT_EQ(f.save().bitPos, clean.save().bitPos);
    }
}

// Random strips of every coding (run under the sanitizers too): every call
// ends with one of the row statuses and the position never passes the end of
// the data.
TEST(CcittDecodeRow, RandomDataStaysInBounds) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const FaxStrip::Options kinds[] = {Mh(37), T4(false, 0, 37), T4(true, 1, 37), T6(37), T6(1)};
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> strip(1 + next() % 64);
        // Mostly sparse bits, so that codes, EOLs and long zero runs all occur.
        for (uint8_t &b : strip) b = static_cast<uint8_t>(next() & next() & next());
        for (const FaxStrip::Options &o : kinds) {
            FaxStrip f(strip, o);
            for (int row = 0; row < 64; ++row) {
                const int16_t status = f.Row(row == 0);
                EXPECT_TRUE(status == kOk || status == kNoCcittCode || status == kCcittRunsPastWidth ||
                            status == kFileAccess)
                    << status;
                EXPECT_LE(f.save().stripPos, strip.size());
                EXPECT_LE(f.save().bitPos, 7u);
            }
        }
    }
}

TEST(CcittFindEol, Positions) {
    struct Case {
        const char *name;
        const char *bits;
        uint32_t startBit;
        bool found;
        uint32_t endBit;
    };
    const Case cases[] = {
        {"at the start", "000000000001", 0, true, 12},
        {"after fill bits", "0000 000000000001", 0, true, 16},
        {"after ones and fill", "1101 0000000000001", 0, true, 17},
        {"from inside a byte", "101 000000000001", 3, true, 15},
        {"eleven zeros counted from the start only", "0000 000000001", 4, false, 4},
        {"ten zeros are not enough", "00000000001 1", 0, false, 0},
        {"zeros running off the end", "1 000000000000", 0, false, 0},
        {"long fill", "00000000 00000000 00000000 00000001", 0, true, 32},
    };
    for (const Case &c : cases) {
        BitWriter w;
        w.Bits(c.bits);
        std::unique_ptr<uint8_t[]> data(new uint8_t[w.bytes().size()]);
        std::copy(w.bytes().begin(), w.bytes().end(), data.get());
        BitReader r(data.get(), static_cast<uint32_t>(w.bytes().size()), c.startBit / 8,
                    static_cast<uint16_t>(c.startBit % 8));
        EXPECT_EQ(CcittFindEol(&r), c.found) << c.name;
        EXPECT_EQ(r.byte * 8 + r.bit, c.endBit) << c.name;
    }
}

}  // namespace
// Codes that write no pixel (white 0 and black 0 over and over) that then
// fail: the position stays, so every later row starts there again.
std::vector<uint8_t> ZeroRunsThenNoCode(uint32_t pairs) {
    BitWriter w;
    for (uint32_t i = 0; i < pairs; ++i) w.Bits("00110101 0000110111");
    w.Zeros(16);
    return w.bytes();
}

// A row that leaves the position where it began comes out again as it did,
// without the data being decoded again: work done for the strip does not grow
// with the rows that repeat it, and the rows and statuses are those of the first.
TEST(CcittDecodeRow, ARowThatKeepsThePositionIsNotDecodedAgain) {
    const struct {
        const char *name;
        FaxStrip::Options options;
        std::vector<uint8_t> strip;
    } cases[] = {
        {"MH", Mh(), ZeroRunsThenNoCode(500)},
        {"T4 without EOL", T4(false, 0), ZeroRunsThenNoCode(500)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FaxStrip f(c.strip, c.options);
        const int16_t first = f.Row(true);
        const std::vector<uint8_t> row = f.RowBytes();
        const uint64_t afterOne = f.Budget();
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(f.Row(), first);
            EXPECT_EQ(f.RowBytes(), row);
        }
        EXPECT_EQ(f.save().stripPos, 0u);
        EXPECT_EQ(f.Budget(), afterOne);
    }
}

// Data can be made so that every row works through the rest of the strip
// again (T.4 with tag bits and no EOL left moves each row one bit on). Each
// strip has a work budget, far above what sound data needs; a row that would
// pass it fails (34) with the position kept, and so do the rows after it,
// at once, so a strip never costs rows x its size.
TEST(CcittDecodeRow, ARowPastTheStripsWorkBudgetFails) {
    BitWriter w;
    for (int i = 0; i < 200; ++i) w.Bits("00110101 0000110111");  // 400 codes of no pixels
    w.Bits("10011");                                              // white 8
    {
        FaxStrip f(w.bytes(), Mh());
        EXPECT_EQ(f.Row(true), kOk);  // the budget of a whole strip
    }
    FaxStrip f(w.bytes(), Mh());
    f.SetBudget(100);
    EXPECT_EQ(f.Row(true), kNoCcittCode);
    EXPECT_EQ(f.Budget(), 0u);
    EXPECT_EQ(f.save().stripPos, 0u);
    f.save().stripPos = 1;  // another start: still no work left
    EXPECT_EQ(f.Row(), kNoCcittCode);
}

}  // namespace pxtiff
