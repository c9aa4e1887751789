// libcrypto is opened on first use; what the loader does with a library that is missing, one that
// lacks the routines, and the real one.
#include "platform/CryptoLibrary.h"

#include <gtest/gtest.h>
#include <QByteArray>

namespace {

// errorNames is read only when opens is false, so the row that opens leaves it empty.
struct TCryptoOpenCase
{
    const char* name;
    const char* soname;
    bool opens;
    const char* errorNames; // a text the error holds when the library does not open
};

class CryptoLibraryOpen : public ::testing::TestWithParam<TCryptoOpenCase>
{
};

TEST_P(CryptoLibraryOpen, opensOnlyALibraryWithEveryRoutine)
{
    const TCryptoOpenCase& c = GetParam();
    TCryptoLibrary calls;
    QString error;
    ASSERT_EQ(kvn::platform::openCryptoLibrary(c.soname, calls, error), c.opens) << qPrintable(error);
    if (!c.opens) {
        // The failing rows stop at different points: the missing library is named by its soname,
        // while libz.so.1 exists and is refused for a routine it lacks.
        EXPECT_TRUE(error.contains(QLatin1String(c.errorNames))) << qPrintable(error);
        EXPECT_EQ(calls.ctxNew, nullptr) << "a library that failed leaves no routine half set";
        EXPECT_EQ(calls.sha256, nullptr);
        return;
    }
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
    // The routines found make the digest of "abc".
    EVP_MD_CTX* ctx = calls.ctxNew();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(calls.digestInit(ctx, calls.sha256, nullptr), 1);
    ASSERT_EQ(calls.digestUpdate(ctx, "abc", 3), 1);
    // Copied after "abc" went in and before digestFinal, because a finished context takes no more
    // data. The copy can then go on to "abcd" while ctx ends at "abc".
    EVP_MD_CTX* copy = calls.ctxNew();
    ASSERT_EQ(calls.ctxCopy(copy, ctx), 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    ASSERT_EQ(calls.digestFinal(ctx, digest, &length), 1);
    // digestFinal sets length to the bytes written, 32 for SHA-256; the buffer has room for
    // EVP_MAX_MD_SIZE, and what lies past length is not part of the digest.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The copy goes on from where the calculation stood.
    ASSERT_EQ(calls.digestUpdate(copy, "d", 1), 1);
    ASSERT_EQ(calls.digestFinal(copy, digest, &length), 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex(),
              "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");
    calls.ctxFree(ctx);
    calls.ctxFree(copy);
}

INSTANTIATE_TEST_SUITE_P(Libraries, CryptoLibraryOpen,
                         ::testing::Values(TCryptoOpenCase{"missing", "libkorvane-no-such-crypto.so.3", false,
                                                           "libkorvane-no-such-crypto.so.3"},
                                           TCryptoOpenCase{"withoutTheRoutines", "libz.so.1", false,
                                                           "no routine EVP_MD_CTX_new"},
                                           TCryptoOpenCase{"system", "libcrypto.so.3", true, ""}),
                         [](const ::testing::TestParamInfo<TCryptoOpenCase>& info) {
                             // This becomes part of the test's name, where Google Test accepts
                             // only letters, digits and underscores, and it must differ for each
                             // row.
                             return std::string(info.param.name);
                         });

TEST(CryptoLibrary, theSystemsLibraryIsOpenedOnce)
{
    // Equal pointers show that both calls hand out one table, and the error text must still be
    // empty after the second call.
    const TCryptoLibrary* first = CryptoLibrary();
    ASSERT_NE(first, nullptr) << qPrintable(CryptoLibraryError());
    EXPECT_EQ(CryptoLibrary(), first);
    EXPECT_TRUE(CryptoLibraryError().isEmpty());
}

} // namespace
