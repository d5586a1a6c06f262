/*
 * Assembles TIFF files byte by byte in memory, in either byte order, including malformed ones. A
 * directory's fields are encoded as they are collected, then laid out in one pass behind any
 * values too big for their entries. The offset returned for a directory is the key for chaining it
 * later, and fields already written can be patched in place. The helpers at the end build a
 * one-directory image this way, strips first, and put a finished file behind a prefix.
 */
#include "support/tiff_builder.h"

#include <algorithm>
#include <cstring>

namespace pxtest {
namespace {

void Write16(std::vector<uint8_t> &out, size_t at, uint16_t v, bool big) {
    if (big) {
        out[at] = static_cast<uint8_t>(v >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    } else {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The most significant byte goes first when big: 0x01020304 gives 01 02 03 04, otherwise 04 03 02
// 01. The four bytes must already exist in the vector.
void Write32(std::vector<uint8_t> &out, size_t at, uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        int shift = big ? 24 - 8 * i : 8 * i;
        out[at + i] = static_cast<uint8_t>(v >> shift);
    }
}

void Push16(std::vector<uint8_t> &out, uint16_t v, bool big) {
    out.resize(out.size() + 2);
    Write16(out, out.size() - 2, v, big);
}

void Push32(std::vector<uint8_t> &out, uint32_t v, bool big) {
    out.resize(out.size() + 4);
    Write32(out, out.size() - 4, v, big);
}

void PadEven(std::vector<uint8_t> &out) {
    if (out.size() % 2) out.push_back(0);
}

}  // namespace

// Writes the 8-byte header. The first-directory offset at byte 4 stays 0 until AddDirectory or
// SetFirstIfd fills it.
TiffBuilder::TiffBuilder(bool bigEndian) : bigEndian_(bigEndian) {
    bytes_ = {static_cast<uint8_t>(bigEndian ? 'M' : 'I'), static_cast<uint8_t>(bigEndian ? 'M' : 'I')};
    Push16(bytes_, 42, bigEndian);
    Push32(bytes_, 0, bigEndian);
}

// The directory carries the builder's byte order because Short, Long and Rational encode their
// values at once, before AddDirectory sees them.
TiffBuilder::Dir TiffBuilder::NewDir() const {
    Dir d;
    d.bigEndian = bigEndian_;
    return d;
}

TiffBuilder::Dir &TiffBuilder::Dir::Byte(uint16_t tag, std::vector<uint8_t> values) {
    uint32_t n = static_cast<uint32_t>(values.size());
    entries.push_back({tag, 1, n, std::move(values), std::nullopt});
    return *this;
}

TiffBuilder::Dir &TiffBuilder::Dir::Ascii(uint16_t tag, const std::string &text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    // The terminating NUL is part of the count, as TIFF requires: "abc" has count 4 and still fits
    // in the entry.
    b.push_back(0);
    uint32_t n = static_cast<uint32_t>(b.size());
    entries.push_back({tag, 2, n, std::move(b), std::nullopt});
    return *this;
}

TiffBuilder::Dir &TiffBuilder::Dir::Short(uint16_t tag, std::vector<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) Push16(b, v, bigEndian);
    entries.push_back({tag, 3, static_cast<uint32_t>(values.size()), std::move(b), std::nullopt});
    return *this;
}

TiffBuilder::Dir &TiffBuilder::Dir::Long(uint16_t tag, std::vector<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) Push32(b, v, bigEndian);
    entries.push_back({tag, 4, static_cast<uint32_t>(values.size()), std::move(b), std::nullopt});
    return *this;
}

TiffBuilder::Dir &TiffBuilder::Dir::Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values) {
    std::vector<uint8_t> b;
    for (auto &v : values) {
        Push32(b, v.first, bigEndian);
        Push32(b, v.second, bigEndian);
    }
    entries.push_back({tag, 5, static_cast<uint32_t>(values.size()), std::move(b), std::nullopt});
    return *this;
}

// The bytes are stored as given, so they must already be in file order. The count is not checked
// against their length.
TiffBuilder::Dir &TiffBuilder::Dir::Typed(uint16_t tag, uint16_t type, uint32_t count,
                                          std::vector<uint8_t> fileOrderBytes) {
    entries.push_back({tag, type, count, std::move(fileOrderBytes), std::nullopt});
    return *this;
}

// The value field is written as one 32-bit word whatever the type, so a big-endian SHORT of 7
// needs 0x00070000 here.
TiffBuilder::Dir &TiffBuilder::Dir::RawField(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField) {
    entries.push_back({tag, type, count, {}, valueField});
    return *this;
}

// Changes only the count word written; every collected entry is still emitted.
TiffBuilder::Dir &TiffBuilder::Dir::EntryCount(uint16_t n) {
    entryCount = n;
    return *this;
}

TiffBuilder::Dir &TiffBuilder::Dir::Next(uint32_t offset) {
    next = offset;
    return *this;
}

uint32_t TiffBuilder::Append(const std::vector<uint8_t> &bytes, bool align) {
    if (align) PadEven(bytes_);
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return at;
}

// Entries are written in the order they were added, without sorting, so a caller wanting the
// ascending tags of TIFF must add them that way.
uint32_t TiffBuilder::AddDirectory(const Dir &dir) {
    // Out-of-line values first, each at an even offset.
    std::vector<uint32_t> valueOffsets(dir.entries.size(), 0);
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const Dir::Entry &e = dir.entries[i];
        // Appending these while the entries are being written would put value bytes in the middle
        // of the directory.
        if (!e.rawField && e.bytes.size() > 4) valueOffsets[i] = Append(e.bytes);
    }
    PadEven(bytes_);
    uint32_t at = static_cast<uint32_t>(bytes_.size());
    uint16_t n = dir.entryCount ? *dir.entryCount : static_cast<uint16_t>(dir.entries.size());
    Push16(bytes_, n, bigEndian_);
    for (size_t i = 0; i < dir.entries.size(); ++i) {
        const Dir::Entry &e = dir.entries[i];
        Push16(bytes_, e.tag, bigEndian_);
        Push16(bytes_, e.type, bigEndian_);
        Push32(bytes_, e.count, bigEndian_);
        if (e.rawField) {
            Push32(bytes_, *e.rawField, bigEndian_);
        } else if (e.bytes.size() > 4) {
            Push32(bytes_, valueOffsets[i], bigEndian_);
        } else {
            // Short values sit at the start of the field, padded with zeros: a big-endian SHORT of
            // 1 becomes 00 01 00 00.
            uint8_t field[4] = {0, 0, 0, 0};
            if (!e.bytes.empty()) std::memcpy(field, e.bytes.data(), e.bytes.size());
            bytes_.insert(bytes_.end(), field, field + 4);
        }
    }
    uint32_t nextAt = static_cast<uint32_t>(bytes_.size());
    Push32(bytes_, dir.next, bigEndian_);
    // Remembering the real position lets SetNext find it even when EntryCount made the written
    // count differ from the entries.
    nextFields_.emplace_back(at, nextAt);
    // Only the first directory added claims the header, and not if SetFirstIfd has already been
    // called.
    if (!firstSet_) {
        Put32(4, at);
        firstSet_ = true;
    }
    return at;
}

void TiffBuilder::SetNext(uint32_t dirOffset, uint32_t next) {
    for (auto &f : nextFields_) {
        if (f.first == dirOffset) {
            Put32(f.second, next);
            return;
        }
    }
    // Not a directory this builder added: take the entry count written there.
    uint16_t n = bigEndian_ ? static_cast<uint16_t>((bytes_[dirOffset] << 8) | bytes_[dirOffset + 1])
                            : static_cast<uint16_t>(bytes_[dirOffset] | (bytes_[dirOffset + 1] << 8));
    // The next field follows the 2-byte count and 12 bytes an entry: 9 entries put it at dirOffset
    // + 110.
    Put32(dirOffset + 2 + 12u * n, next);
}

void TiffBuilder::SetFirstIfd(uint32_t offset) {
    Put32(4, offset);
    firstSet_ = true;
}

void TiffBuilder::Put16(uint32_t offset, uint16_t v) {
    // Writing past the end grows the file with zeros. The 64-bit sum keeps an offset near the
    // 32-bit limit from wrapping.
    if (bytes_.size() < offset + 2ull) bytes_.resize(offset + 2ull);
    Write16(bytes_, offset, v, bigEndian_);
}

void TiffBuilder::Put32(uint32_t offset, uint32_t v) {
    if (bytes_.size() < offset + 4ull) bytes_.resize(offset + 4ull);
    Write32(bytes_, offset, v, bigEndian_);
}

std::vector<uint8_t> BuildSimpleTiff(const SimpleImage &image, bool bigEndian) {
    TiffBuilder b(bigEndian);
    uint32_t rowBytes = (static_cast<uint32_t>(image.width) * image.bitsPerSample * image.samplesPerPixel + 7) / 8;
    // Zero rows per strip means one strip for the whole image; the next line keeps a zero height
    // from causing a division by zero.
    uint16_t rps = image.rowsPerStrip ? image.rowsPerStrip : image.height;
    if (rps == 0) rps = 1;

    std::vector<uint32_t> sizes;
    if (image.compression == 1) {
        // Rounds up, and the last strip takes what is left: height 10 with 4 rows a strip gives
        // strips of 4, 4 and 2 rows.
        uint32_t strips = (image.height + rps - 1u) / rps;
        for (uint32_t s = 0; s < strips; ++s) {
            uint32_t rows = std::min<uint32_t>(rps, image.height - s * rps);
            sizes.push_back(rows * rowBytes);
        }
        // An image of zero height still gets one empty strip, so the offset and size tags have a
        // value.
        if (sizes.empty()) sizes.push_back(0);
    } else if (!image.stripSizes.empty()) {
        sizes = image.stripSizes;
    } else {
        sizes.push_back(static_cast<uint32_t>(image.pixels.size()));
    }

    // Strip data first; uncompressed rows missing from `pixels` are zero.
    std::vector<uint32_t> offsets;
    // Runs on across strips, so `pixels` is read as the strips' data back to back; compressed data
    // is stored as given.
    size_t pos = 0;
    for (uint32_t size : sizes) {
        std::vector<uint8_t> strip(size, 0);
        for (uint32_t k = 0; k < size && pos + k < image.pixels.size(); ++k) strip[k] = image.pixels[pos + k];
        pos += size;
        offsets.push_back(b.Append(strip));
    }

    TiffBuilder::Dir d = b.NewDir();
    // Tags are added in ascending order because AddDirectory keeps it. Zero samples per pixel
    // still yields one bits-per-sample value, while tag 277 records the 0.
    d.Short(256, {image.width})
        .Short(257, {image.height})
        .Short(258, std::vector<uint16_t>(image.samplesPerPixel ? image.samplesPerPixel : 1, image.bitsPerSample))
        .Short(259, {image.compression})
        .Short(262, {image.photometric})
        .Long(273, offsets)
        .Short(277, {image.samplesPerPixel})
        .Short(278, {rps})
        .Long(279, sizes);
    b.AddDirectory(d);
    return b.bytes();
}

// Offsets inside the TIFF data are left as they were, so they count from the end of the prefix,
// not from the start of the result.
std::vector<uint8_t> WrapTiff(const std::vector<uint8_t> &tiff, uint32_t prefix) {
    // The offset word sits at byte 20, so the TIFF data cannot start before 24.
    prefix = std::max<uint32_t>(prefix, 24);
    std::vector<uint8_t> out(prefix, 0);
    const char tag[] = "WRAPPED TIFF";
    std::memcpy(out.data(), tag, sizeof tag - 1);
    // The offset word is little-endian whatever the order of the wrapped TIFF: a prefix of 300 is
    // stored as 2C 01 00 00.
    out[20] = static_cast<uint8_t>(prefix);
    out[21] = static_cast<uint8_t>(prefix >> 8);
    out[22] = static_cast<uint8_t>(prefix >> 16);
    out[23] = static_cast<uint8_t>(prefix >> 24);
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

}  // namespace pxtest
