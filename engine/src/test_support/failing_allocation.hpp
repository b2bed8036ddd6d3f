// Test helpers: making a chosen allocation fail. A target that links these helpers wraps malloc
// and aligned_alloc (the linker's --wrap), so that its own code's calls of them come here; the
// test executable also replaces the global operator new with one that asks the same question. Every
// other allocation goes to malloc unchanged. The helpers keep no thread-local state, so that
// they touch none on a worker.
#pragma once

#include <cstddef>

namespace kvd::test_support {

// A failing allocation fails as memory running out does: std::bad_alloc from operator new, null
// from the C library's functions.

// Makes the next allocation on the calling thread fail.
void fail_next_allocation();

// Makes allocation k (counting from 0) of those that threads other than the calling one make
// from now on fail; stop_failing_allocations() ends it.
void fail_allocation_elsewhere(std::size_t k);
// Ends any failure armed and returns how many allocations other threads made since
// fail_allocation_elsewhere.
std::size_t stop_failing_allocations();

// For the allocation functions: whether the allocation about to be made fails.
bool allocation_fails();

}  // namespace kvd::test_support
