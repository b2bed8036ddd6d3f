// Writes a whole buffer to a file descriptor with write(2), resuming after EINTR and short writes.
#pragma once

#include <string_view>

namespace kvd {

// Returns 0 once every byte is written, else the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace kvd
