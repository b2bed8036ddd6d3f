// The process's fork handlers, for the process-wide state that a forked child must not inherit as
// it is: before a fork they take the worker pools' locks, so that no map runs across it; after it
// the parent releases them, and the child counts one more fork generation, resets its pools and
// forgets the spare blocks. They are registered as the library loads, before anything of it can
// run, so that every child forked from then on counts.
#pragma once

#include <cstdint>

namespace kvd {

// How many forks lie between this process and the one that loaded the library: 0 there, and one
// more in each child than in its parent, so that no process shares its generation with an
// ancestor whose memory it inherited, whatever the process ids (a new PID namespace repeats them).
std::uint64_t fork_generation();

// Registers the handlers if the attempt made as the library loaded found no room for them (it
// needs no memory for the first few dozen handlers of a process); false if they are still not
// registered. Call it before anything of the library runs, as the module's init does.
bool ensure_fork_handlers();

// The handlers' parts, each defined beside the state it looks after.
namespace fork_hooks {
void pools_prepare();
void pools_parent();
void pools_child();
void spare_blocks_child();
}  // namespace fork_hooks

}  // namespace kvd
