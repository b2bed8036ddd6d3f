#include "platform/at_fork.hpp"

#include <pthread.h>

#include <atomic>

namespace kvd {
namespace {

constinit std::atomic<std::uint64_t> generation{0};

void prepare() { fork_hooks::pools_prepare(); }

void in_parent() { fork_hooks::pools_parent(); }

void in_child() {
  generation.fetch_add(1, std::memory_order_relaxed);
  fork_hooks::pools_child();
  fork_hooks::spare_blocks_child();
}

// pthread_atfork's only failure is a lack of memory.
bool register_handlers() { return pthread_atfork(prepare, in_parent, in_child) == 0; }

constinit std::atomic<bool> registered{false};

// Runs as the library loads, before the constructors of default priority (any of which might
// start a thread or fork) and before any thread of the library exists.
[[gnu::constructor(101)]] void register_at_load() { registered.store(register_handlers()); }

}  // namespace

std::uint64_t fork_generation() { return generation.load(std::memory_order_relaxed); }

bool ensure_fork_handlers() {
  if (!registered.load()) registered.store(register_handlers());
  return registered.load();
}

}  // namespace kvd
