// The framing a content coding puts around its engine's output. gzip (RFC 1952, section 2.3): a
// fixed 10-byte header (magic 1F 8B, method 8, no flags, no modification time, no extra flags,
// operating system 11), then the deflate data, then the trailer: CRC-32 of the uncoded bytes and
// their length modulo 2^32, both little-endian. deflate: none.
#pragma once

#include <cstdint>

enum CodingFraming {
    FRAMING_NONE,
    FRAMING_GZIP,
};

constexpr uint8_t GZIP_HEADER[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr uint32_t GZIP_HEADER_SIZE = sizeof(GZIP_HEADER);
constexpr uint32_t GZIP_TRAILER_SIZE = 8;

// Bytes the framing puts before and after the coded data.
uint32_t FramingPrefixSize(CodingFraming framing);
uint32_t FramingSuffixSize(CodingFraming framing);
// Writes the prefix at `at` (FramingPrefixSize bytes).
void PutFramingPrefix(CodingFraming framing, uint8_t* at);
// The running check after length more uncoded bytes (crc unchanged without a trailer).
uint32_t FramingCheck(CodingFraming framing, uint32_t crc, const uint8_t* data, uint32_t length);
// Writes the suffix at `at` (FramingSuffixSize bytes) for the check and the uncoded size (modulo
// 2^32).
void PutFramingSuffix(CodingFraming framing, uint8_t* at, uint32_t crc, uint32_t inputSize);
