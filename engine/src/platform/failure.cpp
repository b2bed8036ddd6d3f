#include "platform/failure.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <stacktrace>

#include "platform/write_all.hpp"

namespace kvd {
namespace {

std::string thread_name() {
  if (gettid() == getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
    return "<unnamed>";
  return name;
}

// Source paths are shown from the project's own source roots.
std::string_view short_path(std::string_view file) {
  for (std::string_view root : {"engine/src/", "python/src/"}) {
    if (auto at = file.rfind(root); at != std::string_view::npos) return file.substr(at);
  }
  return file;
}

std::atomic<bool> first_notice{true};

void write_notice(const std::string& text, const std::source_location& where) {
  std::string notice = std::format("thread '{}' failed at {}:{}:{}:\n{}\n", thread_name(),
                                   short_path(where.file_name()), where.line(), where.column(), text);
  const char* bt = std::getenv("KORVELAN_BACKTRACE");
  if (bt != nullptr && bt[0] != '\0' && std::string_view(bt) != "0") {
    notice += std::to_string(std::stacktrace::current(2));
    notice += '\n';
  } else if (first_notice.exchange(false)) {
    notice += "note: set KORVELAN_BACKTRACE=1 to print a backtrace\n";
  }
  // Nowhere is left to report a failing stderr, so its error is dropped.
  (void)write_all(2, notice);
}

}  // namespace

InternalFailure::InternalFailure(std::string text, std::source_location where)
    : text_(std::move(text)), where_(where) {
  write_notice(text_, where_);
}

bool make_exception_state() noexcept {
  // glibc's allocation is the size of the runtime's thread-local block (libstdc++'s exception
  // globals and call_once's two pointers); a block of that size freed just before waits for it in
  // the thread's own cache of freed blocks.
  constexpr std::size_t kRuntimeBlock = 32;
  void* probe = std::malloc(kRuntimeBlock);
  // Kept from the optimizer, which may drop an allocation whose block is never used, and a call
  // of a function declared pure whose result is.
  asm volatile("" : : "r"(probe) : "memory");
  if (probe == nullptr) return false;
  std::free(probe);
  const int uncaught = std::uncaught_exceptions();
  asm volatile("" : : "r"(uncaught));
  return true;
}

void fail(std::string text, std::source_location where) {
  throw InternalFailure(std::move(text), where);
}

std::string index_out_of_range_text(std::size_t index, std::size_t length) {
  return std::format("index {} is out of range for length {}", index, length);
}

void fail_missing_value(std::source_location where) { fail(std::string(kMissingValueText), where); }

}  // namespace kvd
