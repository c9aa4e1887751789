/*
 * Checks the SHA-256 records kept for files, first in memory and then against files on disk. A
 * TKvnHash holds a short and a full digest, filled by one standalone Calc, by BeginCalc, Calc and
 * EndCalc in that order, or from its "{short:..}{full:..}" text. KvnFileDigest fills the same
 * record from a file: the short digest covers the first TKvnHash::kShortBlock bytes, the full one
 * the whole content. The disk tests write repeatable pseudo-random files and compare with a digest
 * taken over the same bytes in memory, and at the block boundary with the system's sha256sum.
 * Failed or cancelled reads must leave a digest missing, and missing digests must not count as
 * equal.
 */
#include "engine/scan/kvnHash.h"
#include "platform/PosixFs.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

namespace {

using T = TKvnHash::TType;

// Expected values from sha256sum.
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Digest of 1 << 20 = 1048576 zero bytes, so it belongs to the third vector and changes with that
// length.
constexpr const char* kMiBZeros = "30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58";

struct Vector
{
    const char* name;
    QByteArray data;
    const char* expected;
};

std::vector<Vector> vectors()
{
    return {{"empty", QByteArray(), kEmpty},
            {"abc", QByteArray("abc"), kAbc},
            {"oneMiBOfZeros", QByteArray(1 << 20, '\0'), kMiBZeros}};
}

TEST(KvnHashDigest, calcWithoutRunningCalculationStoresOneDigestForBothKinds)
{
    for (const Vector& v : vectors()) {
        TKvnHash h;
        // With no BeginCalc before it, this one call is a whole calculation, so its result goes to
        // both kinds at once.
        h.Calc(v.data.constData(), v.data.size());
        EXPECT_EQ(h.GetString(T::Short), QLatin1String(v.expected)) << v.name;
        EXPECT_EQ(h.GetString(T::Full), QLatin1String(v.expected)) << v.name;
        EXPECT_TRUE(h.SharesOneDigest()) << v.name;
        // IsEmpty() without a kind is true as soon as one kind is missing, so false here means
        // that both are present.
        EXPECT_FALSE(h.IsEmpty()) << v.name;
    }
}

TEST(KvnHashDigest, runningCalculationFedInPiecesGivesSameDigest)
{
    for (const Vector& v : vectors()) {
        TKvnHash h;
        h.BeginCalc(T::Full);
        // Uneven pieces, a zero-length and a negative one among them: those feed nothing.
        qsizetype pos = 0;
        h.Calc(v.data.constData(), 0);
        h.Calc(v.data.constData(), -5);
        // The steps run 1, 4, 13, 40 and so on, and qMin cuts the last one to what is left. "abc"
        // goes in as 1 and 2 bytes; the MiB takes 13 pieces, the last of 650002 bytes. For the
        // empty vector the loop does not run, and EndCalc must still give the digest of no bytes.
        for (qsizetype step = 1; pos < v.data.size(); step = step * 3 + 1) {
            const qsizetype len = qMin(step, v.data.size() - pos);
            h.Calc(v.data.constData() + pos, len);
            pos += len;
        }
        EXPECT_TRUE(h.IsEmpty(T::Full)) << "a calculation in progress is no digest: " << v.name;
        h.EndCalc(T::Full);
        EXPECT_EQ(h.GetString(T::Full), QLatin1String(v.expected)) << v.name;
        // The calculation was begun and ended for the full kind, so the short one must not be
        // filled along with it.
        EXPECT_TRUE(h.IsEmpty(T::Short)) << v.name;
    }
}

TEST(KvnHashDigest, textCalcUsesUtf8Bytes)
{
    TKvnHash h;
    h.Calc(QStringLiteral("abc"));
    EXPECT_EQ(h.AsString(), QLatin1String(kAbc));

    // These seven characters make 11 bytes in UTF-8: two each for the u umlaut and the sharp s,
    // three for the euro sign. Plain ASCII like "abc" has the same bytes in both encodings and
    // could not tell them apart.
    const QString text = QStringLiteral("Gr\u00FC\u00DFe \u20AC");
    const QByteArray utf8 = text.toUtf8();
    TKvnHash u;
    u.Calc(text);
    EXPECT_EQ(u.AsString(), KvnSha256Hex(utf8.constData(), utf8.size()));
    EXPECT_NE(u.AsString(), KvnSha256Hex(text.toLatin1().constData(), text.toLatin1().size()));
}

TEST(KvnHashCalcProtocol, endCalcStoresForCalculationKindsPlusGivenKind)
{
    TKvnHash h;
    h.BeginCalc(T::Short);
    h.Calc("abc", 3);
    // The kind given to EndCalc is added to the one BeginCalc named, so a single pass over the
    // bytes fills both kinds with one shared digest.
    h.EndCalc(T::Full);
    EXPECT_EQ(h.GetString(T::Short), QLatin1String(kAbc));
    EXPECT_TRUE(h.SharesOneDigest());

    TKvnHash s;
    s.BeginCalc(T::Short);
    s.Calc("abc", 3);
    // Naming the same kind again adds nothing, so the full digest stays missing.
    s.EndCalc(T::Short);
    EXPECT_EQ(s.GetString(T::Short), QLatin1String(kAbc));
    EXPECT_TRUE(s.IsEmpty(T::Full));
    EXPECT_TRUE(s.IsEmpty()) << "only one kind present";
    // AsString needs no kind: with just the short digest present it returns that one.
    EXPECT_EQ(s.AsString(), QLatin1String(kAbc));
}

TEST(KvnHashCalcProtocol, endCalcWithoutBeginDoesNothingAndBeginDropsRunningCalc)
{
    TKvnHash h;
    // Nothing is running, so there is no state to store; the digest of zero bytes must not appear
    // here.
    h.EndCalc(T::Full);
    EXPECT_TRUE(h.IsEmpty(T::Full));

    h.BeginCalc(T::Short);
    h.Calc("xyz", 3);
    // Were the first bytes kept, the result would be the digest of "xyzabc".
    h.BeginCalc(T::Short); // the bytes fed so far are dropped
    h.Calc("abc", 3);
    h.EndCalc(T::Short);
    EXPECT_EQ(h.GetString(T::Short), QLatin1String(kAbc));

    // After EndCalc a Calc is a standalone digest again.
    h.Calc("", 0);
    EXPECT_EQ(h.GetString(T::Short), QLatin1String(kEmpty));
    EXPECT_EQ(h.GetString(T::Full), QLatin1String(kEmpty));
}

TEST(KvnHashCalcProtocol, copiesShareDigestsAndLaterStoresDoNotLeak)
{
    TKvnHash a;
    a.Calc("abc", 3);
    const TKvnHash copy = a;
    // Recalculating the source must give it a digest of its own; writing into data still shared
    // with the copy would change the copy too.
    a.Calc("", 0);
    EXPECT_EQ(copy.AsString(), QLatin1String(kAbc));
    EXPECT_EQ(a.AsString(), QLatin1String(kEmpty));

    // The same for texts of other forms and for a calculation begun on a copy.
    TKvnHash text = TKvnHash::FromString(QStringLiteral("{short:one}{full:two}"));
    const TKvnHash textCopy = text;
    text.Assign({T::Full}, QStringLiteral("three"));
    // The calculation starts on an object whose copy is still alive, so the copy is checked twice:
    // while the bytes are being fed and after the result is stored.
    text.BeginCalc(T::Short);
    text.Calc("abc", 3);
    EXPECT_EQ(textCopy.ToString(), QStringLiteral("{short:one}{full:two}"));
    text.EndCalc(T::Short);
    EXPECT_EQ(textCopy.ToString(), QStringLiteral("{short:one}{full:two}"));
    // Only the short text is replaced by the calculation; "three", assigned before BeginCalc, has
    // to survive it.
    EXPECT_EQ(text.ToString(), QStringLiteral("{short:%1}{full:three}").arg(QLatin1String(kAbc)));
}

// One text and the record it must parse into. Each braced piece is split at its first colon into
// kind and digest, so "{full:a:b}" gives the full digest "a:b". A piece whose name is absent or
// not recognised counts as short, and an empty digest leaves its kind missing.
struct TextCase
{
    const char* name;
    const char* text;
    const char* shortDigest; // nullptr: kind empty
    const char* fullDigest;
    // True when both kinds hold the same digest, which also has to hold when the text spelled it
    // out twice.
    bool shared;
    const char* written; // ToString of the parsed record
};

class KvnHashTextForm : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(KvnHashTextForm, parsesAndWritesBack)
{
    const TextCase& c = GetParam();
    // The table holds UTF-8 bytes. In the surrogate case four of them become two UTF-16 units,
    // which with the 62 hex digits before them make 64, the length of a real digest.
    const TKvnHash h = TKvnHash::FromString(QString::fromUtf8(c.text));
    // A null digest in the table means the kind must be missing; otherwise the text must come back
    // exactly, letter case included.
    auto expectKind = [&](T kind, const char* digest) {
        if (digest) {
            EXPECT_FALSE(h.IsEmpty(kind));
            EXPECT_EQ(h.GetString(kind), QString::fromUtf8(digest));
        } else {
            EXPECT_TRUE(h.IsEmpty(kind));
        }
    };
    expectKind(T::Short, c.shortDigest);
    expectKind(T::Full, c.fullDigest);
    EXPECT_EQ(h.SharesOneDigest(), c.shared);
    EXPECT_EQ(h.ToString(), QString::fromUtf8(c.written));
    // Writing may normalise the input once but not again: "{middle:ab}" is written as
    // "{short:ab}{full:}", and parsing that must write the same text.
    EXPECT_EQ(TKvnHash::FromString(h.ToString()).ToString(), h.ToString()) << "written form is stable";
}

// GoogleTest builds test names from the name field through the lambda at the end, such as
// Table/KvnHashTextForm.parsesAndWritesBack/fullOnly. The names must therefore be unique and hold
// nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, KvnHashTextForm,
    ::testing::Values(
        TextCase{"emptyRecord", "{short:}{full:}", nullptr, nullptr, false, "{short:}{full:}"},
        TextCase{"emptyText", "", nullptr, nullptr, false, "{short:}{full:}"},
        TextCase{"onlyBraces", "{}{}}{", nullptr, nullptr, false, "{short:}{full:}"},
        TextCase{"fullOnly", "{full:ab}", nullptr, "ab", false, "{short:}{full:ab}"},
        TextCase{"kindNamesAreCaseSensitive", "{Full:ab}", "ab", nullptr, false, "{short:ab}{full:}"},
        TextCase{"noBracesIsShort", "ab", "ab", nullptr, false, "{short:ab}{full:}"},
        TextCase{"unknownNameIsShort", "{middle:ab}", "ab", nullptr, false, "{short:ab}{full:}"},
        TextCase{"emptyNameIsShort", "{:ab}", "ab", nullptr, false, "{short:ab}{full:}"},
        TextCase{"equalTextsShareOneObject", "{short:cd}{full:cd}", "cd", "cd", true, "{short:cd}{full:cd}"},
        TextCase{"differentTexts", "{short:aa}{full:bb}", "aa", "bb", false, "{short:aa}{full:bb}"},
        TextCase{"shortOnlyWritesEmptyFull", "{short:aa}{full:}", "aa", nullptr, false, "{short:aa}{full:}"},
        TextCase{"digestKeepsLaterColons", "{full:a:b}", nullptr, "a:b", false, "{short:}{full:a:b}"},
        TextCase{"kindNamedTwiceKeepsLast", "{full:aa}{full:bb}", nullptr, "bb", false, "{short:}{full:bb}"},
        // Digits in capitals are kept as written, not as the digest they spell.
        TextCase{"upperCaseDigestKeptAsWritten",
                 "{full:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855}", nullptr,
                 "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", false,
                 "{short:}{full:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855}"},
        TextCase{"digestOneDigitShortKeptAsWritten",
                 "{short:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85}",
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85", nullptr, false,
                 "{short:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85}{full:}"},
        // Texts of the digest's length that are no digest: a letter past f, a pair of surrogates.
        TextCase{"digestLengthWithLetterPastF",
                 "{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g}", nullptr,
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g", false,
                 "{short:}{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g}"},
        TextCase{"digestLengthWithSurrogatePair",
                 "{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8\xF0\x9F\x98\x80}", nullptr,
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8\xF0\x9F\x98\x80", false,
                 "{short:}{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8\xF0\x9F\x98\x80}"},
        TextCase{"digestAndOtherText",
                 "{short:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}{full:x}",
                 kEmpty, "x", false,
                 "{short:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}{full:x}"},
        TextCase{"fullDigestText",
                 "{short:"
                 "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                 "}{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}",
                 kEmpty, kEmpty, true,
                 "{short:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}"
                 "{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KvnHashTextForm, calculatedSmallFileDigestWritesSameTextTwice)
{
    TKvnHash h;
    h.Calc("abc", 3);
    // QString::arg replaces both occurrences of %1, so the expected text carries the same digest
    // under each kind.
    EXPECT_EQ(h.ToString(), QStringLiteral("{short:%1}{full:%1}").arg(QLatin1String(kAbc)));
}

struct CompareCase
{
    const char* name;
    const char* first;
    const char* second;
    // The exact result of Compare for the full kind, first against second: -1, 0 or 1, not just
    // its sign.
    int expected;
};

TEST(KvnHashCompare, ordersByKindWithEmptyLast)
{
    // Only the full kind is compared, so "{short:ab}" counts as empty here and sorts behind a
    // present digest. The first differing position decides: "ab1" comes after "aa9" because b is
    // past a, whatever follows, and a whole digest starting e3b0 comes before the short text
    // "e3b1".
    const CompareCase cases[] = {
        {"bothEmpty", "{full:}", "", 0},
        {"presentBeforeEmpty", "{full:ab}", "{short:ab}", -1},
        {"emptyAfterPresent", "{short:ab}", "{full:ab}", 1},
        {"ignoresLetterCase", "{full:ABC}", "{full:abc}", 0},
        {"digitsBeforeLetters", "{full:9f}", "{full:a0}", -1},
        {"byPosition", "{full:ab1}", "{full:aa9}", 1},
        {"equalText", "{full:0a}", "{full:0A}", 0},
        // Digests the calculation writes, against each other and against texts of other forms.
        {"digestsByFirstDifferentByte",
         "{full:00000000000000000000000000000000000000000000000000000000000000ff}",
         "{full:0000000000000000000000000000000000000000000000000000000000000100}", -1},
        {"digestsByHighDigit",
         "{full:9000000000000000000000000000000000000000000000000000000000000000}",
         "{full:a000000000000000000000000000000000000000000000000000000000000000}", -1},
        {"digestEqualsItsCapitals",
         "{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}",
         "{full:E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855}", 0},
        {"digestAgainstShorterText",
         "{full:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855}", "{full:e3b1}", -1},
    };
    for (const CompareCase& c : cases) {
        const TKvnHash a = TKvnHash::FromString(QLatin1String(c.first));
        const TKvnHash b = TKvnHash::FromString(QLatin1String(c.second));
        EXPECT_EQ(TKvnHash::Compare(a, b, T::Full), c.expected) << c.name;
        // Swapping the sides must flip the result, and a tie must stay a tie, or sorting by
        // Compare would be inconsistent.
        EXPECT_EQ(TKvnHash::Compare(b, a, T::Full), -c.expected) << c.name;
    }
}

TEST(KvnHashCompare, missingDigestsAreNeverEqualAndKnown)
{
    const TKvnHash none;
    const TKvnHash alsoNone = TKvnHash::FromString(QStringLiteral("{short:}{full:}"));
    EXPECT_EQ(TKvnHash::Compare(none, alsoNone, T::Full), 0) << "sort order keeps them together";
    EXPECT_FALSE(TKvnHash::EqualAndKnown(none, alsoNone, T::Full));
    // Even a record compared with itself is not equal while its digest is missing.
    EXPECT_FALSE(TKvnHash::EqualAndKnown(none, none, T::Short));

    TKvnHash a, b;
    a.Calc("abc", 3);
    b.Calc("abc", 3);
    EXPECT_TRUE(TKvnHash::EqualAndKnown(a, b, T::Full));
    EXPECT_FALSE(TKvnHash::EqualAndKnown(a, none, T::Full));
    // A standalone Calc replaces what b held, so both of its kinds now differ from those of a.
    b.Calc("abd", 3);
    EXPECT_FALSE(TKvnHash::EqualAndKnown(a, b, T::Full));
}

// Files on disk.
class KvnFileDigestTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& data)
    {
        return kvntest::WriteFile(dir.filePath(name), data);
    }

    // Makes repeatable pseudo-random bytes with a 32-bit xorshift generator, keeping the low byte
    // of each state. The seed is fixed, so a shorter pattern is the beginning of a longer one and
    // the expected digests can be recomputed from memory.
    static QByteArray pattern(qsizetype size)
    {
        QByteArray data(size, Qt::Uninitialized);
        // The start value must not be zero: shifting and xoring zero gives zero again, and the
        // data would be all zeros.
        quint32 x = 2463534242u;
        for (qsizetype i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            data[i] = char(x);
        }
        return data;
    }

    static QString sha(const QByteArray& data) { return KvnSha256Hex(data.constData(), data.size()); }

    // GoogleTest makes a new fixture object for each test, so every test has its own folder and
    // file names may repeat between tests.
    QTemporaryDir dir;
};

TEST_F(KvnFileDigestTest, shortAndFullDigestsAroundTheBlockSize)
{
    const qsizetype block = TKvnHash::kShortBlock;
    // With the block of 65521 bytes the sizes are 0, 1, 65520, 65521, 65522 and 3145735: nothing,
    // a single byte, both sides of the boundary, and a file far beyond it.
    for (qsizetype size :
         {qsizetype(0), qsizetype(1), block - 1, block, block + 1, qsizetype(3 << 20) + 7}) {
        const QByteArray data = pattern(size);
        const QString path = write(QStringLiteral("f%1").arg(size), data);

        TKvnHash h;
        ASSERT_TRUE(KvnFileDigest::CalcShort(h, path, size).ok()) << size;
        // left() returns the whole array when it is shorter than the block, so one expression
        // serves files on both sides of the boundary.
        EXPECT_EQ(h.GetString(T::Short), sha(data.left(block))) << size;
        // A file of at most one block is read completely for its short digest, which is then the
        // full digest too. One byte more and the full kind has to stay missing until CalcFull.
        const bool fits = size <= block;
        EXPECT_EQ(h.SharesOneDigest(), fits) << size;
        EXPECT_EQ(h.IsEmpty(T::Full), !fits) << size;

        ASSERT_TRUE(KvnFileDigest::CalcFull(h, path, size).ok()) << size;
        EXPECT_EQ(h.GetString(T::Full), sha(data)) << size;
        // Checked again because CalcFull adds to the record that CalcShort filled and must leave
        // the short digest as it was.
        EXPECT_EQ(h.GetString(T::Short), sha(data.left(block))) << size;

        TKvnHash whole;
        // This call takes no recorded size, so it digests whatever the file holds.
        ASSERT_TRUE(KvnFileDigest::CalcWholeFile(whole, path).ok()) << size;
        EXPECT_EQ(whole.AsString(), sha(data)) << size;
    }
}

// The system's own tool as the oracle, so that a fault shared by our digest and our reading of the
// block size cannot hide: the short digest of a file is that of its first block, as
// "head -c 65521 FILE | sha256sum" prints it, and the full one is "sha256sum FILE".
QString shellDigest(const QString& command)
{
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    // A tool that cannot start, takes over ten seconds or exits with an error yields a text that
    // is no digest, so the comparison fails and shows the command.
    if (!sh.waitForFinished(10000) || sh.exitCode() != 0)
        return QStringLiteral("(%1 failed)").arg(command);
    // sha256sum prints 64 hex digits and then the file name, or a dash for piped input; only the
    // digits are wanted.
    return QString::fromLatin1(sh.readAllStandardOutput().left(64));
}

TEST_F(KvnFileDigestTest, digestsAtTheBlockBoundaryMatchSha256sum)
{
    // The shell command below has the number written out, so a change of the constant must stop
    // the test here instead of comparing different blocks.
    ASSERT_EQ(TKvnHash::kShortBlock, 65521);
    for (qsizetype size : {qsizetype(65521), qsizetype(65522)}) {
        const QString path = write(QStringLiteral("boundary%1").arg(size), pattern(size));
        const QString quoted = QLatin1Char('\'') + path + QLatin1Char('\'');
        TKvnHash h;
        ASSERT_TRUE(KvnFileDigest::CalcShort(h, path, size).ok()) << size;
        ASSERT_TRUE(KvnFileDigest::CalcFull(h, path, size).ok()) << size;
        EXPECT_EQ(h.GetString(T::Short),
                  shellDigest(QStringLiteral("head -c 65521 ") + quoted + " | sha256sum"))
            << size;
        EXPECT_EQ(h.GetString(T::Full), shellDigest(QStringLiteral("sha256sum ") + quoted)) << size;
    }
}

// The full digest that goes on from the state after the short block is the digest of the whole
// file, also across the reads of the rest (1 MiB each), and it checks the rest like CalcFull.
TEST_F(KvnFileDigestTest, fullDigestGoingOnFromTheShortBlock)
{
    const qsizetype block = TKvnHash::kShortBlock;
    // Past the short block these sizes leave 1 byte, exactly one more block, exactly 1 MiB, and
    // 3080214 bytes, which take two full reads of 1 MiB and a partial one.
    for (qsizetype size : {block + 1, 2 * block, qsizetype(1 << 20) + block, qsizetype(3 << 20) + 7}) {
        const QByteArray data = pattern(size);
        const QString path = write(QStringLiteral("r%1").arg(size), data);
        TKvnHash h;
        KvnFileDigest::TResumePoint point;
        // Takes the short digest from bytes already in memory and keeps the state behind it in
        // point, so the first block need not be digested again.
        KvnFileDigest::CalcShortFromBlock(h, data.constData(), size, &point);
        ASSERT_TRUE(point.IsValid()) << size;
        EXPECT_EQ(h.GetString(T::Short), sha(data.left(block))) << size;
        EXPECT_TRUE(h.IsEmpty(T::Full)) << size;
        auto file = kvn::fs::FileHandle::openRead(path);
        ASSERT_TRUE(file) << size;
        ASSERT_TRUE(KvnFileDigest::CalcFullFrom(h, point, *file, path, size).ok()) << size;
        EXPECT_EQ(h.GetString(T::Full), sha(data)) << size;
        // The point stays usable: a second file of the same first block goes on from it too.
        const QByteArray other = data.left(block) + pattern(size - block + 3).right(size - block);
        // The new tail is taken three bytes further into the pattern and has the same length, so
        // the size passed below still fits. For block + 1 it is the single last byte of
        // pattern(4).
        const QString otherPath = write(QStringLiteral("o%1").arg(size), other);
        auto otherFile = kvn::fs::FileHandle::openRead(otherPath);
        ASSERT_TRUE(otherFile) << size;
        // A fresh record without a short digest: what CalcFullFrom needs of the first block comes
        // from the point, not from the record.
        TKvnHash h2;
        ASSERT_TRUE(KvnFileDigest::CalcFullFrom(h2, point, *otherFile, otherPath, size).ok()) << size;
        EXPECT_EQ(h2.GetString(T::Full), sha(other)) << size;
    }
}

TEST_F(KvnFileDigestTest, goingOnFromTheShortBlockChecksTheRest)
{
    const qsizetype block = TKvnHash::kShortBlock;
    const QByteArray data = pattern(3 * block);
    struct Case
    {
        const char* name;
        QByteArray onDisk;
        // False passes no point to CalcShortFromBlock, so the one handed on later holds no state.
        bool resumable;
    };
    // The recorded size is 3 * 65521 = 196563 bytes, while the first file has 131042 on disk and
    // the second 196567. The third matches its recorded size, so only the missing state can make
    // it fail.
    const Case cases[] = {
        {"fileShrank", data.left(2 * block), true},
        {"fileGrew", data + "more", true},
        {"noStateToGoOnFrom", data, false},
    };
    for (const Case& c : cases) {
        const QString path = write(QString::fromLatin1(c.name), c.onDisk);
        TKvnHash h;
        KvnFileDigest::TResumePoint point;
        KvnFileDigest::CalcShortFromBlock(h, data.constData(), data.size(), c.resumable ? &point : nullptr);
        auto file = kvn::fs::FileHandle::openRead(path);
        // Opening must succeed, so that the failure expected below comes from CalcFullFrom itself.
        ASSERT_TRUE(file) << c.name;
        const kvn::Status s = KvnFileDigest::CalcFullFrom(h, point, *file, path, data.size());
        EXPECT_FALSE(s.ok()) << c.name;
        EXPECT_TRUE(h.IsEmpty(T::Full)) << c.name;
        // The short digest came from memory and is still valid for those bytes; a failure over the
        // rest must not take it away.
        EXPECT_FALSE(h.IsEmpty(T::Short)) << c.name;
    }
}

TEST_F(KvnFileDigestTest, smallFileIsNotReadAgainForFullDigest)
{
    // Exactly one block, the largest file whose short digest covers all of it.
    const QByteArray data = pattern(TKvnHash::kShortBlock);
    const QString path = write(QStringLiteral("small"), data);
    TKvnHash h;
    ASSERT_TRUE(KvnFileDigest::CalcShort(h, path, data.size()).ok());
    // With the file gone, CalcFull can succeed only by using the digest CalcShort already stored.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(KvnFileDigest::CalcFull(h, path, data.size()).ok());
    EXPECT_EQ(h.GetString(T::Full), sha(data));
}

TEST_F(KvnFileDigestTest, unreadableOrChangedFilesKeepNoDigest)
{
    // More than three blocks long, so its full digest needs bytes that the short one does not
    // cover.
    const QByteArray big = pattern(200000);
    const QString bigPath = write(QStringLiteral("big"), big);
    const QString smallPath = write(QStringLiteral("small"), QByteArray("abc"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));

    struct Case
    {
        const char* name;
        QString path;
        // The size the caller believes the file has. "abc" has 3 bytes on disk, so recorded sizes
        // of 10 and 2 stand for a file that shrank and one that grew.
        qint64 recordedSize;
    };
    const Case cases[] = {
        {"missingFile", dir.filePath(QStringLiteral("nothing")), 10},
        {"folderFailsToRead", dir.filePath(QStringLiteral("folder")), 10},
        {"smallFileShrank", smallPath, 10},
        {"smallFileGrew", smallPath, 2},
        {"bigFileShorterThanRecorded", bigPath, big.size() + 1},
        {"bigFileLongerThanRecorded", bigPath, big.size() - 1},
    };
    for (const Case& c : cases) {
        TKvnHash h;
        const kvn::Status s1 = KvnFileDigest::CalcShort(h, c.path, c.recordedSize);
        // The full digest is tried only after the short one succeeded. Which of the two steps
        // notices the trouble is left open; s2 carries the first failure either way.
        const kvn::Status s2 = s1 ? KvnFileDigest::CalcFull(h, c.path, c.recordedSize) : s1;
        EXPECT_FALSE(s2.ok()) << c.name;
        EXPECT_FALSE(s2.error().message.isEmpty()) << c.name;
        EXPECT_TRUE(h.IsEmpty(T::Full)) << c.name;
        EXPECT_FALSE(TKvnHash::EqualAndKnown(h, TKvnHash(), T::Full)) << c.name;
    }
    // Two different files that both fail to read are not copies of each other.
    TKvnHash a, b;
    EXPECT_FALSE(KvnFileDigest::CalcShort(a, dir.filePath(QStringLiteral("nothing")), 5).ok());
    EXPECT_FALSE(KvnFileDigest::CalcShort(b, dir.filePath(QStringLiteral("folder")), 5).ok());
    // Both digests are missing here, and if that counted as equal, two unreadable files would pass
    // for duplicates.
    EXPECT_FALSE(TKvnHash::EqualAndKnown(a, b, T::Short));
    EXPECT_FALSE(TKvnHash::EqualAndKnown(a, b, T::Full));
    EXPECT_FALSE(KvnFileDigest::CalcWholeFile(b, dir.filePath(QStringLiteral("folder"))).ok());
    EXPECT_TRUE(b.IsEmpty(T::Full));
}

TEST_F(KvnFileDigestTest, cancelledFullDigestStaysMissing)
{
    const QByteArray big = pattern(200000);
    const QString path = write(QStringLiteral("big"), big);
    TKvnHash h;
    ASSERT_TRUE(KvnFileDigest::CalcShort(h, path, big.size()).ok());
    // Set before the call, so the outcome does not depend on timing. The file is longer than one
    // block, so the full digest cannot simply be taken over from the short one.
    std::atomic_bool cancel{true};
    EXPECT_FALSE(KvnFileDigest::CalcFull(h, path, big.size(), &cancel).ok());
    EXPECT_TRUE(h.IsEmpty(T::Full));
    EXPECT_FALSE(h.IsEmpty(T::Short)) << "the short digest already taken stays";
}

} // namespace

// A record holds one copy of a digest both kinds share and a second one only where they differ;
// every change of one kind must leave the other as it was.
TEST(KvnHashBytes, eachKindKeepsItsOwnDigestThroughChanges)
{
    unsigned char one[TKvnHash::kDigestBytes], two[TKvnHash::kDigestBytes];
    // A byte 0x11 is written as the digits "11", so the 32 bytes of a SHA-256 digest read as 64
    // ones in hexOne, and likewise twos for 0x22.
    std::memset(one, 0x11, sizeof one);
    std::memset(two, 0x22, sizeof two);
    const QString hexOne = QString(64, QLatin1Char('1')), hexTwo = QString(64, QLatin1Char('2'));
    TKvnHash h;
    // The steps build on each other and must keep their order. After fullMadeEqual both kinds
    // share the digest of ones; shortChanged then has to separate them again, leaving the ones
    // under full and the twos under short.
    const struct
    {
        const char* step;
        std::function<void()> change;
        // The text expected for each kind after the step; an empty one means the kind is missing.
        QString shortText, fullText;
        bool shared;
    } steps[] = {
        {"fullOnly", [&] { h.AssignDigest({T::Full}, two); }, QString(), hexTwo, false},
        {"shortBeside", [&] { h.AssignDigest({T::Short}, one); }, hexOne, hexTwo, false},
        {"fullMadeEqual", [&] { h.AssignDigest({T::Full}, one); }, hexOne, hexOne, true},
        {"shortChanged", [&] { h.AssignDigest({T::Short}, two); }, hexTwo, hexOne, false},
        {"shortAsText", [&] { h.Assign({T::Short}, QStringLiteral("ab")); }, QStringLiteral("ab"), hexOne,
         false},
        {"bothBytes", [&] { h.AssignDigest({T::Short, T::Full}, two); }, hexTwo, hexTwo, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const TKvnHash before = h;
        s.change();
        EXPECT_EQ(h.GetString(T::Short), s.shortText);
        EXPECT_EQ(h.GetString(T::Full), s.fullText);
        EXPECT_EQ(h.SharesOneDigest(), s.shared);
        // A copy taken before is a record of its own.
        const TKvnHash again = before;
        EXPECT_EQ(again.ToString(), before.ToString());
        // Compared with itself, a record is equal exactly when its full digest is present, which
        // is the case from the first step on.
        EXPECT_EQ(TKvnHash::EqualAndKnown(h, h, T::Full), !s.fullText.isEmpty());
    }
    // A copy in another place in memory must still compare equal by the digests it holds.
    auto onHeap = std::make_unique<TKvnHash>(h);
    EXPECT_TRUE(TKvnHash::EqualAndKnown(*onHeap, h, T::Short));
    EXPECT_TRUE(TKvnHash::EqualAndKnown(*onHeap, h, T::Full));
}
