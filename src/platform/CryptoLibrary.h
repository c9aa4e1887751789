#pragma once

#include <openssl/evp.h>
#include <QString>

// OpenSSL's SHA-256, from libcrypto opened on first use (CryptoLibrary.cpp), not at the start of
// every process: a scan that compares bytes never makes a digest, and loading the library costs
// each start a few milliseconds. The routines keep names of their own, so that no other user of
// libcrypto in the process (the network's TLS) can reach them in its place.
struct TCryptoLibrary
{
    EVP_MD_CTX* (*ctxNew)() = nullptr;
    void (*ctxFree)(EVP_MD_CTX* ctx) = nullptr;
    int (*ctxCopy)(EVP_MD_CTX* out, const EVP_MD_CTX* in) = nullptr;
    int (*digestInit)(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine) = nullptr;
    int (*digestUpdate)(EVP_MD_CTX* ctx, const void* data, size_t count) = nullptr;
    int (*digestFinal)(EVP_MD_CTX* ctx, unsigned char* digest, unsigned int* size) = nullptr;
    // Looked up once: EVP_sha256() makes every digest look it up again under a process-wide lock,
    // which costs more than the digest of a small file.
    const EVP_MD* sha256 = nullptr;
};

// The library's routines; nullptr when it cannot be opened. The first call opens it.
const TCryptoLibrary* CryptoLibrary();
// Why it could not be opened (the loader's words); empty when it was.
QString CryptoLibraryError();

namespace kvn::platform {
// Opens the library soname and looks its routines up: what CryptoLibrary() does once with the
// system's libcrypto. False, with error set, when the library or one of the routines is missing.
bool openCryptoLibrary(const char* soname, TCryptoLibrary& calls, QString& error);
} // namespace kvn::platform
