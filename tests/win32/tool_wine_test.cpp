// pxtiff.exe under Wine, driving pxtiff.dll: `info` prints what the Linux tool
// prints for the samples (the text `make test-wine` writes with the Linux
// build's pxtiff), and `convert` writes pictures whose pixels are those the
// DLL's rows make. The Win32 tool writes PNG without libpng, in stored deflate
// blocks, which the reader here takes apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/png_image.h"
#include "host/recording_host.h"

namespace {

namespace fs = std::filesystem;

std::string WindowsPath(const std::string &path) {
    // Wine maps drive Z: to the root of the Unix file system, so /home/a becomes Z:\home\a. A
    // relative path has just its slashes turned.
    std::string p = path;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char &c : p)
        if (c == '/') c = '\\';
    return p;
}

struct RunResult {
    // Stays -1 when the command could not be started, so a test expecting 0 fails.
    int exitCode = -1;
    std::string output;
};

// Runs the tool in `cwd` (standard output only; \r\n read as \n).
RunResult RunTool(const std::string &args, const std::string &cwd) {
    // The /d lets cd change the drive as well, and && runs the tool only if the folder was
    // entered. `args` goes in as it is, so callers quote paths themselves.
    const std::string command = "cd /d \"" + WindowsPath(cwd) + "\" && \"" + WindowsPath(PXTIFF_TOOL_PATH) + "\" " +
                                args + " 2>nul";
    RunResult r;
    // Binary mode hands over the bytes as the tool wrote them; line ends are normalised below.
    FILE *pipe = _popen(command.c_str(), "rb");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    r.exitCode = _pclose(pipe);
    std::string text;
    // Drops a carriage return only when a newline follows: "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < r.output.size(); ++i)
        if (!(r.output[i] == '\r' && i + 1 < r.output.size() && r.output[i + 1] == '\n')) text += r.output[i];
    r.output = text;
    return r;
}

std::string ReadText(const std::string &path) {
    // A file that cannot be opened gives an empty string, which the caller has to test for.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Samples() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(std::string(PXTIFF_SOURCE_DIR) + "/samples"))
        if (e.path().extension() == ".tif") names.push_back(e.path().filename().string());
    // Sorted because the info test passes the names in this order and compares the whole output as
    // one text.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ToolUnderWine, InfoPrintsWhatTheLinuxToolPrints) {
    const std::string want = ReadText(PXTIFF_TOOL_INFO);
    ASSERT_FALSE(want.empty()) << PXTIFF_TOOL_INFO << " is missing: `make test-wine` writes it with the Linux pxtiff";
    std::string args = "info";
    // Bare names work because the tool is started inside the samples folder.
    for (const std::string &name : Samples()) args += " " + name;
    const RunResult r = RunTool(args, std::string(PXTIFF_SOURCE_DIR) + "/samples");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, want);
}

// A PNG of stored deflate blocks: width, height, bit depth, colour type,
// palette and the rows (packed, without their filter bytes). False when it is
// anything else.
struct Picture {
    uint32_t width = 0, height = 0;
    // A colorType of -1 means that no IHDR chunk has been seen.
    int depth = 0, colorType = -1;
    std::vector<uint8_t> palette;
    std::vector<std::vector<uint8_t>> rows;
};

// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or more
// would shift into the sign bit.
uint32_t Be32(const uint8_t *p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

bool ReadStoredPng(const std::string &path, Picture *pic, std::string *why) {
    std::vector<uint8_t> bytes;
    if (!pxhost::ReadWholeFile(path, &bytes, why)) return false;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return *why = "no PNG signature", false;
    std::vector<uint8_t> zlib;
    bool ended = false;
    // The 12 is a chunk's length, type and CRC fields, 4 bytes each, around its n data bytes. The
    // 13-byte IHDR at 8 puts the next chunk at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= bytes.size() && !ended;) {
        const uint32_t n = Be32(&bytes[at]);
        if (at + 12 + n > bytes.size()) return *why = "a chunk runs past the end", false;
        const std::string type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        const uint8_t *data = &bytes[at + 8];
        if (type == "IHDR") {
            pic->width = Be32(data);
            pic->height = Be32(data + 4);
            pic->depth = data[8];
            pic->colorType = data[9];
            if (pic->depth != 1 && pic->depth != 2 && pic->depth != 4 && pic->depth != 8)
                return *why = "a bit depth the tool does not write", false;
        } else if (type == "PLTE") {
            pic->palette.assign(data, data + n);
        } else if (type == "IDAT") {
            // The chunks hold one zlib stream cut at arbitrary bytes, so they are joined before
            // any block is parsed.
            zlib.insert(zlib.end(), data, data + n);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + n;
    }
    if (!ended) return *why = "no IEND", false;
    std::vector<uint8_t> raw;
    // Skips the two-byte zlib header.
    size_t at = 2;
    for (bool last = false; !last;) {
        if (at + 5 > zlib.size()) return *why = "the deflate data ends early", false;
        // Bit 0 marks the last block and the next two bits its type, 0 for stored. The header is
        // five bytes: 01 03 00 FC FF is a last block of 3 bytes, since 0xFFFC ^ 0xFFFF is 3.
        last = (zlib[at] & 1) != 0;
        if ((zlib[at] >> 1) != 0) return *why = "not a stored block", false;
        const size_t len = zlib[at + 1] | (zlib[at + 2] << 8);
        if (static_cast<size_t>((zlib[at + 3] | (zlib[at + 4] << 8)) ^ 0xFFFF) != len) return *why = "LEN and NLEN differ", false;
        at += 5;
        if (at + len > zlib.size()) return *why = "a block runs past the end", false;
        raw.insert(raw.end(), zlib.begin() + static_cast<ptrdiff_t>(at), zlib.begin() + static_cast<ptrdiff_t>(at + len));
        at += len;
    }
    // Adler-32 over the unpacked data: a sums the bytes from 1, b sums the values of a, both
    // modulo 65521. The single byte 0x61 gives 98 for both, stored as 00 62 00 62.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521u;
        b = (b + a) % 65521u;
    }
    // The size test comes first so that Be32 has its four bytes; it also rejects anything left
    // over after the checksum.
    if (at + 4 != zlib.size() || Be32(&zlib[at]) != ((b << 16) | a)) return *why = "bad Adler-32", false;
    const size_t channels = pic->colorType == 2 ? 3 : 1;
    // One filter byte, then the pixels rounded up to whole bytes: 10 pixels at depth 1 take 1 + 2
    // = 3 bytes.
    const size_t stride = 1 + (channels * pic->width * pic->depth + 7) / 8;
    // Once the size matches exactly, the slices below stay inside `raw`.
    if (raw.size() != stride * pic->height) return *why = "the data is not height rows", false;
    for (uint32_t y = 0; y < pic->height; ++y) {
        // With filter 0 the stored bytes are the pixels themselves, so nothing has to be undone.
        if (raw[y * stride] != 0) return *why = "a row filter other than none", false;
        pic->rows.emplace_back(raw.begin() + static_cast<ptrdiff_t>(y * stride + 1),
                               raw.begin() + static_cast<ptrdiff_t>((y + 1) * stride));
    }
    return true;
}

TEST(ToolUnderWine, ConvertWritesTheDllsRows) {
    std::string error;
    // Kept for the whole test, since every host below calls through its api().
    auto library = pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &error);
    ASSERT_NE(library, nullptr) << error;
    const fs::path dir = fs::path(PXTIFF_TEST_TMP) / "tool_wine_test";
    // Clears pictures of an earlier run, which could otherwise stand in for ones the tool failed
    // to write.
    fs::remove_all(dir);
    fs::create_directories(dir);
    size_t pictures = 0;
    for (const std::string &name : Samples()) {
        SCOPED_TRACE(name);
        const std::string samples = std::string(PXTIFF_SOURCE_DIR) + "/samples";
        // Samples lists nothing but .tif names, so four characters are the extension.
        const std::string stem = name.substr(0, name.size() - 4);
        const RunResult r = RunTool("convert " + name + " -o \"" + WindowsPath((dir / stem).string()) + "\"", samples);
        EXPECT_EQ(r.exitCode, 0) << r.output;

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxhost::ReadWholeFile(samples + "/" + name, &bytes, &error)) << error;
        pxhost::MemoryFile mem(bytes);
        pxhost::RecordingHost host(library->api());
        ASSERT_EQ(host.Open(mem.host()), 0);
        const auto images = host.ReadAll();
        ASSERT_FALSE(images.empty());
        for (size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &img = images[i];
            // The first picture has the bare stem and later ones count from 2: a.png, a-2.png,
            // a-3.png.
            const fs::path png = dir / (stem + (i == 0 ? std::string() : "-" + std::to_string(i + 1)) + ".png");
            Picture pic;
            ASSERT_TRUE(ReadStoredPng(png.string(), &pic, &error)) << png << ": " << error;
            pxhost::PngSource source;
            // The expected picture is made in this process from the rows the DLL sent, using
            // ChoosePngForm and ConvertRow, and then compared with the file.
            source.header = img.header;
            source.hasPalette = img.paletteSeen;
            source.palette = img.palette;
            const pxhost::PngForm form = pxhost::ChoosePngForm(source);
            EXPECT_EQ(pic.colorType, form == pxhost::PngForm::kRgb ? 2 : form == pxhost::PngForm::kPalette ? 3 : 0);
            ASSERT_EQ(pic.width, img.header.width);
            // Fatal on a mismatch, because the loop indexes both row lists with the same y.
            ASSERT_EQ(pic.rows.size(), img.rows.size());
            for (size_t y = 0; y < img.rows.size(); ++y) {
                std::vector<uint8_t> want = pxhost::ConvertRow(source, form, img.rows[y].data(), img.rows[y].size());
                std::vector<uint8_t> got = pic.rows[y];
                if (form == pxhost::PngForm::kPalette) {
                    // Indices packed at the picture's depth, each with its colour.
                    std::vector<uint8_t> indices;
                    for (uint32_t x = 0; x < pic.width; ++x) {
                        // Pixels are packed from the high bits down. At depth 4, x = 3 starts at
                        // bit 12: byte 1, shift 8 - 4 - 4 = 0, so the low half of the byte.
                        const uint32_t bit = x * pic.depth;
                        indices.push_back(static_cast<uint8_t>((got[bit / 8] >> (8 - pic.depth - bit % 8)) &
                                                               ((1u << pic.depth) - 1)));
                    }
                    got = indices;
                    for (uint8_t i : want) {
                        // The index needs all three of its colour bytes in the file's palette
                        // before they are read.
                        ASSERT_LT(3u * i + 2, pic.palette.size());
                        const std::array<uint8_t, 3> colour = {pic.palette[3u * i], pic.palette[3u * i + 1],
                                                               pic.palette[3u * i + 2]};
                        // An index beyond the palette the DLL sent is expected to be black in the
                        // file.
                        const std::array<uint8_t, 3> sent =
                            i < img.palette.size() ? img.palette[i] : std::array<uint8_t, 3>{{0, 0, 0}};
                        ASSERT_EQ(colour, sent) << "index " << int(i);
                    }
                } else {
                    // Palette pictures are left out of this check; their indices are unpacked at
                    // whatever depth the file states.
                    EXPECT_EQ(pic.depth, form == pxhost::PngForm::kBilevel ? 1 : form == pxhost::PngForm::kGrey4 ? 4 : 8);
                }
                ASSERT_EQ(got, want) << "row " << y;
            }
            ++pictures;
        }
    }
    // Keeps the test from passing when the samples folder holds few files or none.
    EXPECT_GE(pictures, 8u);
}

}  // namespace
