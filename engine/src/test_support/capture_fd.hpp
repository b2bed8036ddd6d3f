// Test helpers: capturing what a body writes to a file descriptor (1 or 2) at the OS level, and
// reading the captured report lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kvd::test_support {

template <class F>
std::string capture_fd(int fd, F&& body) {
  std::FILE* tmp = std::tmpfile();
  const int saved = ::dup(fd);
  ::dup2(::fileno(tmp), fd);
  try {
    body();
  } catch (...) {
    ::dup2(saved, fd);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  ::dup2(saved, fd);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

// The report rule as users see it: 55 "═".
inline const std::string kRule = "═══════════════════════════════════════════════════════";

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kvd::test_support
