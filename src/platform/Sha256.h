#pragma once

#include "platform/CryptoLibrary.h"

#include <memory>
#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

namespace kvn::platform {

// A SHA-256 digest is this many bytes.
constexpr int kSha256Bytes = 32;

struct Sha256ContextFree
{
    void operator()(EVP_MD_CTX* ctx) const;
};
// A running SHA-256 in libcrypto (CryptoLibrary), freed with its owner.
using Sha256Context = std::unique_ptr<EVP_MD_CTX, Sha256ContextFree>;

// A new calculation; none when the library cannot be opened or fails.
Sha256Context newSha256();
// A copy of a running calculation, to go on from where it stands; none when the library fails.
Sha256Context copySha256(const EVP_MD_CTX* from);
// Adds bytes to a running calculation; false when the library fails.
bool updateSha256(EVP_MD_CTX* ctx, const void* data, size_t length);
// Ends a running calculation: its kSha256Bytes into out (EVP_MAX_MD_SIZE bytes); false when there is
// no calculation or the library fails.
bool finishSha256(EVP_MD_CTX* ctx, unsigned char* out);

// SHA-256 for digests that must be made even where libcrypto cannot be opened: through libcrypto
// where it can (several times faster than Qt's own), else through Qt's; the same digest either way.
class Sha256
{
public:
    Sha256();
    void add(QByteArrayView bytes);
    // The kSha256Bytes of the digest; empty when libcrypto failed halfway (also while adding).
    QByteArray result();

    static QByteArray of(QByteArrayView bytes);

private:
    Sha256Context m_ctx;
    std::optional<QCryptographicHash> m_qt; // only where libcrypto could not start the calculation
};

} // namespace kvn::platform
