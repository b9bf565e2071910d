// The fingerprint of a body: SHA-256, collision-resistant, so that two bodies with one digest are
// taken to be the same bytes even when an attacker chooses them. The response cache keys coded
// bodies by it.
#pragma once

#include <cstdint>

constexpr int BODY_DIGEST_SIZE = 32;

struct BodyDigest {
    uint8_t bytes[BODY_DIGEST_SIZE];
};

// The digest of length bytes at data (data may be null when length is 0). Returns 0 only when the
// hashing library fails (no memory); *digest is then all zero and must not be used.
int DigestBody(const uint8_t* data, uint32_t length, BodyDigest* digest);
