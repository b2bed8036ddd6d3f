/*
 * Watches SpareBlock's keeping through spare_bytes(): a large block let go comes back for its
 * exact size, small ones are freed, moves hand over ownership, the kept total stays under
 * kSpareLimit, and a forked child starts with nothing kept.
 */
#include "platform/spare_blocks.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kvd {
namespace {

TEST(SpareBlocks, ALargeBlockLetGoServesTheNextOfItsSize) {
  const std::size_t size = kSpareLeast + 4096 * 3;
  void* first = nullptr;
  {
    SpareBlock block(size);
    first = block.data();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(block.bytes(), size);
  }
  // Earlier tests may have left blocks kept, so the counts here are measured against this value,
  // not against zero.
  const std::size_t kept = spare_bytes();
  EXPECT_GE(kept, size);
  SpareBlock other(size + 64);  // another size takes fresh memory
  EXPECT_NE(other.data(), first);
  SpareBlock again(size);
  // The block let go last is the head of its size's list, so it is the one handed out again.
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(spare_bytes(), kept - size);
}

TEST(SpareBlocks, SmallBlocksAreNotKeptAndMovesHandOverTheBlock) {
  const std::size_t before = spare_bytes();
  { SpareBlock small(kSpareLeast - 16); }
  EXPECT_EQ(spare_bytes(), before);
  SpareBlock a(kSpareLeast * 2);
  void* data = a.data();
  SpareBlock b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data(), data);
  SpareBlock c;
  c = std::move(b);
  EXPECT_EQ(c.data(), data);
  EXPECT_EQ(spare_bytes(), before);
}

TEST(SpareBlocks, NoMoreThanTheLimitIsKept) {
  const std::size_t size = std::size_t{8} << 20;
  {
    std::vector<SpareBlock> blocks;
    // kSpareLimit / size is 8, so ten 8 MiB blocks are let go together; each is kept only while
    // the kept total stays within 64 MiB, and the rest are freed.
    for (std::size_t k = 0; k < kSpareLimit / size + 2; ++k) blocks.emplace_back(size);
  }
  EXPECT_LE(spare_bytes(), kSpareLimit);
  EXPECT_GT(spare_bytes(), kSpareLimit - size);
}

TEST(SpareBlocks, AForkedChildStartsWithNone) {
  { SpareBlock block(kSpareLeast * 4); }
  ASSERT_GT(spare_bytes(), 0u);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool none = spare_bytes() == 0;
    { SpareBlock block(kSpareLeast * 4); }
    _exit(none && spare_bytes() == kSpareLeast * 4 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kvd
