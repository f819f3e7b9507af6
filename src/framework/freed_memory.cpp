#include "framework/freed_memory.hpp"

// Any C library header says which C library this is.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qs::fw {

void give_freed_memory_back() {
#if defined(__GLIBC__)
  // Zero keeps no spare room at the top: the point is to shrink.
  malloc_trim(0);
#endif
}

}  // namespace qs::fw
