/*
 * Reads the structure of a TIFF file directly from its bytes, apart from the filter, and turns
 * tags and values into text. TiffBytes gives bounds-checked reads, ProbeHeader finds the byte
 * order and where the TIFF data begins, and ReadDirectory uses that result to decode one
 * directory; its offsets count from the probe's base, so the probe has to come first. Decoded
 * entries then go to ResolutionOf or FormatValues, which work without the file. Damage to a single
 * entry is marked on that entry, while a directory that cannot be read as a whole fails with a
 * message.
 */
#include "host/tiff_tags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pxtool {

namespace {

// Both marks repeat one byte, so they can be recognised before the byte order is known.
constexpr uint16_t kOrderII = 0x4949;
constexpr uint16_t kOrderMM = 0x4D4D;
// Where a wrapper file stores the position of its TIFF data, as a little-endian number whatever
// order the TIFF itself uses.
constexpr uint32_t kWrapperOffsetAt = 20;
constexpr uint16_t kVersionClassic = 42;
constexpr uint16_t kVersionBig = 43;
// Values shown per entry by FormatValues before the list is cut.
constexpr uint32_t kValuesShown = 16;

// Only MM selects big-endian; any other order value is read as little-endian, so callers check the
// mark first.
uint16_t Load16(const uint8_t *p, uint16_t order) {
    return order == kOrderMM ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Load32(const uint8_t *p, uint16_t order) {
    if (order == kOrderMM)
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

// Bytes per value of a TIFF field type. An unknown type gives 0, which ReadDirectory takes to mean
// that the values cannot be read.
uint32_t TypeSize(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

std::string Number(double v) {
    char text[64];
    // Ten significant digits print the largest 32-bit number, 4294967295, in full, and whole
    // numbers come out without a decimal point.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Reads the classic 8-byte header at `at` into *out; false with the cause.
bool ReadClassicHeader(TiffBytes &file, uint64_t at, HeaderProbe *out) {
    // Starts as zeros, so a read that brings nothing leaves no byte order mark and is refused
    // below.
    uint8_t h[8] = {};
    const uint64_t size = file.size();
    // The comparison comes first because size - at would wrap round for a position past the end.
    const uint64_t have = size > at ? std::min<uint64_t>(size - at, 8) : 0;
    if (have >= 2) file.Read(at, static_cast<uint32_t>(have), h);
    const uint16_t order = static_cast<uint16_t>(h[0] << 8 | h[1]);
    // The mark is judged before the length, so a 5-byte text is called no TIFF while 5 bytes
    // starting with "II" are called too short. ProbeHeader tells the two apart by the start of
    // this message, so its first words must stay in step with the test there.
    if (have >= 2 && order != kOrderII && order != kOrderMM) {
        out->problem = "not a TIFF file: it does not start with a TIFF header \"II\" or \"MM\"";
        return false;
    }
    if (have < 8) {
        out->problem = "the file is " + std::to_string(size) + " byte" + (size == 1 ? "" : "s") +
                       " long, too short to hold a TIFF header (8 bytes";
        if (at != 0) out->problem += " at byte " + std::to_string(at);
        out->problem += ")";
        return false;
    }
    // Filled in before the version is judged, so a refused BigTIFF file still shows its byte order
    // and version to the caller.
    out->byteOrder = order;
    out->version = Load16(h + 2, order);
    out->firstIfd = Load32(h + 4, order);
    if (out->version == kVersionBig) {
        out->problem = "BigTIFF (64-bit offsets) is not read";
        return false;
    }
    return true;
}

}  // namespace

bool TiffBytes::Open(const std::string &path, std::string *error) {
    in_.open(path, std::ios::binary);
    if (!in_) {
        *error = "the file cannot be opened for reading";
        return false;
    }
    // The length is measured once and kept; Read checks ranges against it and does its own
    // seeking, so the position left at the end does not matter.
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    // tellg gives -1 when the position cannot be told.
    if (end < 0) {
        *error = "the file's length cannot be found";
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    return true;
}

// Succeeds for the full n bytes or not at all; after a failure the contents of out must not be
// used.
bool TiffBytes::Read(uint64_t offset, uint32_t n, uint8_t *out) {
    // Subtracting avoids the overflow that offset + n could have. In a file of 100 bytes, 4 bytes
    // at 96 pass and 5 do not.
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    // An earlier short read leaves the stream in a failed state in which seeking would not work.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char *>(out), n);
    return static_cast<uint32_t>(in_.gcount()) == n;
}

// Tries the start of the file first even when wrapped is set, so an ordinary TIFF file is still
// read as one. On failure ok stays false and problem holds the reason.
HeaderProbe ProbeHeader(TiffBytes &file, bool wrapped) {
    HeaderProbe probe;
    if (file.size() == 0) {
        probe.problem = "the file is empty";
        return probe;
    }
    if (ReadClassicHeader(file, 0, &probe)) {
        probe.ok = true;
        return probe;
    }
    // Only a file that does not start with a byte order is looked at as a
    // wrapper file; one that does (BigTIFF, too short) is read as TIFF.
    const bool notTiff = probe.problem.rfind("not a TIFF file", 0) == 0;
    // A file of one byte is reported as too short and not as "not a TIFF file", so the size test
    // sends it the same way when wrapped is set.
    if (!wrapped || !(notTiff || file.size() < 2)) {
        if (notTiff) probe.problem += " (for TIFF data further into a file try --wrapped)";
        return probe;
    }
    // Starts over, so that the message from the first attempt does not remain in the result.
    probe = HeaderProbe();
    probe.wrapped = true;
    uint8_t at[4];
    if (!file.Read(kWrapperOffsetAt, 4, at)) {
        probe.problem = "not a TIFF file, and too short (" + std::to_string(file.size()) +
                        " bytes) for a wrapper file's offset at byte 20";
        return probe;
    }
    // Directory offsets are relative to this position, so it is kept for ReadDirectory to add.
    probe.base = Load32(at, kOrderII);
    // A separate probe collects the second attempt, as its message is only the tail of the one
    // reported.
    HeaderProbe inner;
    if (!ReadClassicHeader(file, probe.base, &inner)) {
        probe.problem = "not a TIFF file, and no TIFF header at byte " + std::to_string(probe.base) +
                        " (the offset stored at byte 20): ";
        // A stored position outside the file gets its own words, since the inner message would
        // merely say that the file is too short.
        if (probe.base >= file.size())
            probe.problem += "that lies past the end of the file";
        else
            probe.problem += inner.problem;
        return probe;
    }
    probe.byteOrder = inner.byteOrder;
    probe.version = inner.version;
    probe.firstIfd = inner.firstIfd;
    probe.ok = true;
    return probe;
}

// Gives the first entry when a tag is repeated. The pointer leads into entries, so it holds only
// while that vector is unchanged.
const TagEntry *Directory::Find(uint16_t tag) const {
    for (const TagEntry &e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

// Reads the count, then the whole table of 12-byte entries, then the values each entry points to.
// Returning true means the table was read; an entry whose values could not be fetched is still
// listed, with valuesMissing set.
bool ReadDirectory(TiffBytes &file, const HeaderProbe &header, uint32_t offset, Values which, Directory *out,
                   std::string *problem) {
    *out = Directory();
    out->offset = offset;
    const uint16_t order = header.byteOrder;
    // Added in 64 bits, because base and offset are both 32-bit numbers and their sum may not fit
    // in 32.
    const uint64_t at = static_cast<uint64_t>(header.base) + offset;
    uint8_t countBytes[2];
    if (!file.Read(at, 2, countBytes)) {
        *problem = "the directory at " + std::to_string(offset) + " lies past the end of the file";
        // The file size is added only when offsets count from the start of the file; next to a
        // relative offset it would mislead.
        if (header.base == 0) *problem += " (" + std::to_string(file.size()) + " bytes)";
        return false;
    }
    const uint16_t count = Load16(countBytes, order);
    // The count has 16 bits, so the table is at most 65535 * 12 = 786420 bytes.
    std::vector<uint8_t> table(static_cast<size_t>(count) * 12);
    if (!file.Read(at + 2, static_cast<uint32_t>(table.size()), table.data())) {
        *problem = "the directory at " + std::to_string(offset) + " is cut short by the end of the file (its " +
                   std::to_string(count) + " entries need " + std::to_string(2 + table.size()) + " bytes, " +
                   std::to_string(file.size() - at) + " are left)";
        return false;
    }
    uint8_t next[4];
    // A file that ends right after the table is accepted, and the missing link is taken as 0, the
    // end of the chain.
    out->next = file.Read(at + 2 + table.size(), 4, next) ? Load32(next, order) : 0;
    // Shared by all entries of the directory, so many large entries together cannot use unlimited
    // memory. Entries are served in file order, and later ones may get fewer values or none.
    uint32_t budget = kMaxValuesPerDirectory;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *e = table.data() + 12 * i;
        TagEntry entry;
        entry.tag = Load16(e, order);
        entry.type = Load16(e + 2, order);
        entry.count = Load32(e + 4, order);
        const uint32_t size = TypeSize(entry.type);
        // Unless all values are wanted, just these tags are decoded; the others keep their tag,
        // type and count but no values.
        const bool wanted = which == Values::kAll || entry.tag == 282 || entry.tag == 283 || entry.tag == 296 ||
                            entry.tag == 266 || entry.tag == 284 || entry.tag == 338 || entry.tag == 339 ||
                            entry.tag == 530;
        // The count comes from the file and can be anything up to 32 bits, so the buffer is sized
        // by the kept number instead.
        const uint32_t kept = wanted ? std::min({entry.count, kMaxValuesKept, budget}) : 0;
        budget -= kept;
        std::vector<uint8_t> values(static_cast<size_t>(kept) * size);
        bool have = size != 0;
        if (!have || values.empty()) {
            // nothing to read
        } else if (static_cast<uint64_t>(entry.count) * size <= 4) {
            std::memcpy(values.data(), e + 8, values.size());
        } else {
            // The last four bytes of the entry are an offset here, counted from base like the
            // directory's own.
            have = file.Read(static_cast<uint64_t>(header.base) + Load32(e + 8, order),
                             static_cast<uint32_t>(values.size()), values.data());
        }
        // Means an unknown type or a failed read. Values left out by choice or by the budget do
        // not set the flag.
        if (!have) {
            entry.valuesMissing = true;
            out->entries.push_back(std::move(entry));
            continue;
        }
        for (uint32_t k = 0; k < kept; ++k) {
            const uint8_t *v = values.data() + static_cast<size_t>(k) * size;
            switch (entry.type) {
            // Characters go to text, so an ASCII entry has an empty numbers list; FormatValues
            // handles that type apart for this reason.
            case 2: entry.text.push_back(static_cast<char>(v[0])); break;
            case 1: case 7: entry.numbers.push_back(v[0]); break;
            // The cast restores the sign: byte 0xFF becomes -1 here but 255 for type 1.
            case 6: entry.numbers.push_back(static_cast<int8_t>(v[0])); break;
            case 3: entry.numbers.push_back(Load16(v, order)); break;
            case 8: entry.numbers.push_back(static_cast<int16_t>(Load16(v, order))); break;
            case 4: case 13: entry.numbers.push_back(Load32(v, order)); break;
            case 9: entry.numbers.push_back(static_cast<int32_t>(Load32(v, order))); break;
            case 5: case 10: {
                const uint32_t n = Load32(v, order), d = Load32(v + 4, order);
                // Numerator, denominator and quotient are added together, so the three lists share
                // their indexes. FormatValues depends on that.
                entry.numerators.push_back(n);
                entry.denominators.push_back(d);
                const double num = entry.type == 10 ? static_cast<int32_t>(n) : static_cast<double>(n);
                const double den = entry.type == 10 ? static_cast<int32_t>(d) : static_cast<double>(d);
                // A zero denominator is stored as 0 to avoid dividing by it, and the kept
                // denominator still tells this from a true zero.
                entry.numbers.push_back(den == 0 ? 0.0 : num / den);
                break;
            }
            case 11: {
                const uint32_t bits = Load32(v, order);
                float f;
                // Copying the bits reinterprets them without breaking the aliasing rules.
                std::memcpy(&f, &bits, 4);
                entry.numbers.push_back(f);
                break;
            }
            case 12: {
                // In MM data the high half of the eight bytes comes first, in II data the low
                // half. Each half is then read in the file's order.
                const uint64_t hi = Load32(order == kOrderMM ? v : v + 4, order);
                const uint64_t lo = Load32(order == kOrderMM ? v + 4 : v, order);
                const uint64_t bits = hi << 32 | lo;
                double d;
                std::memcpy(&d, &bits, 8);
                entry.numbers.push_back(d);
                break;
            }
            default: break;
            }
        }
        out->entries.push_back(std::move(entry));
    }
    return true;
}

// Needs both directions: if either tag is missing or has no decoded value, the result is returned
// in its initial state. These tags are among those ReadDirectory decodes in every mode.
Resolution ResolutionOf(const Directory &dir) {
    Resolution r;
    const TagEntry *x = dir.Find(282), *y = dir.Find(283), *unit = dir.Find(296);
    if (x == nullptr || y == nullptr || x->numbers.empty() || y->numbers.empty()) return r;
    r.x = x->numbers[0];
    r.y = y->numbers[0];
    // Without a unit tag the unit keeps the value Resolution starts with.
    if (unit != nullptr && !unit->numbers.empty()) r.unit = static_cast<uint16_t>(unit->numbers[0]);
    // A zero, negative or unreadable resolution says nothing.
    r.present = r.x > 0 && r.y > 0 && r.x < 1e9 && r.y < 1e9 && r.unit >= 1 && r.unit <= 3;
    return r;
}

// Returns nullptr for a tag not in the list, so a caller has to be ready to show just the number.
const char *TagName(uint16_t tag) {
    switch (tag) {
    case 254: return "NewSubfileType";
    case 255: return "SubfileType";
    case 256: return "ImageWidth";
    case 257: return "ImageLength";
    case 258: return "BitsPerSample";
    case 259: return "Compression";
    case 262: return "PhotometricInterpretation";
    case 263: return "Threshholding";
    case 264: return "CellWidth";
    case 265: return "CellLength";
    case 266: return "FillOrder";
    case 269: return "DocumentName";
    case 270: return "ImageDescription";
    case 271: return "Make";
    case 272: return "Model";
    case 273: return "StripOffsets";
    case 274: return "Orientation";
    case 277: return "SamplesPerPixel";
    case 278: return "RowsPerStrip";
    case 279: return "StripByteCounts";
    case 280: return "MinSampleValue";
    case 281: return "MaxSampleValue";
    case 282: return "XResolution";
    case 283: return "YResolution";
    case 284: return "PlanarConfiguration";
    case 285: return "PageName";
    case 286: return "XPosition";
    case 287: return "YPosition";
    case 288: return "FreeOffsets";
    case 289: return "FreeByteCounts";
    case 290: return "GrayResponseUnit";
    case 291: return "GrayResponseCurve";
    case 292: return "T4Options";
    case 293: return "T6Options";
    case 296: return "ResolutionUnit";
    case 297: return "PageNumber";
    case 301: return "TransferFunction";
    case 305: return "Software";
    case 306: return "DateTime";
    case 315: return "Artist";
    case 316: return "HostComputer";
    case 317: return "Predictor";
    case 318: return "WhitePoint";
    case 319: return "PrimaryChromaticities";
    case 320: return "ColorMap";
    case 321: return "HalftoneHints";
    case 322: return "TileWidth";
    case 323: return "TileLength";
    case 324: return "TileOffsets";
    case 325: return "TileByteCounts";
    case 330: return "SubIFDs";
    case 332: return "InkSet";
    case 333: return "InkNames";
    case 334: return "NumberOfInks";
    case 336: return "DotRange";
    case 337: return "TargetPrinter";
    case 338: return "ExtraSamples";
    case 339: return "SampleFormat";
    case 340: return "SMinSampleValue";
    case 341: return "SMaxSampleValue";
    case 342: return "TransferRange";
    case 347: return "JPEGTables";
    case 512: return "JPEGProc";
    case 513: return "JPEGInterchangeFormat";
    case 514: return "JPEGInterchangeFormatLength";
    case 529: return "YCbCrCoefficients";
    case 530: return "YCbCrSubSampling";
    case 531: return "YCbCrPositioning";
    case 532: return "ReferenceBlackWhite";
    case 700: return "XMLPacket";
    case 33432: return "Copyright";
    case 33723: return "IPTC";
    case 34377: return "Photoshop";
    case 34665: return "ExifIFD";
    case 34675: return "ICCProfile";
    case 34853: return "GPSIFD";
    default: return nullptr;
    }
}

const char *TypeName(uint16_t type) {
    // Indexed by type number, so the order must not change. Type 0 does not exist and holds
    // nullptr, the same answer as a number past the end of the table.
    static const char *const names[] = {nullptr, "BYTE",      "ASCII",  "SHORT", "LONG",   "RATIONAL", "SBYTE",
                                        "UNDEFINED", "SSHORT", "SLONG",  "SRATIONAL", "FLOAT", "DOUBLE", "IFD"};
    return type < sizeof names / sizeof names[0] ? names[type] : nullptr;
}

// Unlike TagName this gives "unknown" and not nullptr, so its result can be printed directly. The
// same goes for CompressionName.
const char *PhotometricName(uint32_t p) {
    switch (p) {
    case 0: return "WhiteIsZero";
    case 1: return "BlackIsZero";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "transparency mask";
    case 5: return "separated";
    case 6: return "YCbCr";
    case 8: return "CIELab";
    default: return "unknown";
    }
}

// Names a number whether or not this build can decode it.
const char *CompressionName(uint32_t c) {
    switch (c) {
    case 1: return "none";
    case 2: return "CCITT modified Huffman";
    case 3: return "CCITT T.4";
    case 4: return "CCITT T.6";
    case 5: return "LZW";
    case 6: return "old JPEG";
    case 7: return "JPEG";
    case 8: return "Deflate";
    case 32946: return "Deflate (old code)";
    case 34925: return "LZMA";
    case 50000: return "Zstandard";
    case 50001: return "WebP";
    case 32773: return "PackBits";
    default: return "unknown";
    }
}

namespace {

// The meaning of an enumerated value, or nullptr.
const char *Meaning(uint16_t tag, double value) {
    // Converting a double outside the range of uint32_t is undefined, so such values, and NaN,
    // which fails both comparisons, become 0xFFFFFFFF, a number none of the cases below names.
    const uint32_t v = value >= 0 && value <= 0xFFFFFFFFu ? static_cast<uint32_t>(value) : 0xFFFFFFFFu;
    switch (tag) {
    case 259: return CompressionName(v);
    case 262: return PhotometricName(v);
    case 266: return v == 1 ? "most significant bit first" : v == 2 ? "least significant bit first" : nullptr;
    case 274: {
        static const char *const o[] = {nullptr,         "top left",    "top right",  "bottom right", "bottom left",
                                        "left top",      "right top",   "right bottom", "left bottom"};
        // The table covers 0 to 8, and 0 holds nullptr because orientations start at 1.
        return v <= 8 ? o[v] : nullptr;
    }
    case 284: return v == 1 ? "contiguous" : v == 2 ? "separate planes" : nullptr;
    case 296: return v == 1 ? "none" : v == 2 ? "inch" : v == 3 ? "centimetre" : nullptr;
    case 317: return v == 1 ? "none" : v == 2 ? "horizontal differencing" : v == 3 ? "floating point" : nullptr;
    case 339: return v == 1 ? "unsigned integer" : v == 2 ? "signed integer" : v == 3 ? "floating point" : nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Works from the decoded entry alone. ASCII becomes a quoted string with escapes, other types a
// list of numbers separated by spaces.
std::string FormatValues(const TagEntry &entry) {
    if (entry.valuesMissing) {
        // valuesMissing has two causes, and the type tells which one applies.
        if (TypeSize(entry.type) == 0) return "(values of an unknown type)";
        return "(values past the end of the file)";
    }
    std::string out;
    if (entry.type == 2) {
        std::string text = entry.text;
        while (!text.empty() && text.back() == '\0') text.pop_back();
        out = "\"";
        // Taken as unsigned so that bytes from 0x80 up do not turn negative and slip past the
        // comparisons below.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c < 0x20 || c >= 0x7F) {
                // Escaping control and non-ASCII bytes keeps the result on one line of plain
                // ASCII: a tab is shown as \x09. The four characters and the terminator fit the
                // buffer.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02X", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }
    // May be less than entry.count for two reasons: the display limit of 16, or values
    // ReadDirectory did not keep.
    const size_t shown = std::min<size_t>(entry.numbers.size(), kValuesShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ' ';
        out += Number(entry.numbers[i]);
        // Only rational types fill denominators, so for the others the size test fails and nothing
        // is added.
        if (i < entry.denominators.size() && entry.denominators[i] == 0) out += " (n/0)";
    }
    // Compared with the count from the file, so 40 SHORTs show 16 numbers and then " ... (40
    // values)".
    if (entry.count > shown) out += " ... (" + std::to_string(entry.count) + " values)";
    // A meaning is given for single values only: a Compression entry holding 5 comes out as "5
    // (LZW)".
    if (entry.count == 1 && !entry.numbers.empty()) {
        if (const char *m = Meaning(entry.tag, entry.numbers[0])) out += std::string(" (") + m + ")";
    }
    return out;
}

}  // namespace pxtool
