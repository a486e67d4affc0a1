#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 by OpenSSL's libcrypto, which uses the processor's SHA instructions where it has
// them: several times faster than QCryptographicHash's portable code, which matters for the
// files LocalSend hashes whole on both ends.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added, as 64 lower-case hex digits; ends the hash.
    QByteArray hexResult();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
