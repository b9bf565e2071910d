/*
 * Hashes a body with a single OpenSSL call and clears the digest if that call fails.
 */
#include "cache/bodydigest.h"

#include <openssl/evp.h>

#include <cstring>

#include "basalt.h"

int DigestBody(const uint8_t* data, uint32_t length, BodyDigest* digest) {
    BASALT_CHECK(digest);
    if (length > 0) BASALT_CHECK(data);
    unsigned int size = 0;
    // Gives the hash a valid address for an empty body; with length 0 it is not read.
    static const uint8_t kNothing = 0;
    if (EVP_Digest(length > 0 ? data : &kNothing, length, digest->bytes, &size, EVP_sha256(),
                   nullptr) != 1 ||
        size != BODY_DIGEST_SIZE) {
        std::memset(digest->bytes, 0, sizeof(digest->bytes));
        return 0;
    }
    return 1;
}
