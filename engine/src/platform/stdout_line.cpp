/*
 * Builds each line and its line feed in one string, so write_all sends them as one buffer, and
 * turns a write error into an internal failure naming strerror.
 */
#include "platform/stdout_line.hpp"

#include <cstring>
#include <format>
#include <string>

#include "platform/failure.hpp"
#include "platform/write_all.hpp"

namespace kvd {

void print_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  if (const int error = write_all(1, text); error != 0)
    fail(std::format("failed printing to stdout: {}", std::strerror(error)));
}

void print_rule() { print_line("═══════════════════════════════════════════════════════"); }

}  // namespace kvd
