// Writes report and progress lines to the process's standard output (fd 1), one whole line per
// write(2), whatever Python's sys.stdout is.
#pragma once

#include <string_view>

namespace kvd {

// Writes `line` and a line feed; retries on EINTR and short writes. A failed write is the internal
// failure "failed printing to stdout: <strerror>".
void print_line(std::string_view line);

// The rule that frames banners and reports: 55 "═" (U+2550).
void print_rule();

}  // namespace kvd
