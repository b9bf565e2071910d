// A span of bytes and its room.
#pragma once

#include <cstdint>

// A buffer descriptor. Copying it copies the three values, never the bytes.
struct DataBuffer {
    uint8_t* data;    // the bytes; per-request buffers are AllocMem memory (host-owned)
    uint32_t length;  // bytes in use
    uint32_t size;    // bytes available at data
};
