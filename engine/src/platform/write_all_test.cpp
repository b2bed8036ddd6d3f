#include "platform/write_all.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace kvd {
namespace {

void ignore_signal(int) {}

// A payload far larger than a pipe's buffer, so the writer blocks again and again; the reader
// interrupts it with a signal whose handler does not restart system calls before every read, which
// makes the kernel end writes early (EINTR, or a short count once some bytes went through).
TEST(WriteAll, ResumesAfterInterruptedAndShortWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string payload(1 << 22, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4099);

  struct sigaction action{};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous{};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t writer = ::pthread_self();
  std::string received;
  std::thread reader([&] {
    char buf[1024];
    while (true) {
      ::pthread_kill(writer, SIGUSR1);
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  const int error = write_all(fds[1], payload);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(error, 0);
  EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size();
}

TEST(WriteAll, ReturnsTheErrorOfAFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(write_all(fds[1], "line\n"), EBADF);
  ::close(fds[0]);
  EXPECT_EQ(write_all(fds[1], ""), 0);
}

}  // namespace
}  // namespace kvd
