/*
 * Captures fd 1 to check the exact bytes that print_line and print_rule write, and closes fd 1 to
 * check the text of a failed write.
 */
#include "platform/stdout_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "test_support/capture_fd.hpp"

namespace kvd {
namespace {

using test_support::capture_fd;

TEST(StdoutLine, WritesEachLineWithItsLineFeed) {
  const std::string out = capture_fd(1, [] {
    print_line("first");
    print_line("");
    print_rule();
  });
  EXPECT_EQ(out, "first\n\n" + test_support::kRule + "\n");
}

TEST(StdoutLine, AFailedWriteIsAnInternalFailure) {
  std::string text = "<no failure>";
  capture_fd(2, [&] {
    const int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ::close(1);
    try {
      print_line("lost");
    } catch (const InternalFailure& f) {
      text = f.text();
    }
    ::dup2(saved, 1);
    ::close(saved);
  });
  EXPECT_EQ(text, std::string("failed printing to stdout: ") + std::strerror(EBADF));
}

}  // namespace
}  // namespace kvd
