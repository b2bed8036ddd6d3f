// Registering fork handlers, for the process-wide state that a forked child must not inherit as
// it is.
#pragma once

#include <pthread.h>

#include <new>

namespace kvd {

// pthread_atfork, whose only failure is a lack of memory.
inline void register_fork_handlers(void (*prepare)(), void (*in_parent)(), void (*in_child)()) {
  if (pthread_atfork(prepare, in_parent, in_child) != 0) throw std::bad_alloc();
}

}  // namespace kvd
