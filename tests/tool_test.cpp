// The pxtiff tool as a person runs it: the built binary on fixture files,
// its output and exit status, and the PNG pictures it writes, read back and
// compared pixel by pixel.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decode/codecs.h"
#include "decode/decoder.h"
#include "support/layout_writer.h"
#include "support/corpus.h"
#include "support/tiff_builder.h"
#include "tiff/status.h"

#if defined(PXTIFF_HAVE_LIBTIFF)
#include <tiffio.h>
#endif

namespace {

namespace fs = std::filesystem;

// The result of one tool run through RunTool. The two streams share one string in the order they
// reached the pipe, so a test can look for a message without caring which stream carried it;
// SplitResult is for tests that do care.
struct RunResult {
    // Stays -1 when the shell could not be started or did not exit normally. A real exit status
    // lies in 0 to 255, so -1 can never pass for one of the statuses the tests expect.
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Makes a string one word for the shell. Inside single quotes nothing is special but the quote
// itself, so that one closes the quoting, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'. An empty string becomes '', which is still an argument.
std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool through the shell and waits for it. The arguments go into the command as they are,
// so callers must Quote paths themselves and can pass several arguments in one string. With a cwd,
// relative paths in the arguments are taken from there.
RunResult RunTool(const std::string &args, const fs::path &cwd = {}) {
    std::string command;
    // Joining with && means that the tool does not run at all when the directory cannot be
    // entered; the exit status is then that of cd.
    if (!cwd.empty()) command = "cd " + Quote(cwd.string()) + " && ";
    command += Quote(PXTIFF_TOOL_PATH) + " " + args + " 2>&1";
    RunResult r;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    // The loop above has read to the end of the output before this waits. Waiting first could
    // hang, because a tool with more output than the pipe holds would block on its write.
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: on Linux an exit with 1 comes back as 256,
    // and WEXITSTATUS takes the 1 out of it.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh directory for one test.
fs::path TestDir() {
    // There is test information only while a test runs, so this must be called from a test body
    // and not while parameters are being set up.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in both names. Kinds/ToolConvertKinds and
    // PixelsLookRight/Grey4 become the single folder Kinds_ToolConvertKinds.PixelsLookRight_Grey4
    // instead of nested ones.
    for (char &c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(PXTIFF_TEST_TMP) / "tool_test" / name;
    // Pictures left from an earlier run would make the checks for existing files pass wrongly. A
    // second call within one test empties the same folder again, which the tests that call this
    // inside a loop use to start each round afresh.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Writes the bytes, replacing a file that is already there, and returns the path so that a call
// can stand where the path is needed. The folder must exist, as a stream does not create it. The
// stream closes on return, so the tool sees the full file.
fs::path WriteFile(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The test programs do not link libpng, so the few routines of its simplified
// reading interface are found at run time.
struct PngReader {
    // decltype takes the function types from png.h without using the functions, so the pointers
    // match the real prototypes and no reference to libpng is left for the linker.
    decltype(&png_image_begin_read_from_file) begin = nullptr;
    decltype(&png_image_finish_read) finish = nullptr;
    decltype(&png_image_free) release = nullptr;
    bool ok = false;
    PngReader() {
        // The handle is never closed: the three pointers stay in use until the process ends and
        // would dangle if the library were unloaded.
        void *lib = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        begin = reinterpret_cast<decltype(begin)>(dlsym(lib, "png_image_begin_read_from_file"));
        finish = reinterpret_cast<decltype(finish)>(dlsym(lib, "png_image_finish_read"));
        release = reinterpret_cast<decltype(release)>(dlsym(lib, "png_image_free"));
        // True only with all three routines found, so one check of ok is enough before using the
        // pointers.
        ok = begin && finish && release;
    }
};

// Loads the library at the first call and keeps the outcome, a failed load included, for the rest
// of the process. Callers must look at ok before ReadPng, which calls through the pointers without
// a test of its own.
const PngReader &Png() {
    static PngReader reader;
    return reader;
}

// A PNG read back as plain RGB, whatever form it is stored in, so that grey, palette and colour
// pictures can be compared in the same way.
struct Picture {
    bool read = false;
    uint32_t width = 0, height = 0;
    uint32_t storedFormat = 0;  // the PNG's own form: grey, colour, colour-mapped
    std::vector<uint8_t> rgb;   // width x height x 3
    // Gives the pixel as red, green, blue. Rows follow each other without padding: in a picture 19
    // wide, pixel (2, 1) starts at (1 * 19 + 2) * 3 = 63. The picture must have been read, and x
    // and y must lie inside it.
    std::array<uint8_t, 3> At(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Reads a PNG with libpng's simplified interface: begin parses the header, the caller picks a
// format and supplies a buffer, finish fills it. On failure read stays false; a file that cannot
// be begun also leaves the size at 0 x 0. Needs Png().ok.
Picture ReadPng(const fs::path &path) {
    Picture p;
    png_image image = {};
    // libpng refuses an image structure whose version field is not set, so this has to come before
    // begin.
    image.version = PNG_IMAGE_VERSION;
    if (!Png().begin(&image, path.c_str())) return p;
    // Must be saved now: begin reports the file's own form in this field, and the field is
    // overwritten below with the form wanted for reading.
    p.storedFormat = image.format;
    p.width = image.width;
    p.height = image.height;
    // Asks libpng to turn grey and palette pixels into three bytes each. PNG_IMAGE_SIZE in the
    // next step is computed from this field, so the buffer would get the wrong size if the two
    // were swapped.
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which Picture::At relies on. No colour map
    // buffer is passed because the format asked for is not colour-mapped.
    p.read = Png().finish(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
    Png().release(&image);
    return p;
}

// Packs sample values of `bits` bits, most significant bit first, row by row.
std::vector<uint8_t> Pack(const std::vector<std::vector<uint32_t>> &rows, uint32_t bits) {
    // Each inner vector is one row of samples, not of pixels: 19 RGB pixels are 57 entries. The
    // result is ready to be used as an uncompressed strip.
    std::vector<uint8_t> out;
    for (const auto &row : rows) {
        // Each row starts on a new byte, as TIFF requires, so the bit count is rounded up: 57
        // samples of 4 bits are 228 bits, which take 29 bytes. Bits left over at the end of a row
        // stay 0.
        std::vector<uint8_t> packed((row.size() * bits + 7) / 8, 0);
        for (size_t i = 0; i < row.size(); ++i)
            for (uint32_t b = 0; b < bits; ++b)
                if (row[i] & (1u << (bits - 1 - b))) {
                    // Counts from the start of the row, with bit 0 as the top bit of the first
                    // byte. The second 4-bit sample starts at bit 4, so its highest bit is 0x80 >>
                    // 4 = 0x08 of byte 0.
                    const size_t bit = i * bits + b;
                    packed[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
                }
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// Describes one page for AddPage. The fields are written out as given and are not checked against
// each other, which is what lets a test build a page with wrong or odd values.
struct PageSpec {
    // The defaults are 8-bit BlackIsZero grey without compression. The pixels have no default, so
    // a page built by hand must fill them to suit its size.
    uint16_t width = 4, height = 2, bits = 8, samples = 1, photometric = 1, compression = 1;
    std::vector<uint8_t> pixels;
    std::vector<uint16_t> colorMap;
    // More tags of the page's directory.
    std::function<void(pxtest::TiffBuilder::Dir &)> extra;
};

// Adds the page's pixels and its directory and returns the directory's offset, which callers need
// to link pages or to name the directory as a sub-image. The pixels go in first because the
// directory must hold their offset.
uint32_t AddPage(pxtest::TiffBuilder &b, const PageSpec &p) {
    const uint32_t strip = b.Append(p.pixels);
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {p.width})
        .Short(257, {p.height})
        .Short(258, std::vector<uint16_t>(p.samples, p.bits))
        .Short(259, {p.compression})
        .Short(262, {p.photometric})
        .Long(273, {strip})
        .Short(277, {p.samples})
        .Short(278, {p.height})
        .Long(279, {static_cast<uint32_t>(p.pixels.size())});
    // Tags in a directory stand in ascending order, so the ColorMap comes after 279. It is left
    // out for pages without a palette.
    if (!p.colorMap.empty()) d.Short(320, p.colorMap);
    // Runs last, so a page's additional entries are added after the ones set here.
    if (p.extra) p.extra(d);
    return b.AddDirectory(d);
}

// A grey page whose bytes rise by 13 and wrap at 256, so neighbouring pixels differ: salt 1 gives
// 1, 14, 27 and so on. Pages with different salts have different contents, and a swapped or
// shifted picture does not match. The pixel bytes are also the grey values to expect.
PageSpec GreyPage(uint16_t width, uint16_t height, uint8_t salt) {
    PageSpec p;
    p.width = width;
    p.height = height;
    for (uint32_t i = 0; i < static_cast<uint32_t>(width) * height; ++i) p.pixels.push_back(static_cast<uint8_t>(i * 13 + salt));
    return p;
}

// A page the checks refuse (BitsPerSample 32).
PageSpec RefusedPage() {
    PageSpec p = GreyPage(8, 2, 0);
    p.bits = 32;
    // 8 x 2 samples of 4 bytes are 64 bytes, so the strip has the right length for 32-bit samples
    // and the page is odd in its sample depth alone.
    p.pixels.resize(64);
    return p;
}

// Builds a whole file with the pages chained in the order given; image 1 in the tool's output is
// pages[0]. With loopBack the last directory points to the first one again, which needs at least
// one page.
std::vector<uint8_t> FileOf(const std::vector<PageSpec> &pages, bool loopBack = false) {
    pxtest::TiffBuilder b;
    std::vector<uint32_t> dirs;
    for (const PageSpec &p : pages) dirs.push_back(AddPage(b, p));
    // The last directory is left without a successor, which ends the chain. Writing the bound as i
    // + 1 < size keeps it right for an empty list, where size - 1 would wrap to a huge number.
    for (size_t i = 0; i + 1 < dirs.size(); ++i) b.SetNext(dirs[i], dirs[i + 1]);
    if (loopBack) b.SetNext(dirs.back(), dirs.front());
    return b.bytes();
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- info ----

TEST(ToolInfo, ListsEveryImageAndTheStatusOfARefusedOne) {
    const fs::path dir = TestDir();
    // The refused page stands between two good ones, so the listing has to carry on after it to
    // reach image 3.
    const fs::path file = WriteFile(dir / "three.tif", FileOf({GreyPage(5, 3, 1), RefusedPage(), GreyPage(7, 2, 2)}));
    const RunResult r = RunTool("info " + Quote(file.string()));
    // A refused image is a fact about the file that info reports, not a failure of info; the same
    // file makes convert exit with 1.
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
    PXTEST_REQUIRE_CORPUS();
    const fs::path corpus = fs::path(pxtest::CorpusDir());
    // Both files go into a single run, so the checks below look at one output that holds the
    // listings of both.
    const RunResult r = RunTool("info " + Quote((corpus / "tiff_tiled_raw.tif").string()) + " " +
                                Quote((corpus / "tiff_tiled_planar_raw.tif").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // 278 x 374 in tiles of 128 x 128: 3 across, 3 down.
    EXPECT_TRUE(Contains(r.output, "278 x 374")) << r.output;
    EXPECT_TRUE(Contains(r.output, "9 tiles of 128 x 128")) << r.output;
    // Separate planes: each of the 3 planes has its 9 x 12 tiles of 32 x 32,
    // and the image is shown (no status).
    EXPECT_TRUE(Contains(r.output, "324 tiles of 32 x 32")) << r.output;
    EXPECT_FALSE(Contains(r.output, "status 63")) << r.output;
}

TEST(ToolInfo, ShowsSubImagesBeforeTheNextDirectory) {
    // D has next directory N and SubIFDs A, B: a host is shown D, B, A, N.
    pxtest::TiffBuilder b;
    // The four images have widths 1 to 4, so the size in the listing tells which one it is. A, B
    // and N are written first because D's directory has to hold their offsets.
    const uint32_t a = AddPage(b, GreyPage(1, 1, 0));
    const uint32_t bb = AddPage(b, GreyPage(2, 1, 0));
    const uint32_t n = AddPage(b, GreyPage(3, 1, 0));
    PageSpec d = GreyPage(4, 1, 0);
    const uint32_t strip = b.Append(d.pixels);
    // D is built by hand instead of through AddPage, as it needs the SubIFDs entry (330) and its
    // own next offset.
    pxtest::TiffBuilder::Dir dd = b.NewDir();
    dd.Short(256, {4}).Short(257, {1}).Short(258, {8}).Short(259, {1}).Short(262, {1}).Long(273, {strip});
    dd.Short(277, {1}).Short(278, {1}).Long(279, {4}).Long(330, {a, bb}).Next(n);
    const uint32_t top = b.AddDirectory(dd);
    // D was added last, so the header has to be pointed at it; the walk would otherwise not start
    // at the directory that ties the other three together.
    b.SetFirstIfd(top);
    const fs::path file = WriteFile(TestDir() / "subifds.tif", b.bytes());
    const RunResult r = RunTool("info " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The order is read from the places where the sizes stand in the output.
    const size_t pd = r.output.find("4 x 1"), pb = r.output.find("2 x 1"), pa = r.output.find("1 x 1"),
                 pn = r.output.find("3 x 1");
    ASSERT_NE(pd, std::string::npos) << r.output;
    ASSERT_NE(pn, std::string::npos) << r.output;
    // This chain also catches a missing size: find then gives npos, the largest size_t, which
    // cannot be less than the position after it. Only the two ends needed a check of their own.
    EXPECT_LT(pd, pb);
    EXPECT_LT(pb, pa);
    EXPECT_LT(pa, pn);
}

TEST(ToolInfo, StopsAtADirectoryThatComesBack) {
    const fs::path file = WriteFile(TestDir() / "loop.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}, true));
    const RunResult r = RunTool("info " + Quote(file.string()));
    // A loop ends the listing with a message but is no failure. Image 3 would be the first page
    // shown a second time.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "loop")) << r.output;
    EXPECT_FALSE(Contains(r.output, "image 3")) << r.output;
}

TEST(ToolInfo, FileThatDoesNotOpenFails) {
    const fs::path dir = TestDir();
    const fs::path junk = WriteFile(dir / "junk.tif", std::vector<uint8_t>(64, 'x'));
    const fs::path good = WriteFile(dir / "good.tif", FileOf({GreyPage(5, 3, 1)}));
    // The bad file comes first, so the good one is listed only if the tool goes on after a
    // failure; the exit status still tells that one of them failed.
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
    // The place where the TIFF was found is shown, and it is the 1000 given to WrapTiff.
    EXPECT_TRUE(Contains(r.output, "byte 1000")) << r.output;
    // The same file without the option: the tool does not search for a TIFF inside by itself.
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

// GoogleTest finds this function by the type of its argument and uses it to print the parameter in
// failure messages. Without it the structure would be shown as raw bytes.
void PrintTo(const ConvertCase &c, std::ostream *os) { *os << c.name; }

// The colour of palette entry i, used both to fill the ColorMap and to check the picture. The
// casts keep the low 8 bits, so entry 100 is (244, 155, 51). Green falls by one per entry, so no
// two of the 256 indices share a colour and a wrong index always shows.
std::array<uint8_t, 3> PaletteColour(uint32_t i) {
    return {static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3 + 7)};
}

// Works out the RGB colour for one pixel's raw samples. A palette index is looked up; other
// samples are stretched so that the highest value of the depth becomes 255: with 4 bits, 5 gives 5
// * 255 / 15 = 85.
std::array<uint8_t, 3> Expected(const ConvertCase &c, const std::vector<uint32_t> &v) {
    if (c.form == ConvertCase::kPalette) return PaletteColour(v[0]);
    const double max = std::pow(2.0, c.bits) - 1;
    auto scale = [&](uint32_t value) { return static_cast<uint8_t>(std::lround(value * 255.0 / max)); };
    if (c.form == ConvertCase::kRgb) return {scale(v[0]), scale(v[1]), scale(v[2])};  // a fourth sample is not shown
    uint8_t grey = scale(v[0]);
    // Turns the scale round after stretching: a sample of 0 gives 255, and the highest value gives
    // 0.
    if (c.photometric == 0) grey = static_cast<uint8_t>(255 - grey);  // 0 is white
    return {grey, grey, grey};
}

class ToolConvertKinds : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ToolConvertKinds, PixelsLookRight) {
    const ConvertCase c = GetParam();
    if (!Png().ok) GTEST_SKIP() << "libpng16.so.16 cannot be loaded to read the pictures back";
    // An odd width makes the rows of the narrow depths end inside a byte: 19 one-bit pixels fill 3
    // bytes with 5 bits to spare. A reader that runs rows together would go wrong from the second
    // row on.
    const uint16_t width = 19, height = 3;
    // The highest sample value, also used below as a mask, which works because it is a run of 1
    // bits. The shift needs a depth below 32; the cases go up to 8.
    const uint32_t max = (1u << c.bits) - 1;
    std::vector<std::vector<uint32_t>> rows;
    // The same samples are kept twice: flat per row for Pack, and grouped per pixel for Expected.
    std::vector<std::vector<std::vector<uint32_t>>> pixels(height);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint32_t> row;
        for (uint32_t x = 0; x < width; ++x) {
            std::vector<uint32_t> px;
            for (uint32_t s = 0; s < c.samples; ++s) {
                // Spreads values over the range and makes neighbours, rows and samples differ. For
                // x = 2, y = 1, s = 0 this is 74 + 11 = 85, which the 4-bit mask cuts to 5.
                uint32_t v = (x * 37 + y * 11 + s * 5) & max;
                // Columns 0 and 1 hold the lowest and the highest value in each row, so both ends
                // of the scale are checked at every depth, whatever the formula yields.
                if (x == 0) v = 0;
                if (x == 1) v = max;
                // Keeps an index inside the ColorMap. The present cases have maps as long as the
                // range of their samples, so it changes nothing for them.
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
        // A TIFF ColorMap is three tables one after another, first the reds, then the greens, then
        // the blues. With 16 entries the green of entry 5 stands at 16 + 5 = 21.
        page.colorMap.resize(3 * c.paletteEntries);
        for (uint32_t i = 0; i < c.paletteEntries; ++i) {
            const auto colour = PaletteColour(i);
            // ColorMap values have 16 bits. With 0x7F as the low byte, taking the high byte and
            // rounding value * 255 / 65535 agree: 0xFF7F is 65407, and 65407 / 257 = 254.502
            // rounds to 255.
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
    // The stored form is checked as well as the pixels: a palette page must stay a palette
    // picture, and grey must not be written as colour. libpng sets the colour flag for
    // colour-mapped files too, so that flag is expected for all but grey.
    EXPECT_EQ((pic.storedFormat & PNG_FORMAT_FLAG_COLORMAP) != 0, c.form == ConvertCase::kPalette);
    EXPECT_EQ((pic.storedFormat & PNG_FORMAT_FLAG_COLOR) != 0, c.form != ConvertCase::kGrey);
    // ASSERT ends the test at the first wrong pixel, so a shifted picture gives one message and
    // not dozens.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            ASSERT_EQ(pic.At(x, y), Expected(c, pixels[y][x])) << "pixel " << x << "," << y;
}

// The numbers in a case are bits, samples, photometric and ColorMap entries. The case name becomes
// part of the test's name, and so of its folder in TestDir; it must be unique and made of letters,
// digits or underscores.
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
    // Here the output name already ends in .png. The extension must not be doubled, and the page
    // number goes before it: pic-2.png.
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "pic.png").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Picture a = ReadPng(dir / "pic.png"), b = ReadPng(dir / "pic-2.png");
    ASSERT_TRUE(a.read && b.read) << r.output;
    EXPECT_FALSE(fs::exists(dir / "pic.png.png"));
    EXPECT_FALSE(fs::exists(dir / "pic-3.png"));
    ASSERT_EQ(a.width, 5u);
    ASSERT_EQ(b.width, 7u);
    // A grey pixel has its value in all three channels, so comparing the red one with the page's
    // bytes is enough. 15 is 5 x 3, and 14 below is 7 x 2.
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(a.rgb[i * 3], first.pixels[i]) << i;
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(b.rgb[i * 3], second.pixels[i]) << i;
}

TEST(ToolConvert, NamesThePicturesAfterTheInputInTheCurrentDirectory) {
    const fs::path dir = TestDir();
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "work");
    // The name has two dots: only the last extension is replaced, and scan.page is kept.
    const fs::path file = WriteFile(dir / "in" / "scan.page.tif", FileOf({GreyPage(5, 3, 1), GreyPage(2, 2, 2)}));
    // The input lies in one folder and the tool runs in another, which shows that the pictures go
    // to the current directory and not beside the input.
    const RunResult r = RunTool("convert " + Quote(file.string()), dir / "work");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "work" / "scan.page.png")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "work" / "scan.page-2.png")) << r.output;
}

TEST(ToolConvert, RefusedImageIsSkippedAndTheRestWritten) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "three.tif", FileOf({GreyPage(5, 3, 1), RefusedPage(), GreyPage(7, 2, 2)}));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    // A skipped image makes convert exit with 1 even though the other pictures were written.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 2")) << r.output;
    EXPECT_TRUE(Contains(r.output, "skipped")) << r.output;
    EXPECT_TRUE(Contains(r.output, "status 12")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out.png"));
    // Pictures are numbered by the image's place in the file, not by how many have been written:
    // with image 2 skipped, the third is still out-3.
    EXPECT_FALSE(fs::exists(dir / "out-2.png"));
    EXPECT_TRUE(fs::exists(dir / "out-3.png"));
}

TEST(ToolConvert, FailingRowsAreSkippedWithNoPictureLeft) {
    // A PackBits page whose strip lies past the end of the file: its read
    // delivers nothing, so the rows fail.
    const fs::path dir = TestDir();
    pxtest::TiffBuilder b;
    // Built by hand because AddPage always stores the page's pixels and uses their true offset,
    // while this strip has to point past the end of the file.
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {8}).Short(257, {2}).Short(258, {8}).Short(259, {32773}).Short(262, {1});
    d.Long(273, {900000}).Short(277, {1}).Short(278, {2}).Long(279, {20});
    const uint32_t bad = b.AddDirectory(d);
    const uint32_t good = AddPage(b, GreyPage(3, 3, 4));
    // The failing page is the first in the chain, so the good one is converted only if the tool
    // goes on after it.
    b.SetNext(bad, good);
    const fs::path file = WriteFile(dir / "rows.tif", b.bytes());
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "rows fail")) << r.output;
    EXPECT_TRUE(Contains(r.output, std::string("status -1: ") + pxtiff::StatusMessage(-1))) << r.output;
    // Its rows fail only while they are being read, after the header was accepted, so the tool
    // must not leave a partial or empty picture behind.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_TRUE(fs::exists(dir / "out-2.png"));
}

TEST(ToolConvert, TruncatedFileIsWrittenAndSaidSo) {
    // The last rows of the page lie past the end of the file: the picture is
    // written with them blank, and the tool says the file is truncated.
    const fs::path dir = TestDir();
    std::vector<uint8_t> whole = FileOf({GreyPage(6, 4, 3)});
    // The whole file is converted first as a control: the truncation message must not appear when
    // nothing is missing.
    const fs::path intact = WriteFile(dir / "intact.tif", whole);
    RunResult r = RunTool("convert " + Quote(intact.string()) + " -o " + Quote((dir / "intact").string()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "truncated")) << r.output;

    pxtest::TiffBuilder b;
    pxtest::TiffBuilder::Dir d = b.NewDir();
    // The offset has to be known before the directory is written: 8 bytes of header, 2 for the
    // entry count, nine entries of 12 bytes and 4 for the next offset make 122. Adding or removing
    // a tag below changes the 9.
    const uint32_t rowsAt = 8 + 2 + 9 * 12 + 4;  // right after the directory
    d.Short(256, {6}).Short(257, {4}).Short(258, {8}).Short(259, {1}).Short(262, {1});
    // The directory promises 6 x 4 = 24 bytes of pixels, but only 15 are added below.
    d.Long(273, {rowsAt}).Short(277, {1}).Short(278, {4}).Long(279, {24});
    b.AddDirectory(d);
    // Makes sure that the sum above agrees with what the builder wrote. The pixels would otherwise
    // not start where StripOffsets says, and the count of missing rows would mean something else.
    ASSERT_EQ(b.bytes().size(), rowsAt);
    b.Append(std::vector<uint8_t>(6 * 2 + 3, 0x80), false);  // two rows and half a row
    const fs::path cut = WriteFile(dir / "cut.tif", b.bytes());
    r = RunTool("convert " + Quote(cut.string()) + " -o " + Quote((dir / "cut").string()));
    // The picture is written, yet the exit status is 1, so a script can tell it from a complete
    // one. Row 2 has 3 of its 6 bytes and row 3 has none, which makes the 2 rows of the message.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "the file is truncated: 2 rows could not be read")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "cut.png"));
}

TEST(ToolConvert, LoopOfDirectoriesEndsTheFile) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "loop.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}, true));
    const RunResult r = RunTool("convert " + Quote(file.string()) + " -o " + Quote((dir / "out").string()));
    // The loop is reported but does not count as a failure, as both pages were converted before
    // the first came round again.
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
    // Counted so that an empty or moved samples folder fails at the end instead of passing with
    // nothing compared.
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
        // TIFFOpen has already read the first directory, so the body runs before TIFFReadDirectory
        // moves to the next; that call returns 0 after the last page and ends the loop.
        do {
            ++page;
            uint32_t w = 0, h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            std::vector<uint32_t> rgba(static_cast<size_t>(w) * h);
            // libtiff normally gives this raster with the bottom row first. Asking for the top
            // left origin puts the rows in the order of the PNG, so both can be indexed with the
            // same y.
            ASSERT_TRUE(TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0));
            // The tool's naming rule: the first page has the bare name, later ones get -2, -3 and
            // so on.
            const std::string name = page == 1 ? stem + ".png" : stem + "-" + std::to_string(page) + ".png";
            const Picture pic = ReadPng(dir / name);
            ASSERT_TRUE(pic.read) << name << ": " << r.output;
            ASSERT_EQ(pic.width, w) << name;
            ASSERT_EQ(pic.height, h) << name;
            // Differing pixels are counted and not asserted one by one, so a failure gives one
            // number for each page, which also shows how far off it is.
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

// ---- what the user runs into: several files, pages, folders, standard output ----

// Runs the tool with standard output and standard error apart.
struct SplitResult {
    int exitCode = -1;
    std::string out, err;
};

// Reads a file byte for byte, so it suits PNG data as well as text. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Like RunTool, but each stream goes to its own file, so a picture on standard output is not mixed
// with messages. The tool runs in dir, and relative paths in the arguments are taken from there.
SplitResult RunToolSplit(const std::string &args, const fs::path &dir) {
    const fs::path out = dir / "stdout.bin", err = dir / "stderr.txt";
    const std::string command = "cd " + Quote(dir.string()) + " && " + Quote(PXTIFF_TOOL_PATH) + " " + args + " >" +
                                Quote(out.string()) + " 2>" + Quote(err.string());
    SplitResult r;
    const int status = std::system(command.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    // The two files lie in the test's own folder and are removed once read, so they are not left
    // among the files the test looks at.
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Names of the pictures in a folder, sorted because a directory is walked in no fixed order. A
// minus sign sorts before a dot, so a-2.png comes before a.png in the expected lists. A missing
// folder gives an empty list.
std::vector<std::string> PngNames(const fs::path &dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ToolConvertBatch, AFailingFileDoesNotStopTheOthers) {
    const fs::path dir = TestDir();
    fs::create_directories(dir / "out");
    WriteFile(dir / "a.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}));
    WriteFile(dir / "junk.tif", std::vector<uint8_t>(64, 'x'));
    WriteFile(dir / "b.tif", FileOf({GreyPage(3, 3, 3)}));
    WriteFile(dir / "empty.tif", {});
    WriteFile(dir / "c.tif", FileOf({GreyPage(4, 4, 4)}));
    // Three jobs share five inputs, with the two bad ones placed between good ones, so files can
    // finish out of order and a failure has work both before and after it.
    const RunResult r = RunTool("convert -j 3 a.tif junk.tif b.tif empty.tif c.tif -d out", dir);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(PngNames(dir / "out"), (std::vector<std::string>{"a-2.png", "a.png", "b.png", "c.png"})) << r.output;
    EXPECT_TRUE(Contains(r.output, "junk.tif: not a TIFF file")) << r.output;
    EXPECT_TRUE(Contains(r.output, "empty.tif: the file is empty")) << r.output;
    EXPECT_TRUE(Contains(r.output, "2 of 5 files were not converted completely")) << r.output;
    // Reports come in the order the files were given, whichever finished first.
    std::vector<size_t> at;
    for (const char *part : {"a.tif: image 1", "a.tif: image 2", "junk.tif:", "b.tif: image 1", "empty.tif:",
                             "c.tif: image 1"})
        at.push_back(r.output.find(part));
    // Looked at before the order is checked: a missing last part would be npos, the largest value,
    // and the list would still count as sorted.
    for (size_t i = 0; i < at.size(); ++i) ASSERT_NE(at[i], std::string::npos) << i << ": " << r.output;
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << r.output;
}

TEST(ToolConvertBatch, SameBytesWhateverTheNumberOfThreads) {
    const fs::path dir = TestDir();
    // The samples are listed once and the same string is used for each run, so the order of the
    // inputs does not change between the runs that are compared.
    std::string inputs;
    for (const auto &e : fs::directory_iterator(fs::path(PXTIFF_SOURCE_DIR) / "samples"))
        if (e.path().extension() == ".tif") inputs += " " + Quote(e.path().string());
    WriteFile(dir / "mixed.tif", FileOf({GreyPage(9, 5, 1), RefusedPage(), GreyPage(3, 7, 2)}));
    WriteFile(dir / "bad.tif", std::vector<uint8_t>(10, 'y'));
    inputs += " mixed.tif bad.tif";
    std::map<std::string, std::map<std::string, std::string>> pictures;
    std::map<std::string, std::string> reports;
    // One job, eight jobs, and no option at all. The text also serves as the key for the results
    // below.
    for (const char *jobs : {"-j 1", "-j 8", ""}) {
        // Skips the three characters of "-j ", so the folders are out1, out8 and, without the
        // option, outall.
        const std::string out = std::string("out") + (jobs[0] ? jobs + 3 : "all");
        fs::create_directories(dir / out);
        RunResult r = RunTool(std::string("convert ") + jobs + inputs + " -d " + out, dir);
        // The status is 1 in all runs, because mixed.tif has a refused page and bad.tif is no
        // TIFF.
        EXPECT_EQ(r.exitCode, 1) << jobs << ": " << r.output;
        for (const std::string &name : PngNames(dir / out)) pictures[jobs][name] = ReadAll(dir / out / name);
        // The same report too, once the folder's name is taken out.
        for (size_t p; (p = r.output.find(out + "/")) != std::string::npos;) r.output.erase(p, out.size() + 1);
        reports[jobs] = r.output;
    }
    // Guards the comparisons below: two empty sets of pictures would be equal too.
    EXPECT_GE(pictures["-j 1"].size(), 9u);
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print the whole binary
    // content of the pictures on a difference.
    EXPECT_TRUE(pictures["-j 1"] == pictures["-j 8"]) << "pictures differ between -j 1 and -j 8";
    EXPECT_TRUE(pictures["-j 1"] == pictures[""]) << "pictures differ between -j 1 and one job per core";
    EXPECT_EQ(reports["-j 1"], reports["-j 8"]);
    EXPECT_EQ(reports["-j 1"], reports[""]);
}

struct PageCase {
    const char *name;
    const char *args;  // {d} stands for the output folder
    int exitCode;
    std::vector<std::string> pictures;  // what the folder holds afterwards
    const char *message;                // in the output, or ""
    uint32_t width;                     // of the one picture, or 0
};

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }

class ToolConvertPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ToolConvertPage, WritesOnlyThePageNamed) {
    const PageCase c = GetParam();
    const fs::path dir = TestDir();
    fs::create_directories(dir / "out");
    // Image 2 is refused; images 1, 3 and 4 are 5, 7 and 9 pixels wide.
    WriteFile(dir / "four.tif", FileOf({GreyPage(5, 3, 1), RefusedPage(), GreyPage(7, 2, 2), GreyPage(9, 1, 3)}));
    // The placeholder is replaced by a relative name, which works because the tool runs in the
    // test's folder. Only the first {d} is replaced, and each case has one.
    std::string args = c.args;
    const size_t at = args.find("{d}");
    if (at != std::string::npos) args.replace(at, 3, "out");
    const RunResult r = RunTool("convert four.tif " + args, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(PngNames(dir / "out"), c.pictures) << r.output;
    if (c.message[0]) {
        EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
    }
    // Only the width needs libpng, so without the library this part is left out and the rest of
    // the test still counts. The width shows that the right page was taken, not just that the file
    // name is right.
    if (c.width != 0 && Png().ok && c.pictures.size() == 1) {
        const Picture pic = ReadPng(dir / "out" / c.pictures[0]);
        EXPECT_EQ(pic.width, c.width);
    }
}

// A single page written into a folder keeps its number in the name, so page 3 is four-3.png, while
// -o gives the exact name. A refused page, a page past the end and a full run that skips one all
// exit with 1.
INSTANTIATE_TEST_SUITE_P(
    Pages, ToolConvertPage,
    ::testing::Values(
        PageCase{"ThirdIntoAFolder", "--page 3 -d {d}", 0, {"four-3.png"}, "image 3", 7},
        PageCase{"FirstIntoAFolder", "--page=1 -d {d}", 0, {"four.png"}, "", 5},
        PageCase{"FourthUnderItsOwnName", "--page 4 -o {d}/last.png", 0, {"last.png"}, "-> out/last.png", 9},
        PageCase{"RefusedPage", "--page 2 -d {d}", 1, {}, "image 2 (directory at", 0},
        PageCase{"PastTheLastPage", "--page 5 -d {d}", 1, {}, "there is no image 5 (the file holds 4)", 0},
        PageCase{"EveryPageWithoutTheOption", "-d {d}", 1, {"four-3.png", "four-4.png", "four.png"}, "skipped", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolConvert, OnePictureToStandardOutput) {
    const fs::path dir = TestDir();
    WriteFile(dir / "two.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}));
    // An ordinary conversion gives the bytes to compare with: standard output must carry the same
    // PNG, byte for byte.
    ASSERT_EQ(RunTool("convert two.tif -o ref", dir).exitCode, 0);
    SplitResult r = RunToolSplit("convert " + Quote((dir / "two.tif").string()) + " -o -", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Nothing is said on success, not even on standard error. Standard output holds the picture
    // alone, or the comparison below would fail.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == ReadAll(dir / "ref.png")) << "standard output is not the first picture";
    r = RunToolSplit("convert " + Quote((dir / "two.tif").string()) + " --page 2 -o -", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == ReadAll(dir / "ref-2.png")) << "standard output is not the second picture";
    r = RunToolSplit("convert " + Quote((dir / "two.tif").string()) + " --page 3 -o -", dir);
    EXPECT_EQ(r.exitCode, 1);
    // When there is no picture to write, standard output stays empty, so a program reading it does
    // not get part of a PNG; the reason goes to standard error.
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Contains(r.err, "there is no image 3")) << r.err;
    // Writing to standard output must not leave a picture in the folder as well: only the two
    // reference files are there.
    EXPECT_EQ(PngNames(dir), (std::vector<std::string>{"ref-2.png", "ref.png"}));
}

TEST(ToolConvert, IntoAFolderGivenWithO) {
    // The folder exists, so it must be taken as a folder with or without the slash at the end.
    for (const char *out : {"pics/", "pics"}) {
        const fs::path dir = TestDir();
        fs::create_directories(dir / "pics");
        WriteFile(dir / "scan.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}));
        const RunResult r = RunTool(std::string("convert scan.tif -o ") + out, dir);
        EXPECT_EQ(r.exitCode, 0) << out << ": " << r.output;
        EXPECT_EQ(PngNames(dir / "pics"), (std::vector<std::string>{"scan-2.png", "scan.png"})) << out;
        // Two ways of getting it wrong: adding .png to the name "pics/" would give a file called
        // just .png inside the folder, and adding it to "pics" would give pics.png beside it.
        EXPECT_FALSE(fs::exists(dir / "pics" / ".png")) << out;
        EXPECT_FALSE(fs::exists(dir / "pics.png")) << out;
    }
}

TEST(ToolConvert, MissingOutputFolderIsNamed) {
    // Three ways to name a folder that does not exist, the third through a file name inside it,
    // and then a plain file where a folder is needed.
    for (const char *args : {"-d missing", "-o missing/", "-o missing/page", "-d scan.tif"}) {
        const fs::path dir = TestDir();
        WriteFile(dir / "scan.tif", FileOf({GreyPage(5, 3, 1)}));
        const RunResult r = RunTool(std::string("convert scan.tif ") + args, dir);
        EXPECT_EQ(r.exitCode, 1) << args << ": " << r.output;
        // The last form names the input file itself, which exists but is not a folder, so another
        // message is expected.
        const bool isFile = Contains(args, "scan.tif");
        EXPECT_TRUE(Contains(r.output, isFile ? "the output folder scan.tif is not a folder"
                                              : "the output folder missing")) << args << ": " << r.output;
        if (!isFile) {
            EXPECT_TRUE(Contains(r.output, "does not exist")) << args << ": " << r.output;
        }
        // The tool must only report the missing folder, not create it.
        EXPECT_FALSE(fs::exists(dir / "missing")) << args;
        EXPECT_TRUE(PngNames(dir).empty()) << args;
    }
}

TEST(ToolConvert, QuietWritesNoLines) {
    const fs::path dir = TestDir();
    WriteFile(dir / "scan.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}));
    RunResult r = RunTool("convert -q scan.tif", dir);
    EXPECT_EQ(r.exitCode, 0);
    // RunTool joins both streams, so this checks that neither of them had a line.
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(PngNames(dir), (std::vector<std::string>{"scan-2.png", "scan.png"}));
    WriteFile(dir / "bad.tif", FileOf({RefusedPage()}));
    r = RunTool("convert --quiet bad.tif", dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "refused")) << "messages still show: " << r.output;
}

// ---- PNG forms and resolution, read from the PNG's own chunks ----

struct PngChunks {
    // Set only when the walk reaches IEND, so a file cut off in the middle does not count as read,
    // even though the fields found before that are filled in.
    bool read = false;
    uint32_t width = 0, height = 0;
    int depth = 0, colorType = -1;
    size_t paletteEntries = 0;
    bool phys = false;
    uint32_t physX = 0, physY = 0;
    // With colorType above, -1 means that the chunk was not found; 0 is a real value for both
    // fields.
    int physUnit = -1;
};

// Reads four bytes, highest first, as PNG stores its numbers. Each goes through uint8_t first
// because char may be signed: 0x89 would otherwise spread 1 bits over the upper bytes. All four
// bytes must lie inside the string.
uint32_t Be32(const std::string &b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// Walks the chunks directly, because libpng's simplified interface does not give the bit depth or
// the resolution. Needs no library, so the checks on the form run even where libpng is missing.
PngChunks ReadChunks(const fs::path &path) {
    PngChunks c;
    const std::string b = ReadAll(path);
    if (b.size() < 8 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return c;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so even an empty
    // one takes 12 bytes. The checksum is stepped over and not compared.
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t n = Be32(b, at);
        const std::string type = b.substr(at + 4, 4);
        // A length that reaches past the end of the file stops the walk with read still false,
        // before the data is touched.
        if (at + 12 + n > b.size()) return c;
        const size_t data = at + 8;
        if (type == "IHDR" && n == 13) {
            c.width = Be32(b, data);
            c.height = Be32(b, data + 4);
            c.depth = static_cast<uint8_t>(b[data + 8]);
            c.colorType = static_cast<uint8_t>(b[data + 9]);
        } else if (type == "PLTE") {
            // Three bytes for each colour: a PLTE chunk of 15 bytes holds 5 entries.
            c.paletteEntries = n / 3;
        } else if (type == "pHYs" && n == 9) {
            c.phys = true;
            c.physX = Be32(b, data);
            c.physY = Be32(b, data + 4);
            c.physUnit = static_cast<uint8_t>(b[data + 8]);
        } else if (type == "IEND") {
            c.read = true;
        }
        at += 12 + n;
    }
    return c;
}

// One kind of page and the PNG expected for it. The colour type is PNG's own number: 0 for grey, 2
// for RGB, 3 for palette.
struct FormCase {
    const char *name;
    uint16_t bits, samples, photometric;
    uint32_t paletteEntries;  // of the ColorMap, 0 for none
    uint32_t highestValue;    // the pixels use 0 to this
    int depth, colorType;     // of the PNG
    size_t pngPalette;        // PLTE entries
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.name; }

class ToolConvertForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ToolConvertForms, SmallestFaithfulForm) {
    const FormCase c = GetParam();
    const uint16_t width = 21, height = 4;
    // Each row holds samples, not pixels, as Pack expects. The values run from 0 to highestValue,
    // since the remainder is taken by one more than that.
    std::vector<std::vector<uint32_t>> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < c.samples; ++s) rows[y].push_back((x * 7 + y * 3 + s) % (c.highestValue + 1));
    // The formula alone reaches only 20 * 7 + 3 * 3 = 149 for grey and palette pages, so this
    // pixel makes sure that the highest value is really used. The palette case with 201 entries
    // would otherwise have at most 150 in use.
    rows[0][0] = c.highestValue;
    PageSpec page;
    page.width = width;
    page.height = height;
    page.bits = c.bits;
    page.samples = c.samples;
    page.photometric = c.photometric;
    page.pixels = Pack(rows, c.bits);
    if (c.paletteEntries) {
        page.colorMap.resize(3 * c.paletteEntries);
        // The low byte is 0 here, so the high byte itself must be the colour shown: entry 0 has
        // green 0xFF00, which must give 255, while rounding 65280 / 257 would give 254.
        for (uint32_t i = 0; i < c.paletteEntries; ++i)
            for (uint32_t k = 0; k < 3; ++k)
                page.colorMap[k * c.paletteEntries + i] = static_cast<uint16_t>(PaletteColour(i)[k] << 8);
    }
    const fs::path dir = TestDir();
    WriteFile(dir / "page.tif", FileOf({page}));
    const RunResult r = RunTool("convert page.tif", dir);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const PngChunks chunks = ReadChunks(dir / "page.png");
    ASSERT_TRUE(chunks.read);
    EXPECT_EQ(chunks.depth, c.depth);
    EXPECT_EQ(chunks.colorType, c.colorType);
    EXPECT_EQ(chunks.paletteEntries, c.pngPalette);
    // Returns without marking the test as skipped, because the checks on depth, colour type and
    // palette have already run.
    if (!Png().ok) return;
    // And the picture is the one the values mean.
    const Picture pic = ReadPng(dir / "page.png");
    ASSERT_TRUE(pic.read);
    // Describes the page as a ConvertCase, so Expected can be used for the pixels here as well.
    const ConvertCase meaning{c.name, c.bits, c.samples, c.photometric, c.paletteEntries,
                              c.paletteEntries   ? ConvertCase::kPalette
                              : c.samples == 3 ? ConvertCase::kRgb
                                                 : ConvertCase::kGrey};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Cuts one pixel's samples out of the flat row: with 3 samples, pixel 2 takes entries
            // 6 to 8.
            const std::vector<uint32_t> v(rows[y].begin() + x * c.samples, rows[y].begin() + (x + 1) * c.samples);
            ASSERT_EQ(pic.At(x, y), Expected(meaning, v)) << "pixel " << x << "," << y;
        }
}

// The depth follows from the values: PNG has 1, 2, 4 and 8 bits for these forms, so 6-bit grey
// needs 8, and 5 palette colours need 4, as 2 bits hold only four. The palette is cut after the
// highest index used: indices 0 to 4 of 256 entries leave 5.
INSTANTIATE_TEST_SUITE_P(
    Forms, ToolConvertForms,
    ::testing::Values(FormCase{"BilevelWhiteIsZeroAsOneBitGrey", 1, 1, 0, 0, 1, 1, 0, 0},
                      FormCase{"BilevelBlackIsZeroAsOneBitGrey", 1, 1, 1, 0, 1, 1, 0, 0},
                      FormCase{"Grey4AsFourBitGrey", 4, 1, 1, 0, 15, 4, 0, 0},
                      FormCase{"Grey4WhiteIsZeroAsFourBitGrey", 4, 1, 0, 0, 15, 4, 0, 0},
                      FormCase{"Grey6AsEightBitGrey", 6, 1, 1, 0, 63, 8, 0, 0},
                      FormCase{"Grey8", 8, 1, 1, 0, 255, 8, 0, 0},
                      FormCase{"PaletteOfTwoUsed", 8, 1, 3, 256, 1, 1, 3, 2},
                      FormCase{"PaletteOfFourUsed", 4, 1, 3, 16, 3, 2, 3, 4},
                      FormCase{"PaletteOfFiveUsed", 8, 1, 3, 256, 4, 4, 3, 5},
                      FormCase{"PaletteOf201Used", 8, 1, 3, 256, 200, 8, 3, 201},
                      FormCase{"Rgb", 8, 3, 2, 0, 255, 8, 2, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct ResolutionCase {
    const char *name;
    std::function<void(pxtest::TiffBuilder::Dir &)> tags;
    bool phys;
    uint32_t x, y;
    int unit;  // 1 metre, 0 unknown
};

void PrintTo(const ResolutionCase &c, std::ostream *os) { *os << c.name; }

class ToolConvertResolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ToolConvertResolution, BecomesThePhysChunk) {
    const ResolutionCase &c = GetParam();
    PageSpec page = GreyPage(5, 3, 1);
    // The None case has no function here; AddPage tests for that and adds nothing.
    page.extra = c.tags;
    const fs::path dir = TestDir();
    WriteFile(dir / "page.tif", FileOf({page}));
    const RunResult r = RunTool("convert page.tif", dir);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const PngChunks chunks = ReadChunks(dir / "page.png");
    ASSERT_TRUE(chunks.read);
    EXPECT_EQ(chunks.phys, c.phys);
    // Without a pHYs chunk there are no numbers to compare; the zeros in such cases are only
    // fillers.
    if (!c.phys) return;
    EXPECT_EQ(chunks.physX, c.x);
    EXPECT_EQ(chunks.physY, c.y);
    EXPECT_EQ(chunks.physUnit, c.unit);
}

using Dir = pxtest::TiffBuilder::Dir;
// More of the sums: 72 / 0.0254 = 2834.65 is rounded to 2835, and 81/2 = 40.5 per centimetre is
// 4050 per metre. With unit 1 only the ratio is kept and PNG's unit is 0. A single axis or a zero
// denominator gives no chunk.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, ToolConvertResolution,
    ::testing::Values(
        // 300 / 0.0254 = 11811.02 pixels per metre; 200 / 0.0254 = 7874.02.
        ResolutionCase{"Inch", [](Dir &d) { d.Rational(282, {{300, 1}}).Rational(283, {{200, 1}}).Short(296, {2}); },
                       true, 11811, 7874, 1},
        ResolutionCase{"InchWhenNoUnitIsGiven", [](Dir &d) { d.Rational(282, {{72, 1}}).Rational(283, {{72, 1}}); },
                       true, 2835, 2835, 1},
        ResolutionCase{"Centimetre", [](Dir &d) { d.Rational(282, {{81, 2}}).Rational(283, {{40, 1}}).Short(296, {3}); },
                       true, 4050, 4000, 1},
        ResolutionCase{"NoUnitIsOnlyTheAspect",
                       [](Dir &d) { d.Rational(282, {{1, 1}}).Rational(283, {{2, 1}}).Short(296, {1}); }, true, 1, 2, 0},
        ResolutionCase{"OnlyX", [](Dir &d) { d.Rational(282, {{300, 1}}); }, false, 0, 0, 0},
        ResolutionCase{"ZeroDenominator", [](Dir &d) { d.Rational(282, {{300, 0}}).Rational(283, {{300, 0}}); },
                       false, 0, 0, 0},
        ResolutionCase{"None", nullptr, false, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ImageMagick's `convert file.tif out.png` writes multi-page files as
// out-0.png, out-1.png ...; every picture of ours must be no larger.
TEST(ToolConvert, SamplesNoLargerThanImageMagickWritesThem) {
    // The status of a pipeline is that of its last command, so the test runs only if the version
    // text names ImageMagick; another program called convert is not enough.
    if (std::system("convert -version 2>/dev/null | grep -q ImageMagick") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const fs::path dir = TestDir();
    int compared = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(PXTIFF_SOURCE_DIR) / "samples")) {
        if (entry.path().extension() != ".tif") continue;
        const std::string stem = entry.path().stem().string();
        const fs::path im = dir / ("im-" + stem + ".png");
        // This convert is ImageMagick's program, while RunTool below runs the convert command of
        // pxtiff. The prefix im- keeps the two sets of pictures apart in one folder.
        ASSERT_EQ(std::system(("convert " + Quote(entry.path().string()) + " " + Quote(im.string())).c_str()), 0);
        ASSERT_EQ(RunTool("convert " + Quote(entry.path().string()) + " -o " + Quote((dir / stem).string())).exitCode,
                  0);
        for (int page = 1;; ++page) {
            const fs::path ours = dir / (page == 1 ? stem + ".png" : stem + "-" + std::to_string(page) + ".png");
            // ImageMagick gives a file with one page a plain name and numbers several pages from
            // 0, so our page 1 goes with either form, and page 2 with the one ending in -1.
            fs::path theirs = page == 1 ? im : fs::path();
            const fs::path numbered = dir / ("im-" + stem + "-" + std::to_string(page - 1) + ".png");
            if (fs::exists(numbered)) theirs = numbered;
            // The number of pages is not known here, so the loop ends at the first page for which
            // one side has no picture.
            if (!fs::exists(ours) || theirs.empty() || !fs::exists(theirs)) break;
            EXPECT_LE(fs::file_size(ours), fs::file_size(theirs)) << ours.filename() << " vs " << theirs.filename();
            ++compared;
        }
    }
    // Keeps the test from passing when the names on the two sides do not meet and nothing is
    // compared.
    EXPECT_GE(compared, 8);
}

// ---- messages that name the cause ----

struct MessageCase {
    // A damaged or unusual input and the message it must give. The same message is expected from
    // info and from convert.
    const char *name;
    std::function<std::vector<uint8_t>()> bytes;  // nullptr: the special path below
    const char *special;                          // "folder" or "missing"
    std::string message;
    bool firstImageShown;  // the file's first image is listed and converted before the fault
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

// Takes a std::string so that zero bytes survive, provided the caller gives the length: "II*\0" as
// a plain literal would end at its first zero byte.
std::vector<uint8_t> Bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A file of one page whose directory (at the end) is cut away.
std::vector<uint8_t> TruncatedFile() {
    // Large enough that plenty of pixel data stays after the cut; the header is left alone and
    // still names the directory's old offset.
    std::vector<uint8_t> b = FileOf({GreyPage(40, 20, 1)});
    // Bytes 4 to 7 of the header are the offset of the first directory, lowest byte first because
    // the file is marked II.
    const uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24;
    // Ends the file 4 bytes before the directory, so the offset in the header points past the end
    // and not just at it.
    b.resize(ifd - 4);
    return b;
}

class ToolMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ToolMessages, InfoAndConvertNameTheCause) {
    const MessageCase &c = GetParam();
    const fs::path dir = TestDir();
    fs::path file = dir / "file.tif";
    if (c.bytes) WriteFile(file, c.bytes());
    // A folder with the name of a TIFF file. In the "missing" case nothing is created, so the name
    // leads nowhere.
    if (std::string(c.special) == "folder") fs::create_directories(file);
    const RunResult info = RunTool("info file.tif", dir);
    EXPECT_EQ(info.exitCode, 1) << info.output;
    // The file's name must stand in front of the cause. FirstDirectoryPastTheEnd has an empty
    // message, so only that prefix is checked; its full text depends on an offset and is tested in
    // TruncatedFileNamesTheDirectoryOffset.
    EXPECT_TRUE(Contains(info.output, "pxtiff: file.tif: " + c.message)) << info.output;
    // An image found before the fault must still be listed, and where there was none, none may be
    // listed.
    EXPECT_EQ(Contains(info.output, "image 1"), c.firstImageShown) << info.output;
    EXPECT_FALSE(Contains(info.output, " 0 x 0")) << "a made-up image: " << info.output;
    EXPECT_FALSE(Contains(info.output, "cannot open the file: cannot open")) << info.output;
    fs::create_directories(dir / "out");
    const RunResult convert = RunTool("convert file.tif -d out", dir);
    EXPECT_EQ(convert.exitCode, 1) << convert.output;
    EXPECT_TRUE(Contains(convert.output, "pxtiff: file.tif: " + c.message)) << convert.output;
    EXPECT_EQ(PngNames(dir / "out").size(), c.firstImageShown ? 1u : 0u) << convert.output;
}

// Builds the expected text in one place, for the message tests and for the JSON test.
std::string PastTheEnd(uint32_t offset) { return "the directory at " + std::to_string(offset) + " lies past the end of the file"; }

// Headers with zero bytes are built with an explicit length, as the literal would otherwise be cut
// at the first one. Each case carries the wording to expect, numbers included, so a changed
// message has to be changed here too.
INSTANTIATE_TEST_SUITE_P(
    Causes, ToolMessages,
    ::testing::Values(
        MessageCase{"Empty", [] { return std::vector<uint8_t>(); }, "", "the file is empty", false},
        MessageCase{"HeaderCutShort", [] { return Bytes(std::string("II*\0", 4)); }, "",
                    "the file is 4 bytes long, too short to hold a TIFF header (8 bytes)", false},
        MessageCase{"OneByte", [] { return Bytes("M"); }, "", "the file is 1 byte long, too short", false},
        MessageCase{"BigTiff", [] { return Bytes(std::string("II+\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + std::string(40, '\0')); },
                    "", "BigTIFF (64-bit offsets) is not read", false},
        MessageCase{"BigTiffBigEndian", [] { return Bytes(std::string("MM\0+\0\x08\0\0\0\0\0\0\0\0\0\x10", 16) + std::string(40, '\0')); },
                    "", "BigTIFF (64-bit offsets) is not read", false},
        MessageCase{"NotTiff", [] { return std::vector<uint8_t>(64, 'x'); }, "",
                    "not a TIFF file: it does not start with a TIFF header \"II\" or \"MM\"", false},
        MessageCase{"FirstDirectoryPastTheEnd", TruncatedFile, "", "", false},
        MessageCase{"DirectoryCutShort",
                    [] {
                        // A little-endian header, first directory at 8, which claims 0x14 = 20
                        // entries. Those need 2 + 20 * 12 = 242 bytes, but the file is filled up
                        // to 40 bytes only, so 32 are left after offset 8.
                        std::vector<uint8_t> b = Bytes(std::string("II*\0\x08\0\0\0\x14\0", 10));
                        b.resize(40, 0);
                        return b;
                    },
                    "", "the directory at 8 is cut short by the end of the file (its 20 entries need 242 bytes, 32 are left)",
                    false},
        MessageCase{"NoDirectory", [] { return Bytes(std::string("II*\0\0\0\0\0", 8) + std::string(8, '\0')); }, "",
                    "the header names no directory (the first directory offset is 0)", false},
        MessageCase{"SecondDirectoryPastTheEnd",
                    [] {
                        pxtest::TiffBuilder b;
                        const uint32_t first = AddPage(b, GreyPage(5, 3, 1));
                        // The first page is whole and only its next offset is bad, so one image is
                        // shown and converted before the fault is reported.
                        b.SetNext(first, 900000);
                        return b.bytes();
                    },
                    "", PastTheEnd(900000), true},
        MessageCase{"AFolder", nullptr, "folder", "is a directory, not a file", false},
        MessageCase{"Missing", nullptr, "missing", "cannot open the file: No such file or directory", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ToolMessages, TruncatedFileNamesTheDirectoryOffset) {
    const std::vector<uint8_t> bytes = TruncatedFile();
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24;
    const fs::path dir = TestDir();
    WriteFile(dir / "cut.tif", bytes);
    const RunResult r = RunTool("info cut.tif", dir);
    EXPECT_EQ(r.exitCode, 1);
    // The message also gives the size of the file, so the reader can see how far past the end the
    // offset lies.
    EXPECT_TRUE(Contains(r.output, "cut.tif: " + PastTheEnd(ifd) + " (" + std::to_string(bytes.size()) + " bytes)"))
        << r.output;
}

// A compression the filter has no decoder for (ThunderScan, 32809) is named
// by info, not only when convert fails on its rows.
TEST(ToolMessages, CompressionWithoutADecoder) {
    PageSpec page = GreyPage(8, 4, 1);
    // Only the tag is changed; the pixels stay plain bytes, as nothing is meant to decode them.
    page.compression = 32809;
    const fs::path dir = TestDir();
    WriteFile(dir / "thunder.tif", FileOf({page, GreyPage(5, 3, 2)}));
    RunResult r = RunTool("info thunder.tif", dir);
    // info only reports the missing decoder and exits with 0; convert below exits with 1, because
    // a picture is missing.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 1 (directory at")) << r.output;
    EXPECT_TRUE(Contains(r.output, "no decoder for compression 32809 (unknown)")) << r.output;
    EXPECT_TRUE(Contains(r.output, "status 1: " + std::string(pxtiff::StatusMessage(1)))) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 2")) << r.output;
    r = RunTool("convert thunder.tif -o out", dir);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "image 1 (directory at")) << r.output;
    EXPECT_TRUE(Contains(r.output, "no decoder for compression 32809")) << r.output;
    // The first image leaves no file, and the second keeps its number 2.
    EXPECT_EQ(PngNames(dir), (std::vector<std::string>{"out-2.png"}));
}

// info --compressions: one line for each row of the decoder table, the
// library codecs with their library, nothing the build does not read.
TEST(ToolInfo, ListsTheCompressionsThisBuildReads) {
    const RunResult r = RunTool("info --compressions");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "compressions this build reads:")) << r.output;
    uint32_t count = 0;
    // The expected list is taken from the decoder table linked into this test, so a new decoder
    // needs no change here.
    const pxtiff::DecoderRow *rows = pxtiff::DecoderTable(&count);
    size_t lines = 0;
    for (char ch : r.output) lines += ch == '\n';
    // One heading and one line for each row, so an additional line of any kind fails the test.
    EXPECT_EQ(lines, count + 1u) << r.output;
    for (uint32_t i = 0; i < count; ++i) {
        char number[16];
        // Codes are right-aligned in five places with a blank after them: 1 becomes "    1 ". The
        // padding and the blank keep a short code from matching inside a longer one.
        std::snprintf(number, sizeof number, "%5u ", rows[i].compression);
        EXPECT_TRUE(Contains(r.output, number)) << number << r.output;
        if (const pxtiff::CodecEntry *codec = pxtiff::FindCodec(rows[i].compression)) {
            EXPECT_TRUE(Contains(r.output, std::string("(") + codec->library + ")")) << r.output;
        }
    }
    // Two codes that must not be offered; 6 is written with its padding so that it is not found at
    // the end of another number.
    for (const char *never : {"    6 ", "32809 "}) EXPECT_FALSE(Contains(r.output, never)) << r.output;
    // The option lists what the build can do and takes no files, so a file beside it is a wrong
    // command line.
    EXPECT_EQ(RunTool("info --compressions a.tif").exitCode, 2);
}

// ---- info --json and -v ----

// Just enough JSON to read the tool's document back: a parse error leaves
// ok false.
struct Json {
    // Tells which of the fields below is in use. A new value is null, which is also what a missing
    // member looks like.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    // A missing key gives a shared null value instead of an error, so a chain such as
    // doc["files"][0]["end"] can be written without checks; a wrong path shows up as a failed
    // comparison. Being const, it never adds a member.
    const Json &operator[](const std::string &key) const {
        static const Json none;
        const auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
    const Json &operator[](size_t i) const {
        static const Json none;
        return i < items.size() ? items[i] : none;
    }
    // Tells a member that is present with the value null from one that is absent, which the lookup
    // above cannot do.
    bool Has(const std::string &key) const { return members.count(key) != 0; }
};

// A recursive reader: Value looks at the next character and calls String or itself for what is
// nested. Errors are not thrown but clear ok_, which is never set again, and the loops stop on it.
// A reader is good for one Parse, since the position is not reset.
class JsonReader {
public:
    explicit JsonReader(const std::string &t) : t_(t) {}
    // Succeeds only if one value fills the whole text; blanks around it are allowed, but a message
    // printed before or after the document makes it fail.
    bool Parse(Json *out) {
        *out = Value();
        Space();
        return ok_ && p_ == t_.size();
    }

private:
    void Space() {
        while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
    }
    // Skips blanks, then takes the character only if it is the one asked for. Otherwise just the
    // blanks are consumed, so it can be used to try for an optional comma or bracket.
    bool Eat(char c) {
        Space();
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Takes a literal word at the current position and moves past it, or leaves the position
    // alone, so several words can be tried in turn.
    bool Word(const char *w) {
        const size_t n = std::strlen(w);
        if (t_.compare(p_, n, w) != 0) return false;
        p_ += n;
        return true;
    }
    std::string String() {
        std::string s;
        // The comma expression records the error and still returns the empty string. Eat has also
        // stepped over the opening quote when there was one.
        if (!Eat('"')) return ok_ = false, s;
        while (p_ < t_.size() && t_[p_] != '"') {
            char c = t_[p_++];
            if (c == '\\' && p_ < t_.size()) {
                const char e = t_[p_++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u':
                    if (p_ + 4 > t_.size()) return ok_ = false, s;
                    c = static_cast<char>(std::stoi(t_.substr(p_, 4), nullptr, 16));
                    p_ += 4;
                    break;
                default: c = e;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                ok_ = false;
            }
            s += c;
        }
        if (p_ >= t_.size()) ok_ = false;
        // Steps over the closing quote. After an unfinished string this goes one past the end,
        // which is harmless: ok_ is false by then and reads check the position against the size
        // first.
        ++p_;
        return s;
    }
    Json Value() {
        Json v;
        Space();
        // A missing value, such as the one in {"a":, ends here or in the number branch, which
        // finds nothing to convert.
        if (!ok_ || p_ >= t_.size()) return ok_ = false, v;
        const char c = t_[p_];
        if (c == '{') {
            ++p_;
            v.kind = Json::kObject;
            if (Eat('}')) return v;
            // Each round reads a key and its value; a comma asks for another round. A comma right
            // before the closing brace therefore fails, as String finds no quote there. If a key
            // comes twice, the later value stays.
            do {
                Space();
                const std::string key = String();
                if (!Eat(':')) return ok_ = false, v;
                v.members[key] = Value();
            } while (ok_ && Eat(','));
            if (!Eat('}')) ok_ = false;
        } else if (c == '[') {
            ++p_;
            v.kind = Json::kArray;
            if (Eat(']')) return v;
            do v.items.push_back(Value());
            while (ok_ && Eat(','));
            if (!Eat(']')) ok_ = false;
        } else if (c == '"') {
            v.kind = Json::kString;
            v.text = String();
        } else if (Word("true") || Word("false")) {
            v.kind = Json::kBool;
            // The position is now behind the word. Both words end in e, and the letter before it
            // is u in true and s in false.
            v.boolean = t_[p_ - 1] == 'e' && t_[p_ - 2] == 'u';
        } else if (Word("null")) {
        } else {
            char *end = nullptr;
            // Whatever is left must be a number. strtod reports where it stopped; if that is where
            // it started, nothing was readable and the document is wrong.
            v.number = std::strtod(t_.c_str() + p_, &end);
            v.kind = Json::kNumber;
            const size_t used = static_cast<size_t>(end - (t_.c_str() + p_));
            p_ += used;
            if (used == 0) ok_ = false;
        }
        return v;
    }
    // A reference, not a copy: the text has to outlive the reader. The tests satisfy this by using
    // a temporary reader on a string held in the result.
    const std::string &t_;
    size_t p_ = 0;
    bool ok_ = true;
};

// A page with what a scanner adds: resolution, unit and a software name with quotes in it, which
// must be escaped in the output. With the page's own nine it has 15 entries, two of them with
// numbers the tool has no name for.
PageSpec ScannedPage() {
    PageSpec p = GreyPage(5, 3, 1);
    p.extra = [](Dir &d) {
        d.Rational(282, {{300, 1}}).Rational(283, {{300, 1}}).Short(296, {2}).Ascii(305, "scanner \"1.0\"");
        d.Long(65000, {1, 2, 3}).RawField(65001, 3, 0, 0);  // an entry with no values at all
    };
    return p;
}

TEST(ToolInfo, JsonGivesTheTilesOfATiledImage) {
    PXTEST_REQUIRE_CORPUS();
    const fs::path dir = TestDir();
    const SplitResult r =
        RunToolSplit("info --json " + Quote((fs::path(pxtest::CorpusDir()) / "tiff_tiled_raw.tif").string()), dir);
    EXPECT_EQ(r.exitCode, 0);
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).Parse(&doc)) << r.out;
    const Json &image = doc["files"][0]["images"][0];
    // A tiled image reports 0 strips and an object for its tiles; the opposite case, a strip image
    // with null for its tiles, is checked in JsonReadsBack.
    EXPECT_EQ(image["strips"].number, 0) << r.out;
    ASSERT_EQ(image["tiles"].kind, Json::kObject) << r.out;
    EXPECT_EQ(image["tiles"]["count"].number, 9);
    EXPECT_EQ(image["tiles"]["width"].number, 128);
    EXPECT_EQ(image["tiles"]["length"].number, 128);
}

TEST(ToolInfo, JsonReadsBack) {
    const fs::path dir = TestDir();
    WriteFile(dir / "three.tif", FileOf({ScannedPage(), RefusedPage(), GreyPage(7, 2, 2)}));
    // The second file does not exist: the run fails, but the document on standard output must
    // still be complete and hold an entry for each file.
    const SplitResult r = RunToolSplit("info --json -v three.tif missing.tif", dir);
    EXPECT_EQ(r.exitCode, 1);
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).Parse(&doc)) << r.out;
    EXPECT_TRUE(doc["failed"].boolean);
    ASSERT_EQ(doc["files"].items.size(), 2u) << r.out;
    const Json &f = doc["files"][0];
    EXPECT_EQ(f["path"].text, "three.tif");
    EXPECT_TRUE(f["ok"].boolean);
    EXPECT_EQ(f["fileType"].text, "TIFF");
    EXPECT_EQ(f["byteOrder"].text, "II");
    EXPECT_EQ(f["version"].number, 42);
    ASSERT_EQ(f["images"].items.size(), 3u) << r.out;
    const Json &first = f["images"][0];
    EXPECT_EQ(first["number"].number, 1);
    EXPECT_EQ(first["width"].number, 5);
    EXPECT_EQ(first["height"].number, 3);
    EXPECT_EQ(first["bitsPerPixel"].number, 8);
    EXPECT_EQ(first["photometric"]["code"].number, 1);
    EXPECT_EQ(first["photometric"]["name"].text, "BlackIsZero");
    EXPECT_EQ(first["compression"]["name"].text, "none");
    EXPECT_EQ(first["strips"].number, 1);
    // Has is needed here: the member must be there with the value null, and a plain lookup would
    // give null for an absent one as well.
    EXPECT_TRUE(first.Has("tiles"));
    EXPECT_EQ(first["tiles"].kind, Json::kNull);
    EXPECT_EQ(first["resolution"]["x"].number, 300);
    EXPECT_EQ(first["resolution"]["unit"].text, "inch");
    EXPECT_FALSE(first["refused"].boolean);
    EXPECT_EQ(first["status"]["code"].number, 0);
    EXPECT_EQ(first["status"]["message"].text, pxtiff::StatusMessage(0));
    // Finds tags by number, whatever their order. The pointers lead into doc, which stays
    // unchanged for the rest of the test.
    std::map<double, const Json *> tags;
    for (const Json &t : first["tags"].items) tags[t["tag"].number] = &t;
    ASSERT_EQ(tags.size(), 15u) << r.out;  // nine of the page, three of resolution, Software, 65000, 65001
    EXPECT_EQ((*tags[256])["name"].text, "ImageWidth");
    EXPECT_EQ((*tags[256])["values"][0].number, 5);
    EXPECT_EQ((*tags[305])["values"].text, "scanner \"1.0\"");
    // A tag without a known name has null there, not a placeholder text, while its values are
    // still given.
    EXPECT_EQ((*tags[65000])["name"].kind, Json::kNull);
    EXPECT_EQ((*tags[65000])["values"].items.size(), 3u);
    const Json &refused = f["images"][1];
    EXPECT_TRUE(refused["refused"].boolean);
    EXPECT_EQ(refused["status"]["code"].number, 12);
    EXPECT_EQ(refused["status"]["message"].text, pxtiff::StatusMessage(12));
    EXPECT_EQ(f["images"][2]["width"].number, 7);
    // Null means that the chain of directories ended in the normal way; a loop or a bad offset
    // gives an object here.
    EXPECT_EQ(f["end"].kind, Json::kNull);
    const Json &missing = doc["files"][1];
    EXPECT_FALSE(missing["ok"].boolean);
    EXPECT_TRUE(Contains(missing["error"].text, "cannot open the file")) << r.out;
    EXPECT_TRUE(Contains(r.err, "missing.tif: cannot open the file")) << r.err;
    // The same document passes python's own reader, where there is one.
    if (std::system("python3 -c '' 2>/dev/null") == 0) {
        WriteFile(dir / "doc.json", Bytes(r.out));
        EXPECT_EQ(std::system(("python3 -m json.tool " + Quote((dir / "doc.json").string()) + " >/dev/null").c_str()), 0);
    }
}

TEST(ToolInfo, JsonTellsOfALoopAndOfADirectoryPastTheEnd) {
    const fs::path dir = TestDir();
    WriteFile(dir / "loop.tif", FileOf({GreyPage(5, 3, 1), GreyPage(7, 2, 2)}, true));
    pxtest::TiffBuilder b;
    // AddPage returns the directory's offset, and its next offset is then set far outside the
    // file.
    b.SetNext(AddPage(b, GreyPage(5, 3, 1)), 900000);
    WriteFile(dir / "cut.tif", b.bytes());
    const SplitResult r = RunToolSplit("info --json loop.tif cut.tif", dir);
    EXPECT_EQ(r.exitCode, 1);
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).Parse(&doc)) << r.out;
    // Both files end early, but only one of them failed: a loop leaves ok true, and a directory
    // past the end makes it false and the exit status 1.
    EXPECT_EQ(doc["files"][0]["end"]["kind"].text, "loop");
    EXPECT_TRUE(doc["files"][0]["ok"].boolean);
    EXPECT_EQ(doc["files"][1]["end"]["kind"].text, "directory");
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the text; more may follow it.
    EXPECT_EQ(doc["files"][1]["end"]["message"].text.rfind(PastTheEnd(900000), 0), 0u) << r.out;
    EXPECT_FALSE(doc["files"][1]["ok"].boolean);
    EXPECT_EQ(doc["files"][1]["images"].items.size(), 1u);
}

// Entries of a hostile directory can all point at one large block of values:
// what the tool keeps of a directory is bounded, the rest counted but cut.
TEST(ToolInfo, VerboseKeepsABoundedNumberOfValues) {
    pxtest::TiffBuilder b;
    // 4096 values of 4 bytes, stored once. The 2000 entries below all use this offset, so a file
    // with little data stands for 2000 * 4096 = 8,192,000 values.
    const uint32_t block = b.Append(std::vector<uint8_t>(4096 * 4, 7));
    PageSpec page = GreyPage(5, 3, 1);
    page.extra = [block](Dir &d) {
        // Type 4 is LONG. The tags run from 40000 to 41999, above the page's own, and therefore
        // come after them.
        for (uint16_t i = 0; i < 2000; ++i) d.RawField(static_cast<uint16_t>(40000 + i), 4, 4096, block);
    };
    b.SetFirstIfd(AddPage(b, page));
    const fs::path dir = TestDir();
    WriteFile(dir / "many.tif", b.bytes());
    const SplitResult r = RunToolSplit("info --json -v many.tif", dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).Parse(&doc)) << r.err;
    const Json &tags = doc["files"][0]["images"][0]["tags"];
    // The page's nine entries and the 2000 extra ones: an entry whose values are cut must still be
    // listed.
    ASSERT_EQ(tags.items.size(), 2009u);
    size_t kept = 0;
    for (const Json &t : tags.items) kept += t["values"].items.size();
    // Index 9 is the first of the extra entries, after the page's own at 0 to 8, and is still kept
    // in full.
    EXPECT_EQ(tags[9]["values"].items.size(), 4096u);
    // Four bytes of 7, which read the same in either byte order.
    EXPECT_EQ(tags[9]["values"][0].number, 0x07070707);
    // The total must stay within 262,144 values, which is the size of 64 full entries, and also
    // above half of that, so a tool that simply dropped nearly everything would not pass.
    EXPECT_LE(kept, 1u << 18);
    EXPECT_GT(kept, 1u << 17);
    EXPECT_TRUE(tags[2008]["values"].items.empty());
    // The last entry has lost its values but says so, and its count is still the 4096 of the file.
    EXPECT_TRUE(tags[2008]["valuesCut"].boolean);
    EXPECT_EQ(tags[2008]["count"].number, 4096);
}

TEST(ToolInfoJson, ListsTheCompressionsThisBuildReads) {
    const SplitResult r = RunToolSplit("info --json --compressions", TestDir());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Json doc;
    ASSERT_TRUE(JsonReader(r.out).Parse(&doc)) << r.out;
    const Json &list = doc["compressions"];
    uint32_t count = 0;
    const pxtiff::DecoderRow *rows = pxtiff::DecoderTable(&count);
    // The JSON list must follow the order of the decoder table, as the entries are compared by
    // index below.
    ASSERT_EQ(list.items.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(list[i]["code"].number, rows[i].compression);
        const pxtiff::CodecEntry *codec = pxtiff::FindCodec(rows[i].compression);
        if (codec != nullptr) {
            EXPECT_EQ(list[i]["library"].text, codec->library);
        } else {
            EXPECT_EQ(list[i]["library"].kind, Json::kNull);
        }
    }
}

TEST(ToolInfo, VerboseShowsEveryTag) {
    const fs::path dir = TestDir();
    WriteFile(dir / "scan.tif", FileOf({ScannedPage()}));
    const RunResult r = RunTool("info -v scan.tif", dir);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Whole lines with their line ends, so an additional value or a changed blank fails. The ASCII
    // count is 14 for the 13 characters of the name and its closing zero byte; the entry without
    // values ends right after the colon and a blank.
    for (const char *line : {"      256 ImageWidth SHORT 1: 5\n", "      259 Compression SHORT 1: 1 (none)\n",
                             "      282 XResolution RATIONAL 1: 300\n", "      296 ResolutionUnit SHORT 1: 2 (inch)\n",
                             "      305 Software ASCII 14: \"scanner \\\"1.0\\\"\"\n",
                             "      65000 (unknown) LONG 3: 1 2 3\n", "      65001 (unknown) SHORT 0: \n"})
        EXPECT_TRUE(Contains(r.output, line)) << line << "\n" << r.output;
    EXPECT_TRUE(Contains(r.output, "300 x 300 pixels per inch")) << r.output;
    EXPECT_FALSE(Contains(RunTool("info scan.tif", dir).output, "ImageWidth")) << "tags only with -v";
}

// ---- the command line ----

TEST(ToolCommandLine, HelpExplainsEveryCommandAndOption) {
    // Help can be asked for alone or after a command, and gives the same full text with exit
    // status 0.
    for (const char *flag : {"--help", "-h", "convert --help"}) {
        const RunResult r = RunTool(flag);
        EXPECT_EQ(r.exitCode, 0) << flag;
        for (const char *word : {"info", "convert", "-o OUT", "--output", "-o DIR/", "-o -", "-d DIR", "--page N",
                                 "-j N", "-q, --quiet", "--json", "-v, --verbose", "--wrapped", "--version",
                                 "-h, --help", "Exit status"})
            EXPECT_TRUE(Contains(r.output, word)) << flag << " does not mention " << word << ":\n" << r.output;
    }
}

TEST(ToolCommandLine, VersionIsTheProjectsVersion) {
    const RunResult r = RunTool("--version");
    EXPECT_EQ(r.exitCode, 0);
    // The whole output is compared, so nothing else may be printed with the version.
    EXPECT_EQ(r.output, std::string("pxtiff ") + PXTIFF_TOOL_VERSION + "\n");
}

TEST(ToolCommandLine, WrongCommandLinesGiveUsageAndExit2) {
    const fs::path dir = TestDir();
    const fs::path file = WriteFile(dir / "a.tif", FileOf({GreyPage(5, 3, 1)}));
    const std::string f = Quote(file.string());
    // Each line is wrong in its form, not in its files: a.tif is a good file, so a status of 1
    // cannot come from the input. The first one is the tool without any argument.
    const std::vector<std::string> lines = {"",
                                            "frobnicate " + f,
                                            "info --bogus " + f,
                                            "info",
                                            "convert",
                                            "convert " + f + " -o",
                                            "convert " + f + " " + f + " -o x",
                                            "convert " + f + " " + f + " -o -",
                                            "convert " + f + " -o x -d .",
                                            "convert " + f + " --page 0",
                                            "convert " + f + " --page x",
                                            "convert " + f + " -j 0",
                                            "convert --json " + f,
                                            "info -q " + f,
                                            "info -o x " + f};
    for (const std::string &args : lines) {
        // In a folder of its own, where no "x" exists.
        const RunResult r = RunTool(args, dir);
        // Status 2 is for a wrong command line, and 1 for files or images that failed; a script
        // can tell the two apart.
        EXPECT_EQ(r.exitCode, 2) << "'" << args << "': " << r.output;
        EXPECT_TRUE(Contains(r.output, "usage:")) << "'" << args << "': " << r.output;
    }
}

// The layout tags that tell why a converted picture looks as it does: the
// header's form (24 bits for 16-bit RGBA), PlanarConfiguration, ExtraSamples,
// YCbCrSubSampling, as text and in the JSON document.
TEST(ToolInfo, ShowsTheLayoutOfConvertedImages) {
    const fs::path dir = TestDir();
    pxtest::LayoutSpec planes;
    // 16-bit RGB with a fourth sample, each sample in a plane of its own.
    planes.bits = 16, planes.spp = 4, planes.photometric = 2, planes.planar = 2, planes.extra = {2};
    WriteFile(dir / "planes.tif", pxtest::WriteLayout(planes));
    pxtest::LayoutSpec ycbcr;
    ycbcr.spp = 3, ycbcr.photometric = 6, ycbcr.subH = 4, ycbcr.subV = 2;
    WriteFile(dir / "ycbcr.tif", pxtest::WriteLayout(ycbcr));
    const SplitResult r = RunToolSplit("info planes.tif ycbcr.tif", dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // The samples take 64 bits in the file, but the picture handed on has 24, so both numbers are
    // shown.
    EXPECT_TRUE(Contains(r.out, "24 bits per pixel (4 x 16 bits)")) << r.out;
    EXPECT_TRUE(Contains(r.out, "layout: PlanarConfiguration 2 (separate planes), ExtraSamples 2 (unassociated alpha)"))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "layout: PlanarConfiguration 1 (contiguous), YCbCrSubSampling 4 x 2")) << r.out;

    const SplitResult j = RunToolSplit("info --json planes.tif ycbcr.tif", dir);
    Json doc;
    ASSERT_TRUE(JsonReader(j.out).Parse(&doc)) << j.out;
    const Json &p = doc["files"][0]["images"][0];
    EXPECT_EQ(p["planarConfiguration"].number, 2);
    EXPECT_EQ(p["fillOrder"].number, 1);
    ASSERT_EQ(p["extraSamples"].items.size(), 1u);
    EXPECT_EQ(p["extraSamples"][0].number, 2);
    EXPECT_EQ(p["sampleFormat"][0].number, 1);
    // Subsampling has a meaning only for YCbCr images, so it is null for this RGB one and a pair
    // of numbers for the other file.
    EXPECT_EQ(p["ycbcrSubSampling"].kind, Json::kNull);
    const Json &y = doc["files"][1]["images"][0];
    ASSERT_EQ(y["ycbcrSubSampling"].items.size(), 2u);
    EXPECT_EQ(y["ycbcrSubSampling"][0].number, 4);
    EXPECT_EQ(y["ycbcrSubSampling"][1].number, 2);
    // 24 comes from three 8-bit samples for each pixel shown; with 4 x 2 subsampling the file
    // itself stores fewer bits than that.
    EXPECT_EQ(y["bitsPerPixel"].number, 24);
}

}  // namespace
