// The process's fork handlers, for the process-wide state that a forked child must not inherit as
// it is: before a fork they take the worker pools' locks, so that no map runs across it; after it
// the parent releases them, and the child resets its pools, has each thread's generator seeded
// afresh and forgets the spare blocks.
#pragma once

namespace kvd {

// Registers the handlers, once for the process and the children it forks; call it before making
// state that they look after. Throws std::bad_alloc when the system has no room for them.
void ensure_fork_handlers();

// The handlers' parts, each defined beside the state it looks after.
namespace fork_hooks {
void pools_prepare();
void pools_parent();
void pools_child();
void random_child();
void spare_blocks_child();
}  // namespace fork_hooks

}  // namespace kvd
