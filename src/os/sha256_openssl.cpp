// SHA-256 through OpenSSL's SHA-256 functions.
//
// Not EVP: libcrypto is linked statically, and EVP would pull in OpenSSL's whole provider
// machinery for this one digest. The SHA-256 functions run the same optimised code; the 1.1.1
// API level keeps them undeprecated.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include "os/sha256.hpp"

namespace service::os {

bool Sha256::begin() {
    return SHA256_Init(new (context_.data()) SHA256_CTX) == 1;
}

bool Sha256::update(const unsigned char* data, std::size_t size) {
    return SHA256_Update(context<SHA256_CTX>(), data, size) == 1;
}

bool Sha256::finish(Digest& digest) {
    static_assert(SHA256_DIGEST_LENGTH == kDigestSize);
    return SHA256_Final(digest.data(), context<SHA256_CTX>()) == 1;
}

}  // namespace service::os
