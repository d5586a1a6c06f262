// What the pxtiff tool reads from a TIFF file itself, beside the filter: the
// header (to name the real cause when a file does not open: empty, too short,
// BigTIFF, a first directory past the end), and whole directories (every tag
// for `info -v`, and the resolution the filter drops, for the PNG pHYs chunk).
// Every read is bounded by the file's length; nothing here trusts a count or
// an offset from the file.
#ifndef PXTIFF_HOST_TIFF_TAGS_H
#define PXTIFF_HOST_TIFF_TAGS_H

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace pxtool {

// A file opened for bounded reads at any offset.
class TiffBytes {
public:
    // False with a message (naming no path) when the file cannot be read.
    bool Open(const std::string &path, std::string *error);
    uint64_t size() const { return size_; }
    // Exactly n bytes at `offset`, or false when they are not all in the file.
    bool Read(uint64_t offset, uint32_t n, uint8_t *out);

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

// The header as the tool sees it, and why it cannot be read when it cannot.
struct HeaderProbe {
    bool ok = false;
    std::string problem;   // a sentence naming the cause when !ok
    bool wrapped = false;  // the TIFF data starts further into the file
    uint16_t byteOrder = 0;  // 0x4949 "II" or 0x4D4D "MM"
    uint16_t version = 0;
    uint32_t base = 0;       // where the TIFF data starts in the file
    uint32_t firstIfd = 0;   // relative to base
};

// Reads the header at the start of the file or, for a wrapper file (the
// little-endian offset at byte 20), where that offset points.
HeaderProbe ProbeHeader(TiffBytes &file, bool wrapped);

// One directory entry with its values (numbers for the numeric types, the
// text for ASCII). At most kMaxValuesKept values are kept per entry, and
// kMaxValuesPerDirectory for a whole directory: entries of a hostile file can
// all point at one large block of values.
struct TagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<double> numbers;
    std::vector<uint32_t> numerators, denominators;  // RATIONAL and SRATIONAL
    std::string text;
    bool valuesMissing = false;  // the values lie (partly) past the end of the file, or the type is unknown
};
constexpr uint32_t kMaxValuesKept = 4096;
constexpr uint32_t kMaxValuesPerDirectory = 1u << 18;

struct Directory {
    uint32_t offset = 0;  // relative to the TIFF data
    std::vector<TagEntry> entries;
    uint32_t next = 0;
    const TagEntry *Find(uint16_t tag) const;
};

// Which values ReadDirectory keeps: those of every entry, or only those of
// the tags `pxtiff info` always shows: the resolution (282, 283, 296) and the
// layout (FillOrder 266, PlanarConfiguration 284, ExtraSamples 338,
// SampleFormat 339, YCbCrSubSampling 530).
enum class Values { kAll, kSummary };

// Reads the directory at `offset`. False with a sentence in *problem when it
// lies past the end of the file or is cut short by it.
bool ReadDirectory(TiffBytes &file, const HeaderProbe &header, uint32_t offset, Values values, Directory *out,
                   std::string *problem);

// The resolution of a directory: XResolution, YResolution (both needed) and
// ResolutionUnit (1 none, 2 inch when absent, 3 centimetre).
struct Resolution {
    bool present = false;
    double x = 0, y = 0;
    uint16_t unit = 2;
};
Resolution ResolutionOf(const Directory &dir);

const char *TagName(uint16_t tag);    // "ImageWidth"; nullptr for a tag this list does not know
const char *TypeName(uint16_t type);  // "SHORT"; "type N" for others is left to the caller (nullptr)
const char *PhotometricName(uint32_t value);
const char *CompressionName(uint32_t value);

// The values of an entry as text: numbers separated by spaces (rationals as
// decimals), ASCII quoted, the meaning of enumerated values in parentheses,
// long lists cut after a few values with the count.
std::string FormatValues(const TagEntry &entry);

}  // namespace pxtool

#endif
