// Many streams on many threads at once, each with its own StreamBlock: every
// stream must show the same images, rows and breaks as the same stream shown
// alone. Streams share nothing but constant tables, so any difference (or a
// data race, under ThreadSanitizer) is a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"
#include "tests/support/differential.h"
#include "tests/support/tiff_builder.h"

namespace {

using Image = pxhost::RecordingHost::Image;

// The name is more than a label for messages: FileType picks the type a stream is opened with by
// comparing it.
struct TestFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Images of every compression the filter reads, written by libtiff.
std::vector<TestFile> MakeFiles() {
    std::vector<TestFile> files;
#ifdef PXTIFF_HAVE_LIBTIFF
    struct Kind {
        const char *name;
        uint16_t compression, predictor, bits, samples, photometric;
        uint32_t t4, width, height, rowsPerStrip;
    };
    // Most heights are no multiple of the strip height, so the last strip is short: 60 rows in
    // strips of 7 give eight full strips and one of 4 rows.
    const Kind kinds[] = {
        {"none", 1, 1, 8, 1, 1, 0, 97, 60, 7},
        {"packbits", 32773, 1, 8, 1, 1, 0, 97, 60, 9},
        {"lzw_pred_rgb", 5, 2, 8, 3, 2, 0, 61, 50, 16},
        {"lzw_4bit", 5, 1, 4, 1, 1, 0, 77, 40, 0},
        {"mh", 2, 1, 1, 1, 0, 0, 300, 80, 20},
        {"g3_1d", 3, 1, 1, 1, 0, 0, 300, 80, 0},
        {"g3_2d", 3, 1, 1, 1, 0, 1, 300, 80, 25},
        {"g4", 4, 1, 1, 1, 0, 0, 300, 80, 0},
    };
    // The loop must bind by reference: the byte order below comes from the entry's index, &k -
    // kinds, so "none" at 0 is little-endian and "packbits" at 1 big-endian.
    for (const Kind &k : kinds) {
        pxtest::WriteSpec page;
        page.width = k.width;
        page.height = k.height;
        page.compression = k.compression;
        page.predictor = k.predictor;
        page.bitsPerSample = k.bits;
        page.samplesPerPixel = k.samples;
        page.photometric = k.photometric;
        page.t4Options = k.t4;
        page.rowsPerStrip = k.rowsPerStrip;
        // The pattern is made from the page's size and sample layout, so those fields have to be
        // set first.
        page.rows = pxtest::TestPattern(page, 3);
        // Half the files in each byte order, each with a second, shorter page.
        page.bigEndian = (&k - kinds) % 2 == 1;
        // The copy keeps compression, strip height and byte order; its rows still fit the old
        // height and are made anew, from another seed.
        pxtest::WriteSpec second = page;
        second.height = 9;
        second.rows = pxtest::TestPattern(second, 5);
        TestFile tf;
        tf.name = k.name;
        std::string why;
        // A file that cannot be written fails the test but is only left out, so the others are
        // still shown. The tests index by files.size(), never by a fixed count.
        if (!pxtest::WriteBytesWithLibtiff({page, second}, std::string("threads_") + k.name, &tf.bytes, &why)) {
            ADD_FAILURE() << "cannot write " << k.name << ": " << why;
            continue;
        }
        files.push_back(tf);
    }
#endif
    // A wrapper file, built without libtiff.
    pxtest::SimpleImage im;
    im.width = 31;
    im.height = 17;
    im.rowsPerStrip = 4;
    // One byte per pixel, 527 in all. The values wrap at 256 (i = 20 gives 261, stored as 5), and
    // each row starts 147 further on than the row above, modulo 256, so swapped neighbouring rows
    // are noticed.
    for (uint32_t i = 0; i < 31u * 17u; ++i) im.pixels.push_back(static_cast<uint8_t>(i * 13 + 1));
    files.push_back({"wrapped", pxtest::WrapTiff(pxtest::BuildSimpleTiff(im), 300)});
    return files;
}

uint16_t FileType(const TestFile &f) { return f.name == "wrapped" ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF; }

// Shows every image of a file; OutBreak stops PxStreamRead every `pause` rows
// (0: never), so that threads interleave inside sections.
std::vector<Image> ShowFile(const TestFile &f, uint32_t pause) {
    // Every call has its own file and host, which is what lets threads call this at once for the
    // same TestFile. The host is declared second and so destroyed first.
    pxhost::MemoryFile file(f.bytes);
    pxhost::RecordingHost host(pxhost::LinkedFilterApi());
    uint32_t rows = 0;
    host.breakResult = [&rows, pause](int32_t code) -> int32_t {
        // The test for 0 also keeps the modulo below from dividing by zero.
        if (code != PX_BREAK_ROW || pause == 0) return 0;
        // The count runs on across the images of the file: with a pause of 3 the breaks at rows 3,
        // 6, 9 and so on return 1.
        return ++rows % pause == 0 ? 1 : 0;
    };
    std::vector<Image> images;
    // A file that does not open gives an empty list, which the caller sees as no image or as a
    // wrong number of images.
    if (host.Open(file.host(), FileType(f)) == 0) images = host.ReadAll(64);
    host.Close();
    return images;
}

// Returns the first difference as text, or an empty string when both lists agree.
std::string Difference(const std::vector<Image> &got, const std::vector<Image> &want) {
    // Checked first, since the loop indexes both lists by the size of one.
    if (got.size() != want.size())
        return "shows " + std::to_string(got.size()) + " images instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Image &a = got[i], &b = want[i];
        const std::string at = "image " + std::to_string(i) + ": ";
        if (a.ifd != b.ifd) return at + "another directory";
        // The headers are compared as raw bytes, so any padding in them counts too.
        if (a.headerSeen != b.headerSeen || std::memcmp(&a.header, &b.header, sizeof a.header) != 0)
            return at + "another bitmap header";
        if (a.paletteSeen != b.paletteSeen || a.palette != b.palette) return at + "another palette";
        if (a.aborted != b.aborted || a.readStatus != b.readStatus || a.endBreak != b.endBreak)
            return at + "another ending";
        if (a.rows.size() != b.rows.size()) return at + "another number of rows";
        for (size_t r = 0; r < a.rows.size(); ++r)
            if (a.rows[r] != b.rows[r]) return at + "row " + std::to_string(r) + " differs";
    }
    return "";
}

TEST(Threads, ConcurrentStreamsGiveTheRowsOfStreamsOneAfterAnother) {
    const std::vector<TestFile> files = MakeFiles();
    ASSERT_FALSE(files.empty());
    // Taken before the first stream opens, so the check at the end covers the reference streams as
    // well as those of the threads.
    const int64_t blocksBefore = pxmem::LiveBlocks();

    std::vector<std::vector<Image>> reference;
    for (const TestFile &f : files) {
        reference.push_back(ShowFile(f, 0));
        // Fatal assertions stand only before the threads start: returning while a std::thread is
        // still joinable would end the program.
        ASSERT_FALSE(reference.back().empty()) << f.name << " shows no image";
        for (const Image &im : reference.back()) {
            ASSERT_TRUE(im.headerSeen && !im.aborted && im.readStatus == 0) << f.name << " is not shown cleanly";
            ASSERT_EQ(im.rows.size(), im.header.height) << f.name;
        }
    }

    constexpr uint32_t kThreads = 8;
    constexpr uint32_t kRounds = 3;
    // One list per thread, all made in advance, so each thread adds to its own without a lock.
    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (uint32_t round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < files.size(); ++k) {
                    // Every thread walks the files in its own order and pace.
                    const size_t i = (k + t * 3 + round) % files.size();
                    // The pause runs from 1 to 5 and is never 0: thread 7 in round 2 gets 1 + 9 %
                    // 5 = 5. The reference is only read here.
                    const std::string diff = Difference(ShowFile(files[i], 1 + (t + round) % 5), reference[i]);
                    if (!diff.empty())
                        problems[t].push_back(files[i].name + " on thread " + std::to_string(t) + ": " + diff);
                }
            }
        });
    }
    // The lists may be read only after every thread has ended.
    for (std::thread &th : threads) th.join();
    for (const auto &list : problems)
        for (const std::string &p : list) ADD_FAILURE() << p;

    EXPECT_EQ(pxmem::HeldLocks(), 0);
    EXPECT_EQ(pxmem::LiveBlocks(), blocksBefore);
}

// A position saved in one stream and given back to a stream of its own on
// another thread, while other threads read the same file: the rows that
// follow are those that followed the position the first time.
TEST(Threads, SavedPositionsMoveBetweenThreads) {
    const std::vector<TestFile> files = MakeFiles();
    ASSERT_FALSE(files.empty());
    constexpr uint32_t kThreads = 8;
    std::vector<std::vector<std::string>> problems(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < files.size(); ++k) {
                const TestFile &f = files[(k + t) % files.size()];
                pxhost::MemoryFile file(f.bytes);
                pxhost::RecordingHost first(pxhost::LinkedFilterApi());
                if (first.Open(file.host(), FileType(f)) != 0) {
                    problems[t].push_back(f.name + ": does not open");
                    continue;
                }
                first.Section();
                // Every break now stops the stream, so each Read below moves on by one row.
                first.breakResult = [](int32_t) { return 1; };
                // From 2 rows on thread 0 to 9 on thread 7; the shortest first image has 17, so
                // rows remain to compare.
                const uint32_t stopAt = 2 + t;  // rows before the position is saved
                for (uint32_t r = 0; r < stopAt; ++r) first.Read();
                const std::vector<uint8_t> area = first.Save();
                // Marks where the events of the next Read begin; those before it belong to rows
                // already passed.
                const size_t before = first.events.size();
                first.breakResult = nullptr;
                first.Read();
                std::vector<std::vector<uint8_t>> want;
                for (size_t e = before; e < first.events.size(); ++e)
                    if (first.events[e].kind == pxhost::Event::kRow) want.push_back(first.events[e].row);

                // The position goes to another thread's stream.
                std::vector<std::vector<uint8_t>> got;
                // The inner thread fills got by reference, and the join below makes it readable
                // here. The first stream is still open meanwhile.
                std::thread other([&] {
                    pxhost::MemoryFile again(f.bytes);
                    pxhost::RecordingHost second(pxhost::LinkedFilterApi());
                    // Leaves got empty, which is reported below as differing rows.
                    if (second.Open(again.host(), FileType(f)) != 0) return;
                    second.Section();  // the host shows the first image, then goes back
                    second.Restore(area);
                    // Taken after Restore, so the events of Section and Restore are not searched
                    // for rows.
                    const size_t from = second.events.size();
                    second.Read();
                    for (size_t e = from; e < second.events.size(); ++e)
                        if (second.events[e].kind == pxhost::Event::kRow) got.push_back(second.events[e].row);
                    second.Close();
                });
                other.join();
                first.Close();
                // Without this check two empty lists would compare equal and the test would prove
                // nothing.
                if (want.empty()) problems[t].push_back(f.name + ": no rows after the saved position");
                if (got != want) problems[t].push_back(f.name + ": rows after the restored position differ");
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (const auto &list : problems)
        for (const std::string &p : list) ADD_FAILURE() << p;
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

}  // namespace
