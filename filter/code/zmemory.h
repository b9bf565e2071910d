// Deflate stream memory kept for the next response.
//
// A deflate stream needs about 260 KB of state (window, hash chains, pending
// buffer). Allocating it fresh per response makes the C library hand it back
// to the kernel and fault it in again for the next one, which costs far more
// than compressing a small page. These hooks give zlib its memory from an
// arena: a block that the zlib engine (code/zlibcodec.cpp) takes from the kept
// pool (code/keptpool.h) when a stream starts and gives back when it is freed
// (a Streamed response may begin on one host thread and end on another; the
// arena travels with the stream). What zlib computes is unchanged: the client
// receives the same bytes.
#pragma once

#include <zlib.h>

#include <cstdint>

// Points the stream's zalloc, zfree and opaque at an arena sized for a
// stream of these parameters; call before deflateInit2. Returns 1, or 0 when
// no memory is left (the stream is then left with zlib's own allocator).
int ZMemoryAttach(z_stream* stream, int windowBits, int memLevel);

// After deflateEnd (or a deflateInit2 that failed): takes the arena off the
// stream and keeps it in the pool for the next stream,
// grown to what this stream asked for. Does nothing for a stream that has no
// arena. Returns 1.
int ZMemoryDetach(z_stream* stream);

// Process-wide counts, for diagnostics and tests.
struct ZMemoryStats {
    int64_t arenasLive;      // arenas held by streams or the pool now
    int64_t arenasCreated;   // arenas made since start
    int64_t arenaGrowths;    // times an arena's block was replaced by a larger one
    int64_t overflowBlocks;  // zlib requests that did not fit and went to the heap
};
void ZMemoryGetStats(ZMemoryStats* stats);
