// SHA-256 through CommonCrypto, which every macOS has: the service needs no crypto library of its
// own there.
#include <CommonCrypto/CommonDigest.h>

#include "os/sha256.hpp"

namespace service::os {

bool Sha256::begin() {
    return CC_SHA256_Init(new (context_.data()) CC_SHA256_CTX) == 1;
}

bool Sha256::update(const unsigned char* data, std::size_t size) {
    // The length is 32 bits wide here; the digest's reads are a few hundred KiB at most.
    return CC_SHA256_Update(context<CC_SHA256_CTX>(), data, static_cast<CC_LONG>(size)) == 1;
}

bool Sha256::finish(Digest& digest) {
    static_assert(CC_SHA256_DIGEST_LENGTH == kDigestSize);
    return CC_SHA256_Final(digest.data(), context<CC_SHA256_CTX>()) == 1;
}

}  // namespace service::os
