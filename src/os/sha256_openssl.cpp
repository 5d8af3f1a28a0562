// SHA-256 through OpenSSL's SHA-256 functions.
//
// Not EVP: libcrypto is linked statically, and EVP would pull in OpenSSL's whole provider
// machinery for this one digest. The SHA-256 functions run the same optimised code; the 1.1.1
// API level keeps them undeprecated.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include <new>

#include "os/sha256.hpp"

namespace service::os {

namespace {

SHA256_CTX* context(std::array<unsigned char, 128>& storage) {
    static_assert(sizeof(SHA256_CTX) <= 128 && alignof(SHA256_CTX) <= 16);
    return std::launder(reinterpret_cast<SHA256_CTX*>(storage.data()));
}

}  // namespace

bool Sha256::begin() {
    return SHA256_Init(new (context_.data()) SHA256_CTX) == 1;
}

bool Sha256::update(const unsigned char* data, std::size_t size) {
    return SHA256_Update(context(context_), data, size) == 1;
}

bool Sha256::finish(Digest& digest) {
    static_assert(SHA256_DIGEST_LENGTH == kDigestSize);
    return SHA256_Final(digest.data(), context(context_)) == 1;
}

}  // namespace service::os
