// Test helpers: making a chosen allocation fail. The test executable replaces the global operator
// new with one that fails on request; every other allocation goes to malloc unchanged.
#pragma once

#include <cstddef>

namespace kvd::test_support {

// What the failing allocation throws: std::bad_alloc, or an internal failure (a failure that is
// not a lack of memory).
enum class AllocationFailure { BadAlloc, Internal };

// Makes the next allocation on the calling thread fail.
void fail_next_allocation(AllocationFailure failure = AllocationFailure::BadAlloc);

// Makes allocation k (counting from 0) of those that threads other than the calling one make
// from now on fail with std::bad_alloc; stop_failing_allocations() ends it.
void fail_allocation_elsewhere(std::size_t k);
// Ends any failure armed and returns how many allocations other threads made since
// fail_allocation_elsewhere.
std::size_t stop_failing_allocations();

}  // namespace kvd::test_support
