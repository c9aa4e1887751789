#pragma once

#include "core/kvnOptionSet.h"
#include "platform/Result.h"

#include <array>
#include <atomic>
#include <memory>
#include <QByteArray>
#include <QString>

namespace kvn::fs {
class FileHandle;
}

// Up to two SHA-256 digests of one file: the short one over the first block, the full one over
// the whole content. A value type: copies share the digest objects, which never change once
// made, so a copy can be read from any thread. A record itself belongs to the thread filling it.
class TKvnHash
{
public:
    enum class TType : quint8
    {
        Short,
        Full
    };
    using TTypes = TOptionSet<TType>;

    // The short digest covers this many bytes. A prime just below 64 KiB; lists saved by earlier
    // versions hold digests over exactly this block, so it must not change.
    static constexpr qint64 kShortBlock = 65521;

    // A stored digest, or a calculation in progress (which always reports itself empty).
    class IHash
    {
    public:
        virtual ~IHash() = default;
        virtual QString GetString() const = 0;
        virtual bool IsEmpty() const = 0;
    };

    class IHashCalc : public IHash
    {
    public:
        virtual void Update(const void* AData, qint64 ALength) = 0;
        virtual void Update(const QString& AValue) = 0;
        virtual TTypes GetTypes() const = 0;
    };

    class TDataHash final : public IHash
    {
    public:
        explicit TDataHash(QString AData) : FData(std::move(AData)) {}
        QString GetString() const override { return FData; }
        bool IsEmpty() const override { return FData.isEmpty(); }

    private:
        const QString FData;
    };

    // A running SHA-256 (OpenSSL EVP). GetString ends the computation; later calls give the
    // same text and later updates are ignored.
    class THashClac final : public IHashCalc
    {
    public:
        explicit THashClac(TTypes AType);
        ~THashClac() override;
        THashClac(const THashClac&) = delete;
        THashClac& operator=(const THashClac&) = delete;

        void Update(const void* AData, qint64 ALength) override;
        void Update(const QString& AValue) override;
        TTypes GetTypes() const override { return FType; }
        QString GetString() const override;
        bool IsEmpty() const override { return true; }

    private:
        struct State;
        std::unique_ptr<State> FSHA;
        const TTypes FType;
    };

    using IHashRef = std::shared_ptr<const IHash>;

    void BeginCalc(TType AType);
    void Calc(const void* AData, qint64 ALength);
    void Calc(const QString& AValue);
    void EndCalc(TType AType);

    static TType BoolToType(bool AFullHash) { return AFullHash ? TType::Full : TType::Short; }

    bool IsEmpty(TType AType) const;
    bool IsEmpty() const { return IsEmpty(TType::Short) || IsEmpty(TType::Full); }
    QString AsString() const;
    // The digest text of one kind; empty when the kind has none.
    QString GetString(TType AType) const;

    QString ToString() const;
    static TKvnHash FromString(const QString& AValue);

    // Keeps ADigest (a digest text made elsewhere) for the given kinds.
    void Assign(TTypes ATypes, const QString& ADigest);
    // Keeps a SHA-256 digest given as its 32 bytes for the given kinds.
    static constexpr int kDigestBytes = 32;
    void AssignDigest(TTypes ATypes, const unsigned char* ADigest);

    // Sort order by one kind: an empty kind sorts after a present one, two empty kinds are 0.
    // Never use it to decide that two files are equal: see EqualAndKnown.
    static int Compare(const TKvnHash& AHash1, const TKvnHash& AHash2, TType AType);
    // True only when both records hold a digest of that kind and the digests match. A missing
    // digest (a file that could not be read) is never equal to anything, not even another one.
    static bool EqualAndKnown(const TKvnHash& AHash1, const TKvnHash& AHash2, TType AType);

    // Both kinds hold one digest (a file that fits in one block).
    bool SharesOneDigest() const;

    TKvnHash() = default;
    TKvnHash(const TKvnHash& AOther);
    TKvnHash& operator=(const TKvnHash& AOther);
    TKvnHash(TKvnHash&&) noexcept = default;
    TKvnHash& operator=(TKvnHash&&) noexcept = default;
    ~TKvnHash();

    // Records made with new live in blocks of their own kind (kvnBlockPool.h).
    static void* operator new(std::size_t ABytes);
    static void operator delete(void* AHash);

private:
    // Digests that are not a SHA-256 in lower-case hexadecimal (texts from a saved list), and the
    // running calculation. Rare, so kept out of line; copies share it and a change replaces it.
    struct TRare
    {
        IHashRef Texts[2];
        std::shared_ptr<IHashCalc> Calc;
    };
    // What only some records need: the full digest where it differs from the short one (a file
    // larger than the short block), and the rare parts.
    struct TMore
    {
        std::array<unsigned char, kDigestBytes> Full{};
        bool HasFull = false;
        std::shared_ptr<TRare> Rare;
    };

    void StoreText(TTypes ATypes, const QString& AText);
    TRare& OwnRare();
    TMore& More();
    const IHashRef* Text(TType AType) const
    {
        return FMore && FMore->Rare ? &FMore->Rare->Texts[int(AType)] : nullptr;
    }
    bool HasRaw(TType AType) const { return (FRawKinds >> int(AType)) & 1u; }
    const unsigned char* Raw(TType AType) const
    {
        return AType == TType::Full && FMore && FMore->HasFull ? FMore->Full.data() : FRaw.data();
    }
    // Holds the given digests (null: the kind has none as bytes); one copy when both are equal.
    void SetRaw(const unsigned char* AShort, const unsigned char* AFull);
    QString TextOf(TType AType) const;

    // A SHA-256 digest is held as its bytes, once for both kinds when they agree (every file of at
    // most one block): a million files' digests as texts in objects of their own cost several
    // times the items themselves.
    std::array<unsigned char, kDigestBytes> FRaw{};
    std::unique_ptr<TMore> FMore;
    quint8 FRawKinds = 0; // bit per kind held as bytes
};

// SHA-256 of a byte range as 64 lower-case hexadecimal digits.
QString KvnSha256Hex(const void* AData, qint64 ALength);

// Digests of files on disk, for the content comparer and the calculator window. Each reads the file
// through the platform layer at most once per digest kind; a file of at most one short block is read
// once and gets both kinds from that read. ASize is the size recorded by the scan: a read that fails,
// or gives a different number of bytes (the file changed), leaves the kind missing and returns the
// error, so an unreadable file can never look like a copy of another. ACancel may be null; a cancelled
// calculation also leaves the kind missing.
namespace KvnFileDigest {

// Where the digest of a file larger than the short block stood after that block. The full digest
// goes on from there instead of reading and digesting the block a second time. Move-only; an
// empty point (default made, or whose state could not be copied) is not usable.
class TResumePoint
{
public:
    TResumePoint() = default;
    ~TResumePoint();
    TResumePoint(TResumePoint&& AOther) noexcept;
    TResumePoint& operator=(TResumePoint&& AOther) noexcept;
    TResumePoint(const TResumePoint&) = delete;
    TResumePoint& operator=(const TResumePoint&) = delete;

    bool IsValid() const { return FState != nullptr; }

private:
    friend void CalcShortFromBlock(TKvnHash&, const char*, qint64, TResumePoint*);
    friend kvn::Status CalcFullFrom(TKvnHash&, const TResumePoint&, kvn::fs::FileHandle&, const QString&,
                                    qint64, const std::atomic_bool*);
    void* FState = nullptr; // the digest library's running state
};

// The short digest from the file's first min(ASize, kShortBlock) bytes, read already; the full
// one too when the file fits in the block. For a larger file AResume, when given, receives the
// state the full digest can go on from.
void CalcShortFromBlock(TKvnHash& AHash, const char* ABlock, qint64 ASize, TResumePoint* AResume = nullptr);
// The full digest of a file larger than the short block, going on from AResume: reads the file
// from the end of the block on. The same checks as CalcFull: a read that fails or gives another
// size than ASize leaves the kind missing.
kvn::Status CalcFullFrom(TKvnHash& AHash, const TResumePoint& AResume, kvn::fs::FileHandle& AFile,
                         const QString& APath, qint64 ASize, const std::atomic_bool* ACancel = nullptr);

// The short digest, and the full one too when the file fits in the short block.
kvn::Status CalcShort(TKvnHash& AHash, const QString& APath, qint64 ASize,
                      const std::atomic_bool* ACancel = nullptr);
// The full digest. Does nothing when the record already holds one (files of at most one block
// got it with the short digest).
kvn::Status CalcFull(TKvnHash& AHash, const QString& APath, qint64 ASize,
                     const std::atomic_bool* ACancel = nullptr);
// The same on a file the caller has opened (and checked) already; the reads start where the file
// stands, which must be its beginning.
kvn::Status CalcShort(TKvnHash& AHash, kvn::fs::FileHandle& AFile, const QString& APath, qint64 ASize,
                      const std::atomic_bool* ACancel = nullptr, TResumePoint* AResume = nullptr);
kvn::Status CalcFull(TKvnHash& AHash, kvn::fs::FileHandle& AFile, const QString& APath, qint64 ASize,
                     const std::atomic_bool* ACancel = nullptr);
// The full digest of a file whose size is not known beforehand (the calculator window): reads to
// the end of the file. The kind stays missing when a read fails. AProgress, when given, counts the
// bytes read so far, for a window that shows how far the digest has come.
kvn::Status CalcWholeFile(TKvnHash& AHash, const QString& APath, const std::atomic_bool* ACancel = nullptr,
                          std::atomic<qint64>* AProgress = nullptr);

} // namespace KvnFileDigest
