// Internal failures: a violated precondition ends the call with a text that reaches Python.
#pragma once

#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <format>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace kvd {

// Raised by `fail` and the checks below. Constructing one writes the notice to standard error:
//   thread '<name>' failed at <file>:<line>:<column>:
//   <text>
// The process's first notice adds a hint on KORVELAN_BACKTRACE, and with that variable set a
// stack trace follows.
class InternalFailure : public std::exception {
 public:
  explicit InternalFailure(std::string text,
                           std::source_location where = std::source_location::current());
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string text_;
  std::source_location where_;
};

// The standard texts.
inline constexpr std::string_view kMissingValueText = "required value is missing (a comparison met NaN)";
inline constexpr std::string_view kErrorValuePrefix = "required value holds an error: ";
inline constexpr std::string_view kPoisonedLockText =
    "evaluation cache lock poisoned by an earlier failure";
inline constexpr std::string_view kUniformRangeText = "uniform range is not finite";
inline constexpr std::string_view kGenericFailureText = "internal failure";

// Makes the calling thread's exception state of the C++ runtime, which a failure needs to be
// thrown and caught: glibc allocates it, as a thread-local block of a loaded library, on the
// thread's first throw or catch, and ends the process when it has no memory for it then. Call it
// on a thread before anything there can fail, as every entry from Python does (the worker pool's
// threads never need it); false, with nothing made, when memory has run out.
bool make_exception_state() noexcept;

[[noreturn]] void fail(std::string text,
                       std::source_location where = std::source_location::current());

inline void check(bool condition, std::string_view text,
                  std::source_location where = std::source_location::current()) {
  if (!condition) fail(std::string(text), where);
}

// "index {i} is out of range for length {n}"
std::string index_out_of_range_text(std::size_t index, std::size_t length);

// Returns `index` when it is below `length`, else fails with the index text.
inline std::size_t check_index(std::size_t index, std::size_t length,
                               std::source_location where = std::source_location::current()) {
  if (index >= length) fail(index_out_of_range_text(index, length), where);
  return index;
}

// Fails with the missing-value text: an ordering met NaN.
[[noreturn]] void fail_missing_value(std::source_location where = std::source_location::current());

// "assertion failed: {message}: left = {l}, right = {r}", or without a message
// "assertion failed: left = {l}, right = {r}".
template <class L, class R>
void check_eq(const L& left, const R& right, std::string_view message = {},
              std::source_location where = std::source_location::current()) {
  if (left == right) return;
  if (message.empty())
    fail(std::format("assertion failed: left = {}, right = {}", left, right), where);
  fail(std::format("assertion failed: {}: left = {}, right = {}", message, left, right), where);
}

// The value of an expected, or the failure "<message>: <debug form>" where the message defaults to
// the standard text for an error held where a value was required. The error type provides
// `debug_form(const E&) -> std::string`, found by argument-dependent lookup.
template <class T, class E>
T value_or_fail(std::expected<T, E>&& result,
                std::source_location where = std::source_location::current()) {
  if (!result) fail(std::string(kErrorValuePrefix) + debug_form(result.error()), where);
  return std::move(*result);
}

}  // namespace kvd
