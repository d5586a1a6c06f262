// The pxtiff tool as a person runs it: the built binary on fixture files,
// its output and exit status, and the PNG pictures it writes, read back and
// compared pixel by pixel.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>
#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/tiff_builder.h"
#include "tiff/status.h"

#if defined(PXTIFF_HAVE_LIBTIFF)
#include <tiffio.h>
#endif

namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult RunTool(const std::string &args, const fs::path &cwd = {}) {
    std::string command;
    if (!cwd.empty()) command = "cd " + Quote(cwd.string()) + " && ";
    command += Quote(PXTIFF_TOOL_PATH) + " " + args + " 2>&1";
    RunResult r;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh directory for one test.
fs::path TestDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(PXTIFF_TEST_TMP) / "tool_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

fs::path WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The test programs do not link libpng, so the few routines of its simplified
// reading interface are found at run time.
struct PngReader {
    decltype(&png_image_begin_read_from_file) begin = nullptr;
    decltype(&png_image_finish_read) finish = nullptr;
    decltype(&png_image_free) release = nullptr;
    bool ok = false;
    PngReader() {
        void *lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        begin = reinterpret_cast<decltype(begin)>(dlsym(lib, "png_image_begin_read_from_file"));
        finish = reinterpret_cast<decltype(finish)>(dlsym(lib, "png_image_finish_read"));
        release = reinterpret_cast<decltype(release)>(dlsym(lib, "png_image_free"));
        ok = begin && finish && release;
    }
};

const PngReader &Png() {
    static PngReader reader;
    return reader;
}

struct Picture {
    bool read = false;
    uint32_t width = 0, height = 0;
    uint32_t storedFormat = 0;  // the PNG's own form: grey, colour, colour-mapped
    std::vector<uint8_t> rgb;   // width x height x 3
    std::array<uint8_t, 3> At(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Picture ReadPng(const fs::path &path) {
    Picture p;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!Png().begin(&image, path.c_str())) return p;
    p.storedFormat = image.format;
    p.width = image.width;
    p.height = image.height;
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    p.read = Png().finish(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
    Png().release(&image);
    return p;
}

// Packs sample values of `bits` bits, most significant bit first, row by row.
std::vector<uint8_t> Pack(const std::vector<std::vector<uint32_t>> &rows, uint32_t bits) {
    std::vector<uint8_t> out;
    for (const auto &row : rows) {
        std::vector<uint8_t> packed((row.size() * bits + 7) / 8, 0);
        for (size_t i = 0; i < row.size(); ++i)
            for (uint32_t b = 0; b < bits; ++b)
                if (row[i] & (1u << (bits - 1 - b))) {
                    const size_t bit = i * bits + b;
                    packed[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

struct PageSpec {
    uint16_t width = 4, height = 2, bits = 8, samples = 1, photometric = 1;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> colorMap;
};

uint32_t AddPage(pxtest::TiffBuilder &b, const PageSpec &p) {
    const uint32_t strip = b.Append(p.pixels);
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {p.width})
        .Short(257, {p.height})
        .Short(258, std::vector<uint16_t>(p.samples, p.bits))
        .Short(259, {1})
        .Short(262, {p.photometric})
        .Long(273, {strip})
        .Short(277, {p.samples})
        .Short(278, {p.height})
        .Long(279, {static_cast<uint32_t>(p.pixels.size())});
    if (!p.colorMap.empty()) d.Short(320, p.colorMap);
    return b.AddDirectory(d);
}

PageSpec GreyPage(uint16_t width, uint16_t height, uint8_t salt) {
    PageSpec p;
    p.width = width;
    p.height = height;
    for (uint32_t i = 0; i < static_cast<uint32_t>(width) * height; ++i) p.pixels.push_back(static_cast<uint8_t>(i * 13 + salt));
    return p;
}

// A page the checks refuse (BitsPerSample 2).
PageSpec RefusedPage() {
    PageSpec p = GreyPage(8, 2, 0);
    p.bits = 2;
    p.pixels.resize(4);
    return p;
}

std::vector<uint8_t> FileOf(const std::vector<PageSpec> &pages, bool loopBack = false) {
    pxtest::TiffBuilder b;
    std::vector<uint32_t> dirs;
    for (const PageSpec &p : pages) dirs.push_back(AddPage(b, p));
    for (size_t i = 0; i + 1 < dirs.size(); ++i) b.SetNext(dirs[i], dirs[i + 1]);
    if (loopBack) b.SetNext(dirs.back(), dirs.front());
    return b.bytes();
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- info ----

TEST(ToolInfo, ListsEveryImageAndTheStatusOfARefusedOne) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "three.tif", FileOf({GreyPage(5, 3, 1), RefusedPage(), GreyPage(7, 2, 2)}));
    const RunResult r = RunTool("info " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "\"TIFF\"")) << r.output;
    EXPECT_TRUE(Contains(r.output, "II")) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 1")) << r.output;
    EXPECT_TRUE(Contains(r.output, "5 x 3")) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 3")) << r.output;
    EXPECT_TRUE(Contains(r.output, "7 x 2")) << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("status 12: ") + pxtiff::StatusMessage(12))) << r.output;
    // Only the refused image gets a status line.
    EXPECT_EQ(r.output.find("status "), r.output.rfind("status ")) << r.output;
}

TEST(ToolInfo, GivesTheTilesOfATiledImage) {
    const fs::path corpus = fs::path(PXTIFF_CORPUS_DIR);
    const RunResult r = RunTool("info " + Quote((corpus / "tiff_tiled_raw.tif").string()) + " " +
                                Quote((corpus / "tiff_tiled_planar_raw.tif").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 278 x 374 in tiles of 128 x 128: 3 across, 3 down.
    EXPECT_TRUE(Contains(r.output, "278 x 374")) << r.output;
    EXPECT_TRUE(Contains(r.output, "9 tiles of 128 x 128")) << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("status 63: ") + pxtiff::StatusMessage(63))) << r.output;
}

TEST(ToolInfo, ShowsSubImagesBeforeTheNextDirectory) {
    // D has next directory N and SubIFDs A, B: a host is shown D, B, A, N.
    pxtest::TiffBuilder b;
    const uint32_t a = AddPage(b, GreyPage(1, 1, 0));
    const uint32_t bb = AddPage(b, GreyPage(2, 1, 0));
    const uint32_t n = AddPage(b, GreyPage(3, 1, 0));
    PageSpec d = GreyPage(4, 1, 0);
    const uint32_t strip = b.Append(d.pixels);
    pxtest::TiffBuilder::Dir dd = b.NewDir();
    dd.Short(256, {4}).Short(257, {1}).Short(258, {8}).Short(259, {1}).Short(262, {1}).Long(273, {strip});
    dd.Short(277, {1}).Short(278, {1}).Long(279, {4}).Long(330, {a, bb}).Next(n);
    const uint32_t top = b.AddDirectory(dd);
    b.SetFirstIfd(top);
    const fs::path file = WriteFile(TestDir() / "subifds.tif", b.bytes());
    const RunResult r = RunTool("info " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t pd = r.output.find("4 x 1"), pb = r.output.find("2 x 1"), pa = r.output.find("1 x 1"),
                 pn = r.output.find("3 x 1");
    ASSERT_NE(pd, std::string::npos) << r.output;
    ASSERT_NE(pn, std::string::npos) << r.output;
    EXPECT_LT(pd, pb);
    EXPECT_LT(pb, pa);
    EXPECT_LT(pa, pn);
}

TEST(ToolInfo, StopsAtADirectoryThatComesBack) {
    const fs::path file = WriteFile(TestDir() / "loop.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}, true));
    const RunResult r = RunTool("info " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "loop")) << r.output;
    EXPECT_FALSE(Contains(r.output, "image 3")) << r.output;
}

TEST(ToolInfo, FileThatDoesNotOpenFails) {
    const fs::path dir = TestDir();
    const fs::path junk = WriteFile(dir / "junk.tif", std::vector<uint8_t>(64, 'x'));
    const fs::path good = WriteFile(dir / "good.tif", FileOf({GreyPage(5, 3, 1)}));
    RunResult r = RunTool("info " + Quote(junk.string()) + " " + Quote(good.string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "not a TIFF file")) << r.output;
    EXPECT_TRUE(Contains(r.output, "5 x 3")) << "the other file is still listed: " << r.output;

    r = RunTool("info " + Quote((dir / "missing.tif").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "cannot open")) << r.output;
}

TEST(ToolInfo, WrappedFileNeedsTheOption) {
    const fs::path file = WriteFile(TestDir() / "wrapped.dat", pxtest::WrapTiff(FileOf({GreyPage(5, 3, 1)}), 1000));
    RunResult r = RunTool("info --wrapped " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "5 x 3")) << r.output;
    EXPECT_TRUE(Contains(r.output, "byte 1000")) << r.output;
    r = RunTool("info " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
}

// ---- convert ----

// One page of each kind the host can be told of, and the colour a person
// should see for a pixel of sample values v (computed here from the meaning
// of the values, not from the tool's code).
struct ConvertCase {
    const char *name;
    uint16_t bits, samples, photometric;
    uint32_t paletteEntries;  // 0: no ColorMap
    enum Form { kGrey, kPalette, kRgb } form;
};

void PrintTo(const ConvertCase &c, std::ostream *os) { *os << c.name; }

std::array<uint8_t, 3> PaletteColour(uint32_t i) {
    return {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3 + 7)};
}

std::array<uint8_t, 3> Expected(const ConvertCase &c, const std::vector<uint32_t> &v) {
    if (c.form == ConvertCase::kPalette) return PaletteColour(v[0]);
    const double max = std::pow(2.0, c.bits) - 1;
    auto scale = [&](uint32_t value) { return static_cast<uint8_t>(std::lround(value * 255.0 / max)); };
    if (c.form == ConvertCase::kRgb) return {scale(v[0]), scale(v[1]), scale(v[2])};  // a fourth sample is not shown
    uint8_t grey = scale(v[0]);
    if (c.photometric == 0) grey = static_cast<uint8_t>(255 - grey);  // 0 is white
    return {grey, grey, grey};
}

class ToolConvertKinds : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ToolConvertKinds, PixelsLookRight) {
    const ConvertCase c = GetParam();
    if (!Png().ok) GTEST_SKIP() << "libpng16.so.16 cannot be loaded to read the pictures back";
    const uint16_t width = 19, height = 3;
    const uint32_t max = (1u << c.bits) - 1;
    std::vector<std::vector<uint32_t>> rows;
    std::vector<std::vector<std::vector<uint32_t>>> pixels(height);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint32_t> row;
        for (uint32_t x = 0; x < width; ++x) {
            std::vector<uint32_t> px;
            for (uint32_t s = 0; s < c.samples; ++s) {
                uint32_t v = (x * 37 + y * 11 + s * 5) & max;
                if (x == 0) v = 0;
                if (x == 1) v = max;
                if (c.paletteEntries) v %= c.paletteEntries;
                px.push_back(v);
                row.push_back(v);
            }
            pixels[y].push_back(px);
        }
        rows.push_back(row);
    }
    PageSpec page;
    page.width = width;
    page.height = height;
    page.bits = c.bits;
    page.samples = c.samples;
    page.photometric = c.photometric;
    page.pixels = Pack(rows, c.bits);
    if (c.paletteEntries) {
        page.colorMap.resize(3 * c.paletteEntries);
        for (uint32_t i = 0; i < c.paletteEntries; ++i) {
            const auto colour = PaletteColour(i);
            for (uint32_t k = 0; k < 3; ++k)
                page.colorMap[k * c.paletteEntries + i] = static_cast<uint16_t>(colour[k] << 8 | 0x7F);
        }
    }
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "page.tif", FileOf({page}));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Picture pic = ReadPng(dir / "out.png");
    ASSERT_TRUE(pic.read) << r.output;
    ASSERT_EQ(pic.width, width);
    ASSERT_EQ(pic.height, height);
    EXPECT_EQ((pic.storedFormat & PNG_FORMAT_FLAG_COLORMAP) != 0, c.form == ConvertCase::kPalette);
    EXPECT_EQ((pic.storedFormat & PNG_FORMAT_FLAG_COLOR) != 0, c.form != ConvertCase::kGrey);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(pic.At(x, y), Expected(c, pixels[y][x])) << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ToolConvertKinds,
    ::testing::Values(ConvertCase{"Grey8BlackIsZero", 8, 1, 1, 0, ConvertCase::kGrey},
                      ConvertCase{"Grey8WhiteIsZero", 8, 1, 0, 0, ConvertCase::kGrey},
                      ConvertCase{"Grey4", 4, 1, 1, 0, ConvertCase::kGrey},
                      ConvertCase{"Grey6", 6, 1, 1, 0, ConvertCase::kGrey},
                      ConvertCase{"Grey4WhiteIsZero", 4, 1, 0, 0, ConvertCase::kGrey},
                      ConvertCase{"BilevelWhiteIsZero", 1, 1, 0, 0, ConvertCase::kGrey},
                      ConvertCase{"BilevelBlackIsZero", 1, 1, 1, 0, ConvertCase::kGrey},
                      ConvertCase{"Palette8", 8, 1, 3, 256, ConvertCase::kPalette},
                      ConvertCase{"Palette4", 4, 1, 3, 16, ConvertCase::kPalette},
                      ConvertCase{"Rgb24", 8, 3, 2, 0, ConvertCase::kRgb},
                      ConvertCase{"Rgb12", 4, 3, 2, 0, ConvertCase::kRgb},
                      ConvertCase{"RgbWithExtraSample32", 8, 4, 2, 0, ConvertCase::kRgb}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolConvert, TwoPagesBecomeOutAndOut2) {
    if (!Png().ok) GTEST_SKIP() << "libpng16.so.16 cannot be loaded";
    const fs::path dir = TestDir();
    const PageSpec first = GreyPage(5, 3, 1), second = GreyPage(7, 2, 2);
    const fs::path file = WriteFile(dir / "two.tif", FileOf({first, second}));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "pic.png").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Picture a = ReadPng(dir / "pic.png"), b = ReadPng(dir / "pic-2.png");
    ASSERT_TRUE(a.read && b.read) << r.output;
    EXPECT_FALSE(fs::exists(dir / "pic.png.png"));
    EXPECT_FALSE(fs::exists(dir / "pic-3.png"));
    ASSERT_EQ(a.width, 5u);
    ASSERT_EQ(b.width, 7u);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(a.rgb[i * 3], first.pixels[i]) << i;
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(b.rgb[i * 3], second.pixels[i]) << i;
}

TEST(ToolConvert, NamesThePicturesAfterTheInputInTheCurrentDirectory) {
    const fs::path dir = TestDir();
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "work");
    const fs::path file = WriteFile(dir / "in" / "scan.page.tif", FileOf({GreyPage(5, 3, 1), GreyPage(2, 2, 2)}));
    const RunResult r = RunTool("convert " + Quote(file.string()), dir / "work");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "work" / "scan.page.png")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "work" / "scan.page-2.png")) << r.output;
}

TEST(ToolConvert, RefusedImageIsSkippedAndTheRestWritten) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "three.tif", FileOf({GreyPage(5, 3, 1), RefusedPage(), GreyPage(7, 2, 2)}));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 2")) << r.output;
    EXPECT_TRUE(Contains(r.output, "skipped")) << r.output;
    EXPECT_TRUE(Contains(r.output, "status 12")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    EXPECT_FALSE(fs::exists(dir / "out-2.png"));
    EXPECT_TRUE(fs::exists(dir / "out-3.png"));
}

TEST(ToolConvert, FailingRowsAreSkippedWithNoPictureLeft) {
    // A PackBits page whose strip lies past the end of the file: its read
    // delivers nothing, so the rows fail.
    const fs::path dir = TestDir();
    pxtest::TiffBuilder b;
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {8}).Short(257, {2}).Short(258, {8}).Short(259, {32773}).Short(262, {1});
    d.Long(273, {900000}).Short(277, {1}).Short(278, {2}).Long(279, {20});
    const uint32_t bad = b.AddDirectory(d);
    const uint32_t good = AddPage(b, GreyPage(3, 3, 4));
    b.SetNext(bad, good);
    const fs::path file = WriteFile(dir / "rows.tif", b.bytes());
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "rows fail")) << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("status -1: ") + pxtiff::StatusMessage(-1))) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_TRUE(fs::exists(dir / "out-2.png"));
}

TEST(ToolConvert, TruncatedFileIsWrittenAndSaidSo) {
    // The last rows of the page lie past the end of the file: the picture is
    // written with them blank, and the tool says the file is truncated.
    const fs::path dir = TestDir();
    std::vector<uint8_t> whole = FileOf({GreyPage(6, 4, 3)});
    const fs::path intact = WriteFile(dir / "intact.tif", whole);
    RunResult r = RunTool("convert " + Quote(intact.string()) + " -o " + Quote((dir / "intact").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "truncated")) << r.output;

    pxtest::TiffBuilder b;
    pxtest::TiffBuilder::Dir d = b.NewDir();
    const uint32_t rowsAt = 8 + 2 + 9 * 12 + 4;  // right after the directory
    d.Short(256, {6}).Short(257, {4}).Short(258, {8}).Short(259, {1}).Short(262, {1});
    d.Long(273, {rowsAt}).Short(277, {1}).Short(278, {4}).Long(279, {24});
    b.AddDirectory(d);
    ASSERT_EQ(b.bytes().size(), rowsAt);
    b.Append(std::vector<uint8_t>(6 * 2 + 3, 0x80), false);  // two rows and half a row
    const fs::path cut = WriteFile(dir / "cut.tif", b.bytes());
    r = RunTool("convert " + Quote(cut.string()) + " -o " + Quote((dir / "cut").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "the file is truncated: 2 rows could not be read")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "cut.png"));
}

TEST(ToolConvert, LoopOfDirectoriesEndsTheFile) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "loop.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}, true));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "loop")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    EXPECT_TRUE(fs::exists(dir / "out-2.png"));
    EXPECT_FALSE(fs::exists(dir / "out-3.png"));
}

TEST(ToolConvert, WrappedFile) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "wrapped.dat", pxtest::WrapTiff(FileOf({GreyPage(5, 3, 1)}), 300));
    RunResult r = RunTool("convert --wrapped " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "plain").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "--wrapped")) << "the message points to the option: " << r.output;
}

#if defined(PXTIFF_HAVE_LIBTIFF)
// The samples a person sees first: every page the tool writes looks the way
// libtiff draws it.
TEST(ToolConvert, SamplesLookAsLibtiffDrawsThem) {
    if (!Png().ok) GTEST_SKIP() << "libpng16.so.16 cannot be loaded";
    const fs::path dir = TestDir();
    int files = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(PXTIFF_SOURCE_DIR) / "samples")) {
        if (entry.path().extension() != ".tif") continue;
        ++files;
        const std::string stem = entry.path().stem().string();
        const RunResult r = RunTool("convert " + Quote(entry.path().string()) + " -o " + Quote((dir / stem).string()));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        TIFF *tif = TIFFOpen(entry.path().c_str(), "r");
        ASSERT_NE(tif, nullptr) << entry.path();
        int page = 0;
        do {
            ++page;
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
            ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0));
            const std::string name = page == 1 ? stem + ".png" : stem + "-" + std::to_string(page) + ".png";
            const Picture pic = ReadPng(dir / name);
            ASSERT_TRUE(pic.read) << name << ": " << r.output;
            ASSERT_EQ(pic.width, w) << name;
            ASSERT_EQ(pic.height, h) << name;
            size_t differ = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t p = rgba[static_cast<size_t>(y) * w + x];
                    const std::array<uint8_t, 3> want = {static_cast<uint8_t>(TIFFGetR(p)),
                                                         static_cast<uint8_t>(TIFFGetG(p)),
                                                         static_cast<uint8_t>(TIFFGetB(p))};
                    differ += pic.At(x, y) != want;
                }
            EXPECT_EQ(differ, 0u) << name;
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    EXPECT_GE(files, 5);
}
#endif

// ---- the command line ----

TEST(ToolCommandLine, HelpExplainsEveryCommandAndOption) {
    for (const char *flag : {"--help", "-h", "convert --help"}) {
        const RunResult r = RunTool(flag);
        EXPECT_EQ(r.exitCode, 0) << flag;
        for (const char *word : {"info", "convert", "-o OUT", "--output", "--wrapped", "-h, --help", "Exit status"})
            EXPECT_TRUE(Contains(r.output, word)) << flag << " does not mention " << word << ":\n" << r.output;
    }
}

TEST(ToolCommandLine, WrongCommandLinesGiveUsageAndExit2) {
    const fs::path file = WriteFile(TestDir() / "a.tif", FileOf({GreyPage(5, 3, 1)}));
    const std::string f = Quote(file.string());
    const std::vector<std::string> lines = {"",          "frobnicate " + f,      "info --bogus " + f,
                                            "info",      "convert",              "convert " + f + " -o",
                                            "convert " + f + " " + f, "info -o x " + f};
    for (const std::string &args : lines) {
        const RunResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 2) << "'" << args << "': " << r.output;
        EXPECT_TRUE(Contains(r.output, "usage:")) << "'" << args << "': " << r.output;
    }
}

}  // namespace
