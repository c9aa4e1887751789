/*
 * Computes SHA-256 digests of files, of a leading block ("short") and of the whole content
 * ("full"), and keeps them in compact records that can be compared, copied and written as text.
 * The KvnFileDigest functions read a file and store results through AssignDigest or a BeginCalc,
 * Calc, EndCalc sequence. Digests in standard form are held as raw bytes, and other texts as
 * shared objects in a block that copies share until one changes it. CalcShort can leave a
 * TResumePoint behind, from which CalcFullFrom goes on without hashing the first block again.
 */
#include "engine/scan/kvnHash.h"

#include "engine/scan/kvnBlockPool.h"
#include "platform/CryptoLibrary.h"
#include "platform/PosixFs.h"
#include "platform/Sha256.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <QHash>
#include <QVector>
#include <utility>

namespace {

constexpr const char* kKindNames[2] = {"short", "full"};

// Full digests are read in blocks this large: few system calls, and still small enough to keep
// one buffer per hashing thread.
constexpr qint64 kFullReadBlock = 1 << 20;

// The high half of each byte comes first, so 0xAF gives "af". Compare relies on this: texts then
// order as their bytes do.
QString toHex(const unsigned char* digest, unsigned length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString text(int(length) * 2, Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned i = 0; i < length; ++i) {
        *out++ = QLatin1Char(kDigits[digest[i] >> 4]);
        *out++ = QLatin1Char(kDigits[digest[i] & 0x0F]);
    }
    return text;
}

bool isAsciiAlnum(const QString& s)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
            return false;
    }
    return true;
}

// memcmp and the string comparisons may return any magnitude; this reduces it to -1, 0 or 1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

using kvn::platform::copySha256;
using kvn::platform::finishSha256;
using kvn::platform::newSha256;
using kvn::platform::Sha256Context;
using kvn::platform::updateSha256;
static_assert(TKvnHash::kDigestBytes == kvn::platform::kSha256Bytes);

// The digest text of a running calculation, which it ends; empty when the library fails.
QString finishHex(EVP_MD_CTX* ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    return finishSha256(ctx, digest) ? toHex(digest, unsigned(TKvnHash::kDigestBytes)) : QString();
}

} // namespace

struct TKvnHash::THashClac::State
{
    // Owned, though a plain pointer: whoever drops it must wrap it in a Sha256Context to free it.
    // Null means that no digest can be made.
    EVP_MD_CTX* ctx = nullptr;
    mutable QString result;
    mutable bool finished = false;
};

TKvnHash::THashClac::THashClac(TTypes AType) : FSHA(std::make_unique<State>()), FType(AType)
{
    // Only allocation can fail here; a digest that cannot start stays empty and so never matches.
    FSHA->ctx = newSha256().release();
}

TKvnHash::THashClac::~THashClac()
{
    Sha256Context(FSHA->ctx).reset();
}

// Bytes that come after GetString are ignored, because the digest has already been finished.
void TKvnHash::THashClac::Update(const void* AData, qint64 ALength)
{
    if (ALength <= 0 || FSHA->finished || !FSHA->ctx)
        return;
    // A calculation that missed some bytes has no digest: GetString gives none.
    if (!updateSha256(FSHA->ctx, AData, size_t(ALength)))
        Sha256Context(std::exchange(FSHA->ctx, nullptr)).reset();
}

void TKvnHash::THashClac::Update(const QString& AValue)
{
    const QByteArray bytes = AValue.toUtf8();
    Update(bytes.constData(), bytes.size());
}

// A SHA-256 context can be finished only once, so the first call ends the calculation and keeps
// the text for later calls.
QString TKvnHash::THashClac::GetString() const
{
    if (!FSHA->finished) {
        FSHA->finished = true;
        FSHA->result = finishHex(FSHA->ctx);
    }
    return FSHA->result;
}

// A length of 0 is not an error: the result is the digest of empty input.
QString KvnSha256Hex(const void* AData, qint64 ALength)
{
    TKvnHash::THashClac calc({TKvnHash::TType::Full});
    calc.Update(AData, ALength);
    return calc.GetString();
}

namespace {

TBlockPool& hashPool()
{
    static auto* pool = new TBlockPool(sizeof(TKvnHash)); // never destroyed: records may outlive it
    return *pool;
}

// The bytes of a digest text in the form the calculation writes (64 lower-case hexadecimal
// digits); false for any other text, which is then kept as it stands.
bool parseSha256Hex(const QString& text, unsigned char* out)
{
    if (text.size() != 2 * TKvnHash::kDigestBytes)
        return false;
    const auto nibble = [](char16_t c) {
        return c >= '0' && c <= '9' ? int(c - '0') : (c >= 'a' && c <= 'f' ? int(c - 'a' + 10) : -1);
    };
    for (int i = 0; i < TKvnHash::kDigestBytes; ++i) {
        const int hi = nibble(text[2 * i].unicode());
        const int lo = nibble(text[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            return false;
        // The digits 'a' and 'f' give 10 and 15, and 10 << 4 | 15 is 0xAF, the reverse of toHex.
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

} // namespace

// The FMore block is copied, but its Rare pointer goes on sharing one block with the source until
// OwnRare separates them.
TKvnHash::TKvnHash(const TKvnHash& AOther)
    : FRaw(AOther.FRaw), FMore(AOther.FMore ? std::make_unique<TMore>(*AOther.FMore) : nullptr),
      FRawKinds(AOther.FRawKinds)
{
}

TKvnHash& TKvnHash::operator=(const TKvnHash& AOther)
{
    if (this != &AOther) {
        FRaw = AOther.FRaw;
        FMore = AOther.FMore ? std::make_unique<TMore>(*AOther.FMore) : nullptr;
        FRawKinds = AOther.FRawKinds;
    }
    return *this;
}

TKvnHash::~TKvnHash() = default;

// The pool hands out blocks of exactly this size, so a larger derived type could not be allocated
// here.
void* TKvnHash::operator new(std::size_t ABytes)
{
    Q_ASSERT(ABytes == sizeof(TKvnHash));
    return hashPool().Take();
}

void TKvnHash::operator delete(void* AHash)
{
    hashPool().Give(AHash);
}

TKvnHash::TMore& TKvnHash::More()
{
    if (!FMore)
        FMore = std::make_unique<TMore>();
    return *FMore;
}

TKvnHash::TRare& TKvnHash::OwnRare()
{
    // Copies share the block; the one that changes it takes a copy of its own first.
    std::shared_ptr<TRare>& rare = More().Rare;
    if (!rare)
        rare = std::make_shared<TRare>();
    else if (rare.use_count() > 1)
        rare = std::make_shared<TRare>(*rare);
    return *rare;
}

// Sets which raw digests the record holds; a null pointer means none of that kind. FRaw takes the
// short digest, or the full one when there is no short. Only a full digest that differs from the
// short one needs the extra block, so a small file's two equal digests cost no allocation.
void TKvnHash::SetRaw(const unsigned char* AShort, const unsigned char* AFull)
{
    // Copies first: the digests given may lie in this very record.
    std::array<unsigned char, kDigestBytes> shortDigest{}, fullDigest{};
    if (AShort)
        std::memcpy(shortDigest.data(), AShort, kDigestBytes);
    if (AFull)
        std::memcpy(fullDigest.data(), AFull, kDigestBytes);
    // One bit per kind: short alone gives 1, full alone 2, both 3.
    FRawKinds = quint8((AShort ? 1u : 0u) << int(TType::Short) | (AFull ? 1u : 0u) << int(TType::Full));
    FRaw = AShort ? shortDigest : fullDigest;
    const bool two = AShort && AFull && shortDigest != fullDigest;
    if (two) {
        More().Full = fullDigest;
        More().HasFull = true;
    } else if (FMore) {
        // The second digest is no longer needed, and the whole block goes unless texts or a
        // calculation still use it.
        FMore->HasFull = false;
        if (!FMore->Rare)
            FMore.reset();
    }
}

// Gives the digest to the kinds in ATypes and leaves the other kind as it was. A text held for an
// assigned kind is dropped, so that a kind has one value.
void TKvnHash::AssignDigest(TTypes ATypes, const unsigned char* ADigest)
{
    const unsigned char* digests[2];
    for (TType t : {TType::Short, TType::Full}) {
        digests[int(t)] = ATypes.contains(t) ? ADigest : HasRaw(t) ? Raw(t) : nullptr;
        if (ATypes.contains(t) && Text(t) && *Text(t))
            OwnRare().Texts[int(t)].reset();
    }
    SetRaw(digests[int(TType::Short)], digests[int(TType::Full)]);
}

// Text of 64 lower-case hexadecimal digits is stored as bytes. Any other text, such as one in
// upper case, is kept as it stands, in one object shared by the kinds it belongs to.
void TKvnHash::StoreText(TTypes ATypes, const QString& AText)
{
    unsigned char raw[kDigestBytes];
    if (parseSha256Hex(AText, raw)) {
        AssignDigest(ATypes, raw);
        return;
    }
    const IHashRef text = std::make_shared<TDataHash>(AText);
    const unsigned char* digests[2];
    for (TType t : {TType::Short, TType::Full}) {
        // A kind that gets the text must lose its raw digest, because the readers look at the raw
        // one first and would not reach the text.
        digests[int(t)] = !ATypes.contains(t) && HasRaw(t) ? Raw(t) : nullptr;
        if (ATypes.contains(t))
            OwnRare().Texts[int(t)] = text;
    }
    SetRaw(digests[int(TType::Short)], digests[int(TType::Full)]);
}

void TKvnHash::Assign(TTypes ATypes, const QString& ADigest)
{
    StoreText(ATypes, ADigest);
}

// Goes through OwnRare, so a record that shares its block with a copy starts a calculation of its
// own and the copy does not see it.
void TKvnHash::BeginCalc(TType AType)
{
    OwnRare().Calc = std::make_shared<THashClac>(TTypes{AType});
}

// With a calculation running, the data is added to it. Without one, the data counts as the whole
// content and its digest replaces both kinds, so a file read in blocks needs BeginCalc first.
void TKvnHash::Calc(const void* AData, qint64 ALength)
{
    if (FMore && FMore->Rare && FMore->Rare->Calc) {
        FMore->Rare->Calc->Update(AData, ALength);
        return;
    }
    StoreText({TType::Short, TType::Full}, KvnSha256Hex(AData, ALength));
}

void TKvnHash::Calc(const QString& AValue)
{
    const QByteArray bytes = AValue.toUtf8();
    Calc(bytes.constData(), bytes.size());
}

void TKvnHash::EndCalc(TType AType)
{
    if (!FMore || !FMore->Rare || !FMore->Rare->Calc)
        return;
    // This reference keeps the calculation alive after the record lets go of it on the next line.
    const std::shared_ptr<IHashCalc> calc = FMore->Rare->Calc;
    OwnRare().Calc.reset();
    // The digest goes to the kinds the calculation was begun with and to AType as well.
    TTypes kinds = calc->GetTypes();
    kinds.include(AType);
    StoreText(kinds, calc->GetString());
}

bool TKvnHash::IsEmpty(TType AType) const
{
    if (HasRaw(AType))
        return false;
    const IHashRef* h = Text(AType);
    return !h || !*h || (*h)->IsEmpty();
}

QString TKvnHash::TextOf(TType AType) const
{
    if (HasRaw(AType))
        return toHex(Raw(AType), kDigestBytes);
    const IHashRef* h = Text(AType);
    return h && *h ? (*h)->GetString() : QString();
}

QString TKvnHash::GetString(TType AType) const
{
    return TextOf(AType);
}

// True when both kinds hold the same digest. When only one is known, the other's text is empty and
// the answer is false.
bool TKvnHash::SharesOneDigest() const
{
    if (IsEmpty())
        return false;
    if (HasRaw(TType::Short) && HasRaw(TType::Full))
        return std::memcmp(Raw(TType::Short), Raw(TType::Full), kDigestBytes) == 0;
    return TextOf(TType::Short) == TextOf(TType::Full);
}

QString TKvnHash::AsString() const
{
    if (!IsEmpty(TType::Full))
        return GetString(TType::Full);
    if (!IsEmpty(TType::Short))
        return GetString(TType::Short);
    return {};
}

// Gives "{short:...}{full:...}", with nothing after the colon for an unknown digest; FromString
// reads this form back.
QString TKvnHash::ToString() const
{
    QString text;
    for (TType t : {TType::Short, TType::Full}) {
        text += QLatin1Char('{') + QLatin1String(kKindNames[int(t)]) + QLatin1Char(':');
        if (!IsEmpty(t))
            text += GetString(t);
        text += QLatin1Char('}');
    }
    return text;
}

// Splits the text at braces and reads each piece as "kind:digest". For "{short:aa}{full:aa}" there
// is one text, "aa", with both kinds, and so one StoreText call.
TKvnHash TKvnHash::FromString(const QString& AValue)
{
    // Kinds per distinct digest text, in the order the texts first appear, so equal texts share
    // one object. A kind named twice keeps the last text that names it.
    QVector<QString> texts;
    QVector<TTypes> kinds;
    int owner[2] = {-1, -1};

    qsizetype start = 0;
    const qsizetype n = AValue.size();
    while (start <= n) {
        qsizetype end = start;
        while (end < n && AValue[end] != QLatin1Char('{') && AValue[end] != QLatin1Char('}'))
            ++end;
        if (end > start) {
            const QStringView piece = QStringView(AValue).mid(start, end - start);
            const qsizetype colon = piece.indexOf(QLatin1Char(':'));
            const QStringView name = colon < 0 ? QStringView() : piece.left(colon);
            const QStringView digestText = colon < 0 ? piece : piece.mid(colon + 1);
            // A piece without a colon, or with any name other than "full", counts as a short
            // digest.
            const TType kind = name == QLatin1String(kKindNames[1]) ? TType::Full : TType::Short;
            // An empty digest is the same as none; keeping it would cost a record per item of a
            // list whose files were never compared ("{short:}{full:}").
            if (digestText.isEmpty()) {
                // An empty piece also cancels an earlier digest of its kind: "{short:aa}{short:}"
                // ends with no short digest.
                owner[int(kind)] = -1;
                start = end + 1;
                continue;
            }
            const QString digest = digestText.toString();
            int index = int(texts.indexOf(digest));
            if (index < 0) {
                index = int(texts.size());
                texts.append(digest);
                kinds.append(TTypes());
            }
            owner[int(kind)] = index;
        }
        start = end + 1;
    }
    // Kinds are given out only now, when the last owner is known. In "{short:aa}{short:bb}" the
    // text "aa" ends up with no kind and is skipped below.
    for (TType t : {TType::Short, TType::Full})
        if (owner[int(t)] >= 0)
            kinds[owner[int(t)]].include(t);

    TKvnHash result;
    for (int i = 0; i < texts.size(); ++i)
        if (!kinds[i].isEmpty())
            result.StoreText(kinds[i], texts[i]);
    return result;
}

// An order for sorting: records without a digest of this kind come after those with one, and two
// without are equal. Use EqualAndKnown to learn whether two digests really match.
int TKvnHash::Compare(const TKvnHash& AHash1, const TKvnHash& AHash2, TType AType)
{
    const bool e1 = AHash1.IsEmpty(AType);
    const bool e2 = AHash2.IsEmpty(AType);
    if (e1 || e2)
        return int(e1) - int(e2);
    // Bytes order as their lower-case hexadecimal texts do.
    if (AHash1.HasRaw(AType) && AHash2.HasRaw(AType))
        return sign(std::memcmp(AHash1.Raw(AType), AHash2.Raw(AType), kDigestBytes));
    // At least one side is held as text, so a raw digest is turned into hexadecimal to meet it.
    const QString s1 = AHash1.TextOf(AType);
    const QString s2 = AHash2.TextOf(AType);
    // Digest texts are letters and digits, which every collation orders as the code points do
    // (digits before letters, then by position) once case is ignored; that saves a collator call
    // per comparison in a sort of a million digests.
    if (isAsciiAlnum(s1) && isAsciiAlnum(s2))
        return sign(s1.compare(s2, Qt::CaseInsensitive));
    return sign(QString::localeAwareCompare(s1.toCaseFolded(), s2.toCaseFolded()));
}

// The checks for empty are needed because Compare also gives 0 for two unknown digests, and files
// that were never read must not count as equal.
bool TKvnHash::EqualAndKnown(const TKvnHash& AHash1, const TKvnHash& AHash2, TType AType)
{
    return !AHash1.IsEmpty(AType) && !AHash2.IsEmpty(AType) && Compare(AHash1, AHash2, AType) == 0;
}

namespace KvnFileDigest {
namespace {

// Each thread has one buffer, which its next read overwrites, so a block must be used up before
// anything else on that thread asks for the buffer.
char* threadBuffer()
{
    thread_local std::unique_ptr<char[]> buffer(new char[kFullReadBlock]);
    return buffer.get();
}

// Code 0, since no system call failed; a cancelled calculation carries ECANCELED instead, so
// callers can tell the two apart.
kvn::Error changedError(const QString& path)
{
    return {0, path + QStringLiteral(": the file changed since it was scanned")};
}

kvn::Error cancelledError(const QString& path)
{
    return {ECANCELED, path + QStringLiteral(": cancelled")};
}

bool cancelled(const std::atomic_bool* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// A digest needs the library: without it no file is read for a digest that cannot be made, and the
// error says why.
kvn::Status digestLibraryOpen(const QString& path)
{
    if (CryptoLibrary())
        return {};
    return kvn::Error{ELIBACC, path + QStringLiteral(": the SHA-256 library could not be opened: ") +
                                   CryptoLibraryError()};
}

// Feeds the whole file to AHash's running calculation. The total read, or the error.
kvn::Result<qint64> feedFile(TKvnHash& hash, kvn::fs::FileHandle& file, const QString& path,
                             const std::atomic_bool* cancel, std::atomic<qint64>* progress)
{
    file.adviseSequential();
    char* buffer = threadBuffer();
    qint64 total = 0;
    for (;;) {
        // Asked before each block, so a cancel takes effect after at most one more read of
        // kFullReadBlock bytes.
        if (cancelled(cancel))
            return cancelledError(path);
        auto n = file.readFully(buffer, kFullReadBlock);
        if (!n)
            return n.error();
        if (*n == 0)
            return total;
        hash.Calc(buffer, *n);
        total += *n;
        if (progress)
            progress->store(total, std::memory_order_relaxed);
    }
}

// The full digest into AHash, which stays as it was on any failure. expectedSize < 0 takes
// whatever the file holds.
kvn::Status fullDigest(TKvnHash& hash, kvn::fs::FileHandle& file, const QString& path, qint64 expectedSize,
                       const std::atomic_bool* cancel, std::atomic<qint64>* progress = nullptr)
{
    if (auto open = digestLibraryOpen(path); !open)
        return open;
    // Works on a copy, whose BeginCalc leaves the caller's record alone. An error, a cancel or a
    // wrong size then simply drops the copy.
    TKvnHash calc = hash;
    calc.BeginCalc(TKvnHash::TType::Full);
    auto total = feedFile(calc, file, path, cancel, progress);
    if (!total)
        return total.error();
    // The size must match exactly: a digest of content that grew or shrank would not belong to the
    // file as it was scanned.
    if (expectedSize >= 0 && *total != expectedSize)
        return changedError(path);
    calc.EndCalc(TKvnHash::TType::Full);
    hash = calc;
    return {};
}

kvn::Status fullDigest(TKvnHash& hash, const QString& path, qint64 expectedSize,
                       const std::atomic_bool* cancel, std::atomic<qint64>* progress = nullptr)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return file.error();
    return fullDigest(hash, *file, path, expectedSize, cancel, progress);
}

} // namespace

kvn::Status CalcShort(TKvnHash& AHash, const QString& APath, qint64 ASize, const std::atomic_bool* ACancel)
{
    if (cancelled(ACancel))
        return cancelledError(APath);
    auto file = kvn::fs::FileHandle::openRead(APath);
    if (!file)
        return file.error();
    return CalcShort(AHash, *file, APath, ASize, ACancel);
}

// Reads the first block, or the whole file if it is smaller. For a file of at least kShortBlock
// bytes only a shortened one is noticed here; growth beyond the block shows up when the full
// digest is made.
kvn::Status CalcShort(TKvnHash& AHash, kvn::fs::FileHandle& AFile, const QString& APath, qint64 ASize,
                      const std::atomic_bool* ACancel, TResumePoint* AResume)
{
    if (cancelled(ACancel))
        return cancelledError(APath);
    if (auto open = digestLibraryOpen(APath); !open)
        return open;
    // One byte more than the block tells a file that grew past its recorded size.
    const qint64 want = qMin(ASize, TKvnHash::kShortBlock) + (ASize < TKvnHash::kShortBlock ? 1 : 0);
    char* buffer = threadBuffer();
    auto n = AFile.readExpected(buffer, qMin(ASize, TKvnHash::kShortBlock), want);
    if (!n)
        return n.error();
    // For a recorded size of 10, below the block size, 11 bytes are asked for: getting 11 means
    // the file grew, fewer than 10 that it shrank.
    if (*n != qMin(ASize, TKvnHash::kShortBlock))
        return changedError(APath);
    CalcShortFromBlock(AHash, buffer, ASize, AResume);
    return {};
}

// FState is an owned digest context behind an untyped pointer. After a move it is null, and
// nothing is freed.
TResumePoint::~TResumePoint()
{
    Sha256Context(static_cast<EVP_MD_CTX*>(FState)).reset();
}

TResumePoint::TResumePoint(TResumePoint&& AOther) noexcept : FState(std::exchange(AOther.FState, nullptr)) {}

TResumePoint& TResumePoint::operator=(TResumePoint&& AOther) noexcept
{
    if (this != &AOther) {
        // The state held until now must be freed first, or the assignment would leak it.
        Sha256Context(static_cast<EVP_MD_CTX*>(FState)).reset();
        FState = std::exchange(AOther.FState, nullptr);
    }
    return *this;
}

// ABlock must hold the smaller of ASize and kShortBlock bytes. If the library fails, AHash stays
// as it was.
void CalcShortFromBlock(TKvnHash& AHash, const char* ABlock, qint64 ASize, TResumePoint* AResume)
{
    const qint64 length = qMin(ASize, TKvnHash::kShortBlock);
    Sha256Context ctx = newSha256();
    if (!ctx || !updateSha256(ctx.get(), ABlock, size_t(length)))
        return;
    // The state is copied before the digest is finished, because finishing ends the context. A
    // file that fits in the block gets no resume point: there is nothing left to read.
    if (AResume && ASize > TKvnHash::kShortBlock) {
        Sha256Context keep = copySha256(ctx.get());
        // Without a copy the full digest simply starts from the beginning of the file.
        if (keep) {
            TResumePoint point;
            point.FState = keep.release();
            *AResume = std::move(point);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (!finishSha256(ctx.get(), digest))
        return;
    // When the block is the whole file, its digest is the full one too. Storing both lets CalcFull
    // return later without reading the file.
    AHash.AssignDigest(length == ASize ? TKvnHash::TTypes{TKvnHash::TType::Short, TKvnHash::TType::Full}
                                       : TKvnHash::TTypes{TKvnHash::TType::Short},
                       digest);
}

kvn::Status CalcFullFrom(TKvnHash& AHash, const TResumePoint& AResume, kvn::fs::FileHandle& AFile,
                         const QString& APath, qint64 ASize, const std::atomic_bool* ACancel)
{
    if (!AResume.IsValid() || ASize <= TKvnHash::kShortBlock)
        return kvn::Error{EINVAL, APath + QStringLiteral(": no digest state to go on from")};
    // Goes on with a copy, so the resume point stays as it was and can be used again after a
    // cancel or a read error.
    Sha256Context ctx = copySha256(static_cast<const EVP_MD_CTX*>(AResume.FState));
    if (!ctx)
        return kvn::Error{EINVAL, APath + QStringLiteral(": no digest state to go on from")};
    AFile.adviseSequential();
    char* buffer = threadBuffer();
    // The resumed state already covers the first kShortBlock bytes; reading them again would give
    // a wrong digest.
    qint64 offset = TKvnHash::kShortBlock;
    for (;;) {
        if (cancelled(ACancel))
            return cancelledError(APath);
        auto n = AFile.readFullyAt(buffer, kFullReadBlock, offset);
        if (!n)
            return n.error();
        if (*n == 0)
            break;
        if (!updateSha256(ctx.get(), buffer, size_t(*n)))
            return kvn::Error{EIO, APath + QStringLiteral(": the digest could not be made")};
        offset += *n;
    }
    // The offset now tells where the file ended, so growth and shrinking both show. If the file
    // fell below the block, the offset is still kShortBlock, which is less than ASize.
    if (offset != ASize)
        return changedError(APath);
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (!finishSha256(ctx.get(), digest))
        return kvn::Error{EIO, APath + QStringLiteral(": the digest could not be made")};
    AHash.AssignDigest({TKvnHash::TType::Full}, digest);
    return {};
}

// A known full digest is kept and the file is not opened, so a change to the file since then is
// not noticed here.
kvn::Status CalcFull(TKvnHash& AHash, const QString& APath, qint64 ASize, const std::atomic_bool* ACancel)
{
    if (!AHash.IsEmpty(TKvnHash::TType::Full))
        return {};
    return fullDigest(AHash, APath, ASize, ACancel);
}

kvn::Status CalcFull(TKvnHash& AHash, kvn::fs::FileHandle& AFile, const QString& APath, qint64 ASize,
                     const std::atomic_bool* ACancel)
{
    if (!AHash.IsEmpty(TKvnHash::TType::Full))
        return {};
    return fullDigest(AHash, AFile, APath, ASize, ACancel);
}

// Reads the file even when a full digest is known, and replaces that digest. The -1 turns off the
// size check, so the digest covers whatever is read.
kvn::Status CalcWholeFile(TKvnHash& AHash, const QString& APath, const std::atomic_bool* ACancel,
                          std::atomic<qint64>* AProgress)
{
    return fullDigest(AHash, APath, -1, ACancel, AProgress);
}

} // namespace KvnFileDigest
