/*
 * Wraps OpenSSL's EVP digest calls as an MD5 that goes from ready to finished once; a failed
 * set-up makes add and finish refuse.
 */
#include "Md5.h"

#include <openssl/evp.h>

namespace halvex::platform {

struct Md5::Context {
    EVP_MD_CTX* digest = nullptr;
    bool ready = false;
    bool finished = false;
    ~Context() { EVP_MD_CTX_free(digest); }
};

Md5::Md5() : m_context(std::make_unique<Context>()) {
    m_context->digest = EVP_MD_CTX_new();
    m_context->ready = m_context->digest != nullptr && EVP_DigestInit_ex(m_context->digest, EVP_md5(), nullptr) == 1;
}

Md5::~Md5() = default;

bool Md5::isReady() const noexcept { return m_context->ready; }

bool Md5::add(std::span<const std::uint8_t> data) {
    if (!m_context->ready || m_context->finished) return false;
    // An empty span succeeds without reaching OpenSSL, so its data pointer may be null.
    return data.empty() || EVP_DigestUpdate(m_context->digest, data.data(), data.size()) == 1;
}

std::optional<Md5::Digest> Md5::finish() {
    if (!m_context->ready || m_context->finished) return std::nullopt;
    // Set before the final call, so a failed finish ends the object too.
    m_context->finished = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->digest, digest.data(), &length) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace halvex::platform
