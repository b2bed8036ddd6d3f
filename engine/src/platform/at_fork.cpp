#include "platform/at_fork.hpp"

#include <pthread.h>

#include <atomic>
#include <new>

#include "platform/once.hpp"

namespace kvd {
namespace {

constinit ForkSafeOnce registration;

// Whether the handlers are registered. A fork between the registration and the end of its once
// makes the child run the once again; the child handler sets this, so that the child does not
// register the handlers a second time.
constinit std::atomic<bool> registered{false};

void prepare() { fork_hooks::pools_prepare(); }

void in_parent() { fork_hooks::pools_parent(); }

void in_child() {
  registered.store(true, std::memory_order_relaxed);
  fork_hooks::pools_child();
  fork_hooks::random_child();
  fork_hooks::spare_blocks_child();
}

}  // namespace

void ensure_fork_handlers() {
  registration.run([] {
    if (registered.load()) return;
    // pthread_atfork's only failure is a lack of memory.
    if (pthread_atfork(prepare, in_parent, in_child) != 0) throw std::bad_alloc();
    registered.store(true);
  });
}

}  // namespace kvd
