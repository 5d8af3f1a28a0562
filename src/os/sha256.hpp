// Incremental SHA-256 from the platform's own crypto library: OpenSSL's libcrypto on Linux
// (sha256_openssl.cpp), CommonCrypto on macOS (sha256_commoncrypto.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <new>

namespace service::os {

class Sha256 {
  public:
    static constexpr std::size_t kDigestSize = 32;
    using Digest = std::array<unsigned char, kDigestSize>;

    // False when the library could not start a digest; nothing else may be called then.
    bool begin();
    bool update(const unsigned char* data, std::size_t size);
    bool finish(Digest& digest);

  private:
    // The library's context, held in place so that a digest allocates nothing.
    template <class Context>
    Context* context() {
        static_assert(sizeof(Context) <= sizeof(context_) && alignof(Context) <= 16);
        return std::launder(reinterpret_cast<Context*>(context_.data()));
    }

    alignas(16) std::array<unsigned char, 128> context_;
};

}  // namespace service::os
