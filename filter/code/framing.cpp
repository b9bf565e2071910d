// The gzip header and trailer.
#include "code/framing.h"

#include <zlib.h>

#include <cstring>

uint32_t FramingPrefixSize(CodingFraming framing) {
    return framing == FRAMING_GZIP ? GZIP_HEADER_SIZE : 0;
}

uint32_t FramingSuffixSize(CodingFraming framing) {
    return framing == FRAMING_GZIP ? GZIP_TRAILER_SIZE : 0;
}

void PutFramingPrefix(CodingFraming framing, uint8_t* at) {
    if (framing == FRAMING_GZIP) std::memcpy(at, GZIP_HEADER, GZIP_HEADER_SIZE);
}

uint32_t FramingCheck(CodingFraming framing, uint32_t crc, const uint8_t* data, uint32_t length) {
    // An empty block must not reach crc32: given a null pointer, zlib returns its initial value 0,
    // and the check so far would be lost.
    if (framing != FRAMING_GZIP || length == 0) return crc;
    // Chained calls give the CRC of the blocks joined together, provided the first crc passed in
    // is 0.
    return static_cast<uint32_t>(crc32(crc, data, length));
}

void PutFramingSuffix(CodingFraming framing, uint8_t* at, uint32_t crc, uint32_t inputSize) {
    if (framing != FRAMING_GZIP) return;
    // RFC 1952, section 2.3.1: CRC32, then ISIZE (the input size modulo 2^32).
    for (int i = 0; i < 4; i++) {
        // Shifting stores the low byte first whatever the processor's byte order: crc 0x12345678
        // becomes 78 56 34 12.
        at[i] = static_cast<uint8_t>(crc >> (8 * i));
        at[4 + i] = static_cast<uint8_t>(inputSize >> (8 * i));
    }
}
