#include "platform/stdout_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>
#include <string>

#include "platform/failure.hpp"

namespace kvd {

void print_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(1, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::format("failed printing to stdout: {}", std::strerror(errno)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void print_rule() { print_line("═══════════════════════════════════════════════════════"); }

}  // namespace kvd
