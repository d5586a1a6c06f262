// The reference host's file objects: the same behaviour from a file on disk
// and from bytes in memory (reads at and past the end, seeks beyond the end,
// tell after a seek to the end), and the fault plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host_file.h"

namespace {

std::vector<uint8_t> Sample() {
    std::vector<uint8_t> v(300);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 3);
    return v;
}

std::string WriteTemp(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::filesystem::create_directories(PXTIFF_TEST_TMP);
    const std::string path = std::string(PXTIFF_TEST_TMP) + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return path;
}

// One file per test: ctest runs the tests of a program side by side.
std::string TempName() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("host_file_test-") + info->test_suite_name() + "-" + info->name() + ".bin";
    for (char &ch : name)
        if (ch == '/') ch = '_';
    return name;
}

class HostFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            std::string error;
            auto disk = pxhost::DiskFile::Open(WriteTemp(TempName(), Sample()), &error);
            ASSERT_NE(disk, nullptr) << error;
            file_ = std::move(disk);
        } else {
            file_ = std::make_unique<pxhost::MemoryFile>(Sample());
        }
    }
    int32_t Read(void *buf, uint32_t n, uint32_t *got) { return host()->read(host(), buf, n, got); }
    int32_t Seek(uint32_t origin, uint32_t offset) { return host()->seek(host(), origin, offset); }
    int32_t Tell(uint32_t *pos) { return host()->tell(host(), pos); }
    HostFile *host() { return file_->host(); }
    std::unique_ptr<pxhost::HostFileObject> file_;
};

TEST_P(HostFileTest, ReadsSeeksAndTells) {
    const std::vector<uint8_t> want = Sample();
    uint8_t buf[400];
    uint32_t got = 0, pos = 0;
    ASSERT_EQ(Seek(0, 10), 0);
    ASSERT_EQ(Read(buf, 5, &got), 0);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>(want.begin() + 10, want.begin() + 15));
    ASSERT_EQ(Tell(&pos), 0);
    EXPECT_EQ(pos, 15u);
    // A read that runs into the end delivers what is there.
    ASSERT_EQ(Seek(0, 290), 0);
    ASSERT_EQ(Read(buf, 400, &got), 0);
    EXPECT_EQ(got, 10u);
    // A seek beyond the end is allowed; reads there deliver nothing.
    ASSERT_EQ(Seek(0, 100000), 0);
    ASSERT_EQ(Read(buf, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    // After a seek to the end, tell gives the size.
    ASSERT_EQ(Seek(2, 0), 0);
    ASSERT_EQ(Tell(&pos), 0);
    EXPECT_EQ(pos, 300u);
    EXPECT_NE(Seek(7, 0), 0);  // no such origin
}

TEST_P(HostFileTest, FaultPlan) {
    uint8_t buf[16];
    uint32_t got = 99, pos = 0;
    file_->faults = {.failReadAt = 1, .emptyReadAt = 2, .shortReadAt = 3, .shortReadBytes = 2, .failSeekAt = 2,
                     .failTellAt = 1};
    ASSERT_EQ(Seek(0, 0), 0);
    EXPECT_NE(Read(buf, 8, &got), 0);
    EXPECT_EQ(got, 0u);
    got = 99;
    EXPECT_EQ(Read(buf, 8, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Read(buf, 8, &got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(Read(buf, 8, &got), 0);  // the fourth read is whole again
    EXPECT_EQ(got, 8u);
    EXPECT_NE(Seek(0, 50), 0);  // the failed seek leaves the position
    EXPECT_NE(Tell(&pos), 0);
    ASSERT_EQ(Tell(&pos), 0);
    EXPECT_EQ(pos, 10u);
    EXPECT_EQ(file_->readCalls, 4u);
    EXPECT_EQ(file_->seekCalls, 2u);
    EXPECT_EQ(file_->tellCalls, 2u);

    file_->ResetCounters();
    file_->faults = {.failSeekAt = 2, .repeat = true};
    EXPECT_EQ(Seek(0, 0), 0);
    EXPECT_NE(Seek(0, 0), 0);
    EXPECT_NE(Seek(0, 0), 0);  // and every later one
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, HostFileTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Disk" : "Memory"; });

TEST(ReadWholeFile, ReadsAllAndReportsMissingFiles) {
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i ^ (i >> 8));
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(pxhost::ReadWholeFile(WriteTemp("host_file_test-whole.bin", big), &out, &error)) << error;
    EXPECT_EQ(out, big);
    EXPECT_FALSE(pxhost::ReadWholeFile(std::string(PXTIFF_TEST_TMP) + "/no-such-file", &out, &error));
    EXPECT_NE(error.find("no-such-file"), std::string::npos);
    EXPECT_EQ(pxhost::DiskFile::Open(std::string(PXTIFF_TEST_TMP) + "/no-such-file", &error), nullptr);
}

}  // namespace
