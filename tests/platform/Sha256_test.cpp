// The SHA-256 the mbox journal writes into its records and the scan compares files by: the
// published test vectors, whole and fed in uneven pieces, and a calculation copied halfway.
#include "platform/Sha256.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <string>

namespace {

struct TSha256Vector
{
    const char* name;
    QByteArray input;
    const char* digest; // hexadecimal
};

// The copy test below takes "abc" and "twoBlocks" by index 1 and 2, so the order matters. The
// latter has 56 bytes, which leaves no room in one 64-byte block for the padding and the length.
const TSha256Vector kSha256Vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"twoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"millionA", QByteArray(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, publishedVectorsWholeAndInPieces)
{
    ASSERT_NE(CryptoLibrary(), nullptr) << qPrintable(CryptoLibraryError());
    for (const TSha256Vector& v : kSha256Vectors) {
        SCOPED_TRACE(v.name);
        const QByteArray whole = kvn::platform::Sha256::of(v.input);
        EXPECT_EQ(whole.size(), kvn::platform::kSha256Bytes) << "the raw bytes, not their text";
        EXPECT_EQ(whole.toHex().toStdString(), v.digest);
        // Pieces that cross the 64-byte blocks of the calculation anywhere.
        kvn::platform::Sha256 pieces;
        // The steps run 1, 4, 13, 40, 121 and so on, staying between 1 and 1000. The fifth piece
        // starts at byte 58 and crosses the block ends at 64 and 128. mid() shortens the last
        // piece; empty input adds none.
        for (qsizetype at = 0, step = 1; at < v.input.size(); at += step, step = step * 3 % 1000 + 1)
            pieces.add(v.input.mid(at, step));
        EXPECT_EQ(pieces.result().toHex().toStdString(), v.digest);
    }
}

TEST(Sha256, aCopiedCalculationGoesOnFromWhereItStood)
{
    kvn::platform::Sha256Context ctx = kvn::platform::newSha256();
    ASSERT_TRUE(ctx) << qPrintable(CryptoLibraryError());
    ASSERT_TRUE(kvn::platform::updateSha256(ctx.get(), "ab", 2));
    // Both go on from "ab": the original becomes "abc", the copy the 56-byte text (2 + 54). Shared
    // state would spoil at least one digest.
    kvn::platform::Sha256Context copy = kvn::platform::copySha256(ctx.get());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(kvn::platform::updateSha256(ctx.get(), "c", 1));
    ASSERT_TRUE(kvn::platform::updateSha256(copy.get(),
                                            "cdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 54));
    // Finishing ends a calculation, so each context is passed here once. A failure gives a text
    // that no digest can equal.
    const auto hexOf = [](EVP_MD_CTX* running) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        if (!kvn::platform::finishSha256(running, digest))
            return std::string("<failed>");
        return QByteArray(reinterpret_cast<const char*>(digest), kvn::platform::kSha256Bytes)
            .toHex()
            .toStdString();
    };
    EXPECT_EQ(hexOf(ctx.get()), kSha256Vectors[1].digest);
    EXPECT_EQ(hexOf(copy.get()), kSha256Vectors[2].digest);
    EXPECT_EQ(hexOf(nullptr), "<failed>") << "no calculation, no digest";
    EXPECT_FALSE(kvn::platform::copySha256(nullptr));
}

} // namespace
