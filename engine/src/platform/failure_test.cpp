/*
 * Checks the texts that `check_index`, `fail_missing_value`, `check_eq`, `check` and
 * `value_or_fail` fail with, and the notice that constructing an `InternalFailure` writes to
 * standard error. Each check compares the text that `failure_text` reports for a callable, which
 * is "<no failure>" when nothing fails. The notice checks capture file descriptor 2 and search the
 * captured text.
 */
#include "platform/failure.hpp"

#include <unistd.h>

#include <cstdio>
#include <expected>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/capture_fd.hpp"
#include "test_support/failure_text.hpp"

namespace kvd {
namespace {

using test_support::failure_text;

struct Broken {
  int code;
};
// `value_or_fail` calls `debug_form` unqualified, so argument-dependent lookup finds this overload
// through `Broken`'s namespace.
std::string debug_form(const Broken& b) { return "Broken { code: " + std::to_string(b.code) + " }"; }


TEST(Failure, StandardTexts) {
  // An index equal to the length is the first one rejected; 12 of 13 passes and comes back
  // unchanged.
  EXPECT_EQ(failure_text([] { check_index(13, 13); }), "index 13 is out of range for length 13");
  EXPECT_EQ(check_index(12, 13), 12u);
  EXPECT_EQ(failure_text([] { fail_missing_value(); }), "required value is missing (a comparison met NaN)");
  EXPECT_EQ(failure_text([] { check_eq(std::size_t{7}, std::size_t{6}, "QAOA requires 2*depth parameters"); }),
            "assertion failed: QAOA requires 2*depth parameters: left = 7, right = 6");
  EXPECT_EQ(failure_text([] { check_eq(3, 4); }), "assertion failed: left = 3, right = 4");
  EXPECT_EQ(failure_text([] { check(false, "Matrix index out of bounds."); }), "Matrix index out of bounds.");
  EXPECT_EQ(failure_text([] { check(true, "never"); }), "<no failure>");
}

TEST(Failure, ValueOrFailCarriesTheDebugForm) {
  EXPECT_EQ(value_or_fail(std::expected<int, Broken>(5)), 5);
  EXPECT_EQ(failure_text([] { value_or_fail(std::expected<int, Broken>(std::unexpected(Broken{3}))); }),
            "required value holds an error: Broken { code: 3 }");
}

TEST(Failure, NoticeNamesThreadLocationAndText) {
  std::string err = test_support::capture_fd(2, [] {
    try {
      fail("something broke");
    } catch (const InternalFailure&) {
    }
  });
  // The name "main" requires that the test body runs on the process's main thread, where `gettid`
  // equals `getpid`. The path starts at "engine/src/" because `short_path` cuts the compiler's
  // path at that root.
  EXPECT_NE(err.find("thread 'main' failed at engine/src/platform/failure_test.cpp:"), std::string::npos)
      << err;
  EXPECT_NE(err.find(":\nsomething broke\n"), std::string::npos) << err;

  std::string worker_err = test_support::capture_fd(2, [] {
    std::thread t([] {
      // Naming the thread lets `thread_name` read the name back, instead of reporting "<unnamed>".
      pthread_setname_np(pthread_self(), "kvd-worker");
      try {
        fail("on a worker");
      } catch (const InternalFailure&) {
      }
    });
    t.join();
  });
  // `rfind` from position 0 only tests that the text starts with this prefix.
  EXPECT_EQ(worker_err.rfind("thread 'kvd-worker' failed at ", 0), 0u) << worker_err;
  // The hint on backtraces is written once per process.
  EXPECT_EQ(worker_err.find("KORVELAN_BACKTRACE"), std::string::npos);
}

}  // namespace
}  // namespace kvd
