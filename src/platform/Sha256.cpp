#include "platform/Sha256.h"

namespace kvn::platform {

void Sha256ContextFree::operator()(EVP_MD_CTX* ctx) const
{
    // A calculation exists only once the library is open.
    if (ctx)
        CryptoLibrary()->ctxFree(ctx);
}

Sha256Context newSha256()
{
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (!crypto)
        return nullptr;
    Sha256Context ctx(crypto->ctxNew());
    if (ctx && crypto->digestInit(ctx.get(), crypto->sha256, nullptr) != 1)
        ctx.reset();
    return ctx;
}

Sha256Context copySha256(const EVP_MD_CTX* from)
{
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (!crypto || !from)
        return nullptr;
    Sha256Context ctx(crypto->ctxNew());
    if (ctx && crypto->ctxCopy(ctx.get(), from) != 1)
        ctx.reset();
    return ctx;
}

bool updateSha256(EVP_MD_CTX* ctx, const void* data, size_t length)
{
    return CryptoLibrary()->digestUpdate(ctx, data, length) == 1;
}

bool finishSha256(EVP_MD_CTX* ctx, unsigned char* out)
{
    unsigned length = 0;
    return ctx && CryptoLibrary()->digestFinal(ctx, out, &length) == 1 && length == unsigned(kSha256Bytes);
}

Sha256::Sha256() : m_ctx(newSha256())
{
    if (!m_ctx)
        m_qt.emplace(QCryptographicHash::Sha256);
}

void Sha256::add(QByteArrayView bytes)
{
    if (m_qt)
        m_qt->addData(bytes);
    else if (m_ctx && !updateSha256(m_ctx.get(), bytes.data(), size_t(bytes.size())))
        m_ctx.reset(); // bytes missed: the calculation gives no digest
}

QByteArray Sha256::result()
{
    if (m_qt)
        return m_qt->result();
    if (!m_ctx)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    if (!finishSha256(m_ctx.get(), out))
        return {};
    return QByteArray(reinterpret_cast<const char*>(out), kSha256Bytes);
}

QByteArray Sha256::of(QByteArrayView bytes)
{
    Sha256 hash;
    hash.add(bytes);
    return hash.result();
}

} // namespace kvn::platform
