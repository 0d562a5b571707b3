#pragma once
// Counts heap allocations made through operator new in a test program, so a
// test can assert that a block of code allocates nothing:
//
//   rux::test::AllocationScope scope;
//   process(...);
//   EXPECT_EQ(scope.allocations(), 0u);

#include <cstddef>

namespace rux::test {

// Allocations made so far by the calling thread / by all threads.
size_t threadAllocationCount();
size_t totalAllocationCount();

class AllocationScope {
public:
    AllocationScope() : threadStart_(threadAllocationCount()), totalStart_(totalAllocationCount()) {}
    // Allocations of the calling thread since the scope began.
    size_t allocations() const { return threadAllocationCount() - threadStart_; }
    // Allocations of every thread since the scope began.
    size_t allAllocations() const { return totalAllocationCount() - totalStart_; }

private:
    size_t threadStart_;
    size_t totalStart_;
};

} // namespace rux::test
