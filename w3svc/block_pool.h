// Memory blocks for the filters' AllocMem, kept per thread between requests. A request's blocks
// are released when it ends; the thread's next requests take them again instead of fresh pages
// (a page fault per page, and a zeroing per block, for every response). Per thread rather than
// per connection: a thread runs one request at a time, so what it keeps is about one request's
// worth, however many connections stay open on it.
//
// Only the thread that took a block gives it back (a connection stays on its thread).
#pragma once

#include <cstddef>

namespace w3svc {

struct PooledBlock {
    void* data = nullptr;
    size_t size = 0;  // what was allocated (at least what was asked for)
};

// A block of at least `size` bytes (not zeroed); data is null when memory is short.
PooledBlock TakeBlock(size_t size);

// Returns a block from TakeBlock: kept for the thread's next requests up to a small total
// (blocks of 64 bytes to 256 KB, 2 MB in all), freed otherwise.
void GiveBackBlock(PooledBlock block);

}  // namespace w3svc
