#pragma once
// The allocator keeps what the program frees for its next allocations, and
// gives back to the system only the free memory at the very end of its heap.
// After a page is let go or a large hand-over is freed, that is tens of
// megabytes held by a program that may now wait hidden for hours.
namespace qs::fw {

// Hands every whole free page of the heap back to the system. Costs a walk
// of the heap: for the moments after a large free, never a hot path. Does
// nothing where the allocator offers no such call.
void give_freed_memory_back();

}  // namespace qs::fw
