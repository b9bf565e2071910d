// maintain's memory tracking: every block handed out is zeroed, carries
// guard bytes before and after the caller's data and stays in a list until
// it is freed, so that the end of the program can name every block that was
// never given back.
#pragma once

#include <cstddef>

namespace mh {

// Starts tracking with an empty list (blocks still listed are forgotten).
void MemInit();
// A zeroed block of size bytes (at least 1), remembered with the caller's
// file and line; NULL when size is 0 or the heap is exhausted.
void* MemAlloc(size_t size, const char* file, unsigned line);
// Frees the block at *address and clears the pointer. A block whose guard
// bytes were overwritten is reported in the "Debug" box. 0 for a missing or
// unknown pointer.
int MemFree(void** address, const char* file, unsigned line);
// Number of blocks handed out and not yet freed.
int MemLiveBlocks();
// Reports every block still listed in the "Debug" box with the file and line
// that allocated it, frees it, and returns how many there were.
int MemReport();

}  // namespace mh

#define MH_ALLOC(size) ::mh::MemAlloc((size), __FILE__, __LINE__)
#define MH_FREE(pointer) ::mh::MemFree(reinterpret_cast<void**>(&(pointer)), __FILE__, __LINE__)
