/*
 * Keeps one OpenSSL digest context per object, set to SHA-256 at construction; add() may be called
 * any number of times before hexResult() finalises the context.
 */
#include "identity/sha256.h"

#include <openssl/evp.h>

struct Sha256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes) {
    EVP_DigestUpdate(m_context->md, bytes.data(), std::size_t(bytes.size()));
}

QByteArray Sha256::hexResult() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, digest, &length);
    // The length is the digest size that finalising reported, 32 bytes for SHA-256.
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}
