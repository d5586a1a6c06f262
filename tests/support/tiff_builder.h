// Writes TIFF bytes exactly as a test wants them, in either byte order,
// including what no library would write: missing tags, wrong types, counts
// of 0, offsets past the end, duplicated tags, huge value arrays. Entries are
// written in the order they are added (never sorted).
#ifndef PXTIFF_TESTS_SUPPORT_TIFF_BUILDER_H
#define PXTIFF_TESTS_SUPPORT_TIFF_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pxtest {

class TiffBuilder {
public:
    // bigEndian: "MM" data, else "II". The 8-byte header is written at once;
    // its first-directory offset is 0 until SetFirstIfd or the first AddDirectory.
    explicit TiffBuilder(bool bigEndian = false);

    class Dir {
    public:
        // Values given in machine order; the builder writes them in the file's order.
        Dir &Byte(uint16_t tag, std::vector<uint8_t> values);
        Dir &Ascii(uint16_t tag, const std::string &text);  // with its zero byte
        Dir &Short(uint16_t tag, std::vector<uint16_t> values);
        Dir &Long(uint16_t tag, std::vector<uint32_t> values);
        Dir &Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values);
        // Any type and count, with values as raw bytes in file order (values
        // of more than 4 bytes are appended to the file, 4 or fewer go in the entry).
        Dir &Typed(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> fileOrderBytes);
        // An entry whose 4-byte value field is given as a number (an offset,
        // for instance one past the end of the file), with nothing appended.
        Dir &RawField(uint16_t tag, uint16_t type, uint32_t count, uint32_t valueField);
        // The entry count written; default: the number of entries added.
        Dir &EntryCount(uint16_t n);
        // The next-directory offset; default 0.
        Dir &Next(uint32_t offset);

        struct Entry {
            uint16_t tag, type;
            uint32_t count;
            std::vector<uint8_t> bytes;        // file order
            std::optional<uint32_t> rawField;  // RawField entries
        };
        std::vector<Entry> entries;
        std::optional<uint16_t> entryCount;
        uint32_t next = 0;
        bool bigEndian = false;  // set by the builder
    };
    Dir NewDir() const;

    // Appends raw bytes (e.g. strip data), after padding to an even offset when
    // `align`; returns their offset.
    uint32_t Append(const std::vector<uint8_t> &bytes, bool align = true);
    // Appends the directory (its out-of-line values first, then the directory
    // itself) and returns the directory's offset. The first directory added
    // becomes the header's first directory unless SetFirstIfd was called.
    uint32_t AddDirectory(const Dir &dir);
    // Overwrites the next-directory offset of a directory already added.
    void SetNext(uint32_t dirOffset, uint32_t next);
    void SetFirstIfd(uint32_t offset);
    // Writes a 16- or 32-bit number in the file's byte order at an offset.
    void Put16(uint32_t offset, uint16_t v);
    void Put32(uint32_t offset, uint32_t v);

    bool bigEndian() const { return bigEndian_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> &mutableBytes() { return bytes_; }

private:
    bool bigEndian_;
    bool firstSet_ = false;
    std::vector<uint8_t> bytes_;
    // (directory offset, offset of its next-directory field) of every directory
    // added, so SetNext finds the field whatever entry count was written.
    std::vector<std::pair<uint32_t, uint32_t>> nextFields_;
};

// A complete uncompressed single-strip-per-rows image for quick fixtures:
// `pixels` holds height rows of rowBytes bytes each.
struct SimpleImage {
    uint16_t width = 8, height = 1, bitsPerSample = 8, samplesPerPixel = 1, photometric = 1;
    uint16_t compression = 1;
    uint16_t rowsPerStrip = 0;  // 0: one strip
    std::vector<uint8_t> pixels;   // for compression 1: rows; otherwise the strips' coded bytes concatenated
    std::vector<uint32_t> stripSizes;  // coded size of each strip (compressed images)
};
std::vector<uint8_t> BuildSimpleTiff(const SimpleImage &image, bool bigEndian = false);

// Prefixes TIFF data with `prefix` bytes of filler and writes the offset at
// byte 20 (little-endian), as a wrapper file of type 1504.
std::vector<uint8_t> WrapTiff(const std::vector<uint8_t> &tiff, uint32_t prefix = 1000);

}  // namespace pxtest

#endif
