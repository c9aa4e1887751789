#include "platform/CryptoLibrary.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <type_traits>

namespace {

// The library of the major version the headers are of, as the linker would have named it.
#define KVN_CRYPTO_TEXT(value) #value
#define KVN_CRYPTO_SONAME(major) "libcrypto.so." KVN_CRYPTO_TEXT(major)

struct TOpened
{
    TCryptoLibrary calls;
    QString error;
    bool ok = false;
};

const TOpened& opened()
{
    static const TOpened library = [] {
        TOpened o;
        o.ok = kvn::platform::openCryptoLibrary(KVN_CRYPTO_SONAME(OPENSSL_SHLIB_VERSION), o.calls, o.error);
        return o;
    }();
    return library;
}

} // namespace

namespace kvn::platform {

bool openCryptoLibrary(const char* soname, TCryptoLibrary& calls, QString& error)
{
    calls = TCryptoLibrary();
    error.clear();
    // Never closed once it serves: digests and their states may live as long as the process.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = QString::fromLocal8Bit(why ? why : soname);
        return false;
    }
    const auto find = [&](auto& routine, const char* name) {
        routine = reinterpret_cast<std::remove_reference_t<decltype(routine)>>(dlsym(handle, name));
        if (!routine && error.isEmpty())
            error = QStringLiteral("%1: no routine %2").arg(QString::fromLocal8Bit(soname), QLatin1String(name));
        return routine != nullptr;
    };
    EVP_MD* (*fetch)(OSSL_LIB_CTX*, const char*, const char*) = nullptr;
    const EVP_MD* (*plainSha256)() = nullptr;
    const bool found = find(calls.ctxNew, "EVP_MD_CTX_new") & find(calls.ctxFree, "EVP_MD_CTX_free") &
                       find(calls.ctxCopy, "EVP_MD_CTX_copy_ex") & find(calls.digestInit, "EVP_DigestInit_ex") &
                       find(calls.digestUpdate, "EVP_DigestUpdate") &
                       find(calls.digestFinal, "EVP_DigestFinal_ex") & find(fetch, "EVP_MD_fetch") &
                       find(plainSha256, "EVP_sha256");
    if (!found) {
        calls = TCryptoLibrary();
        dlclose(handle);
        return false;
    }
    const EVP_MD* fetched = fetch(nullptr, "SHA256", nullptr);
    calls.sha256 = fetched ? fetched : plainSha256();
    if (!calls.sha256) {
        error = QStringLiteral("%1: no SHA-256").arg(QString::fromLocal8Bit(soname));
        calls = TCryptoLibrary();
        dlclose(handle);
        return false;
    }
    return true;
}

} // namespace kvn::platform

const TCryptoLibrary* CryptoLibrary()
{
    const TOpened& o = opened();
    return o.ok ? &o.calls : nullptr;
}

QString CryptoLibraryError()
{
    return opened().error;
}
