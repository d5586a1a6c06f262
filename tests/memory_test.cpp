// The memory layer the filter uses in place of Win32's: fixed and moveable
// blocks, lock counting, handles from addresses, 0-byte blocks, the failure
// switches and counters of the test build, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/memory_testing.h"
#include "platform/win32_memory.h"

namespace {

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { pxmem::ResetCounters(); }
    void TearDown() override { pxmem::ResetCounters(); }
};

// Leaves a block of `bytes` full of 0xFF freed, so that malloc is likely to
// hand the same memory to the next allocation of that size.
void DirtyAndFree(SIZE_T bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ASSERT_NE(h, nullptr);
    void *p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xFF, bytes);
    GlobalUnlock(h);
    GlobalFree(h);
}

bool AllBytesAre(const void *p, size_t n, uint8_t v) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != v) return false;
    return true;
}

TEST_F(MemoryTest, FixedBlocksAreZeroFilled) {
    for (SIZE_T bytes : {SIZE_T{1}, SIZE_T{7}, SIZE_T{2928}, SIZE_T{70000}}) {
        SCOPED_TRACE(bytes);
        DirtyAndFree(bytes);
        HGLOBAL g = GlobalAlloc(GPTR, bytes);
        ASSERT_NE(g, nullptr);
        void *gp = GlobalLock(g);
        ASSERT_NE(gp, nullptr);
        EXPECT_TRUE(AllBytesAre(gp, bytes, 0));
        EXPECT_EQ(GlobalFree(g), nullptr);

        DirtyAndFree(bytes);
        HLOCAL l = LocalAlloc(LPTR, bytes);
        ASSERT_NE(l, nullptr);
        void *lp = LocalLock(l);
        ASSERT_NE(lp, nullptr);
        EXPECT_TRUE(AllBytesAre(lp, bytes, 0));
        EXPECT_EQ(LocalFree(l), nullptr);
    }
}

TEST_F(MemoryTest, MoveableBlocksHoldNoZerosInTheTestBuild) {
    // Code that reads a moveable block before writing it sees this pattern,
    // not the zeros it may be hoping for.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4096);
    ASSERT_NE(h, nullptr);
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < 4096; ++i) ASSERT_NE(p[i], 0) << "byte " << i;
    GlobalUnlock(h);
    GlobalFree(h);

    HGLOBAL z = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(AllBytesAre(GlobalLock(z), 64, 0));
    GlobalUnlock(z);
    GlobalFree(z);
}

// A moveable block of 0 bytes is a discarded block, as kernel32 makes it: a
// handle that can be freed, but no address. A fixed one has an address.
TEST_F(MemoryTest, ZeroByteBlocks) {
    const int64_t live = pxmem::LiveBlocks();
    const int64_t held = pxmem::HeldLocks();
    HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live + 1);
    EXPECT_EQ(GlobalLock(m), nullptr);
    EXPECT_EQ(pxmem::HeldLocks(), held);
    EXPECT_EQ(GlobalSize(m), 0u);
    EXPECT_EQ(GlobalFree(m), nullptr);

    HGLOBAL f = GlobalAlloc(GPTR, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(GlobalLock(f), nullptr);
    GlobalUnlock(f);
    EXPECT_EQ(GlobalFree(f), nullptr);

    HLOCAL l = LocalAlloc(LPTR, 0);
    ASSERT_NE(l, nullptr);
    void *p = LocalLock(l);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LocalHandle(p), l);
    EXPECT_EQ(LocalFree(l), nullptr);
    HLOCAL lm = LocalAlloc(LMEM_MOVEABLE, 0);
    ASSERT_NE(lm, nullptr);
    EXPECT_EQ(LocalLock(lm), nullptr);
    EXPECT_EQ(LocalFree(lm), nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST_F(MemoryTest, MoveableLocksAreCounted) {
    const int64_t held = pxmem::HeldLocks();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(h, nullptr);
    void *a = GlobalLock(h);
    void *b = GlobalLock(h);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(pxmem::HeldLocks(), held + 2);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
    EXPECT_FALSE(GlobalUnlock(h));  // was not locked: nothing to undo
    EXPECT_EQ(pxmem::HeldLocks(), held);
    GlobalFree(h);
}

TEST_F(MemoryTest, FixedBlocksKeepNoLockCount) {
    // As on Win32: locking a fixed block only gives its address.
    const int64_t held = pxmem::HeldLocks();
    HGLOBAL h = GlobalAlloc(GPTR, 16);
    ASSERT_NE(h, nullptr);
    void *a = GlobalLock(h);
    EXPECT_EQ(GlobalLock(h), a);
    EXPECT_EQ(pxmem::HeldLocks(), held);
    EXPECT_TRUE(GlobalUnlock(h));  // kernel32's answer for a fixed block
    EXPECT_EQ(pxmem::HeldLocks(), held);
    GlobalFree(h);
}

TEST_F(MemoryTest, FreeingALockedBlockFreesItAndKeepsItsLockCounted) {
    const int64_t live = pxmem::LiveBlocks();
    const int64_t held = pxmem::HeldLocks();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
    // The lock was never released: a test looking for leftover locks sees it.
    EXPECT_EQ(pxmem::HeldLocks(), held + 1);
}

TEST_F(MemoryTest, NullHandlesAreHarmless) {
    EXPECT_EQ(GlobalLock(nullptr), nullptr);
    EXPECT_FALSE(GlobalUnlock(nullptr));
    EXPECT_EQ(GlobalFree(nullptr), nullptr);
    EXPECT_EQ(LocalLock(nullptr), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    EXPECT_EQ(LocalHandle(nullptr), nullptr);
}

TEST_F(MemoryTest, SizesPastTheBoundFail) {
    const int64_t live = pxmem::LiveBlocks();
    const SIZE_T max = ~SIZE_T{0};
    for (SIZE_T bytes : {max, max - 8, (SIZE_T{1} << 31) + 1}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, bytes), nullptr);
        EXPECT_EQ(LocalAlloc(LPTR, bytes), nullptr);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST_F(MemoryTest, LocalHandleFindsTheHandleOfAnAddress) {
    HLOCAL h = LocalAlloc(LPTR, 100);
    ASSERT_NE(h, nullptr);
    void *p = LocalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LocalHandle(p), h);
    EXPECT_EQ(LocalFree(LocalHandle(p)), nullptr);
}

TEST_F(MemoryTest, LiveBlocksCountAllocationsNotYetFreed) {
    const int64_t live = pxmem::LiveBlocks();
    std::vector<HGLOBAL> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(GlobalAlloc(i % 2 ? GPTR : GMEM_MOVEABLE, 10));
    blocks.push_back(LocalAlloc(LPTR, 10));
    EXPECT_EQ(pxmem::LiveBlocks(), live + 6);
    for (HGLOBAL h : blocks) GlobalFree(h);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST_F(MemoryTest, TheNthAllocationFails) {
    const int64_t live = pxmem::LiveBlocks();
    pxmem::FailAllocAt(2);
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, 8);
    HLOCAL b = LocalAlloc(LPTR, 8);  // the second: fails
    HGLOBAL c = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(pxmem::AllocCalls(), 3u);
    EXPECT_EQ(pxmem::LiveBlocks(), live + 2);
    GlobalFree(a);
    GlobalFree(c);

    // Counting starts from the moment the switch is set.
    pxmem::FailAllocAt(1);
    EXPECT_EQ(GlobalAlloc(GPTR, 8), nullptr);
    HGLOBAL d = GlobalAlloc(GPTR, 8);
    EXPECT_NE(d, nullptr);
    GlobalFree(d);

    pxmem::FailAllocAt(1);
    pxmem::ResetCounters();  // also switches off
    HGLOBAL e = GlobalAlloc(GPTR, 8);
    EXPECT_NE(e, nullptr);
    GlobalFree(e);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST_F(MemoryTest, TheNthLockFails) {
    const int64_t held = pxmem::HeldLocks();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
    HLOCAL l = LocalAlloc(LPTR, 8);
    pxmem::FailLockAt(2);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(LocalLock(l), nullptr);  // the second lock, of either kind
    EXPECT_NE(LocalLock(l), nullptr);
    EXPECT_EQ(pxmem::LockCalls(), 3u);
    EXPECT_EQ(pxmem::HeldLocks(), held + 1);  // the failed lock holds nothing
    GlobalUnlock(h);
    GlobalFree(h);
    LocalFree(l);
}

TEST_F(MemoryTest, ManyThreadsAtOnce) {
    const int64_t live = pxmem::LiveBlocks();
    const int64_t held = pxmem::HeldLocks();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<int> bad{0};
    std::vector<uint32_t> allocCalls(kThreads), failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            pxmem::ResetCounters();
            // One thread's failure switch must not touch the others.
            if (t == 0) pxmem::FailAllocAt(10);
            for (int i = 0; i < kRounds; ++i) {
                const SIZE_T bytes = static_cast<SIZE_T>(1 + (i * 37 + t) % 300);
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
                if (h == nullptr) {
                    ++failures[t];
                    continue;
                }
                uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
                if (p == nullptr) {
                    ++bad;
                    GlobalFree(h);
                    continue;
                }
                std::memset(p, t, bytes);
                if (!AllBytesAre(p, bytes, static_cast<uint8_t>(t))) ++bad;
                GlobalUnlock(h);
                GlobalFree(h);
            }
            allocCalls[t] = pxmem::AllocCalls();
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(allocCalls[t], static_cast<uint32_t>(kRounds)) << "thread " << t;
        EXPECT_EQ(failures[t], t == 0 ? 1u : 0u) << "thread " << t;
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
    EXPECT_EQ(pxmem::HeldLocks(), held);
}

}  // namespace
