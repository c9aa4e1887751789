#include "engine/scan/kvnScanEngine.h"

#include "core/kvnLanguages.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanSources.h"
#include "engine/scan/kvnScanThread.h"
#include "platform/PosixFs.h"

namespace {

std::shared_ptr<IScanSources>& scanSources()
{
    static std::shared_ptr<IScanSources> sources;
    return sources;
}

constexpr quint8 kHighestMode = 14;
constexpr int kStageThreadsIdleMs = 5000;

bool engineStoreItemMode(quint8 mode)
{
    return mode == 4 || mode == 5 || mode == 12 || mode == 13;
}

bool isBlankOrControl(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

} // namespace

void SetScanSources(std::shared_ptr<IScanSources> sources)
{
    scanSources() = std::move(sources);
}

IScanSources* ScanSources()
{
    return scanSources().get();
}

TScanEngine::TScanEngine(quint8 ComparisonMode, TKvnCompareOptions CompareOptions)
    : fStagePool(std::make_unique<TWorkerPool>()), fReadPool(std::make_unique<TWorkerPool>())
{
    // Idle stage threads go a few seconds after a scan, and with them the buffers they keep.
    fStagePool->setExpiryTimeout(kStageThreadsIdleMs);
    fReadPool->setExpiryTimeout(kStageThreadsIdleMs);
    // Every mode reads many files and folders at once: the soft open-file limit is raised
    // towards the hard one once, before any scan (the comparison stages then budget what is left).
    kvn::fs::openFileLimit();
    QString ignored;
    SetCompareMode(ComparisonMode, CompareOptions, ignored);
}

TScanEngine::~TScanEngine()
{
    // Closing before the stop: a mail scan that sees the stop first would wait for its scanner to
    // finish instead of cancelling it.
    fClosing = true;
    if (fExecuting)
        TScanProgress::Instance().RequestCancel();
    // The scan thread works on this engine's lists: it must end before they go.
    if (fScanThread)
        fScanThread->wait();
    // The item lists free their items themselves.
    CleanupScannerPlugin();
}

TComparerKind TScanEngine::ComparerKindForMode(quint8 mode)
{
    switch (mode) {
    case 0:
    case 10:
        return TComparerKind::CRC;
    case 1:
        return TComparerKind::BBB;
    case 2:
        return TComparerKind::FName;
    case 3:
        return TComparerKind::Tags;
    case 7:
    case 9:
    case 11:
    case 14:
        return TComparerKind::Virtual;
    default:
        return TComparerKind::None;
    }
}

TScannerPictureBase* TScanEngine::PhotoScanner() const
{
    if (fCompareMode == 6)
        return fPhotoScanner_IP.get();
    if (fCompareMode == 8)
        return fPhotoScanner_PH.get();
    return nullptr;
}

bool TScanEngine::TrySetCompareMode(quint8 mode, TKvnCompareOptions options)
{
    fCompareMode = mode;
    fComparerKind = ComparerKindForMode(mode);
    fCompareOptions = options;
    IScanSources* sources = ScanSources();
    bool ok = true;
    switch (mode) {
    case 4:
    case 5:
        if (!fCurrentPlugin && sources)
            fCurrentPlugin = sources->MakeMailScanner(mode);
        ok = fCurrentPlugin != nullptr;
        break;
    case 6:
        if (!fPhotoScanner_IP && sources)
            fPhotoScanner_IP = sources->MakePictureScanner(mode);
        ok = fPhotoScanner_IP != nullptr;
        break;
    case 8:
        if (!fPhotoScanner_PH && sources)
            fPhotoScanner_PH = sources->MakePictureScanner(mode);
        ok = fPhotoScanner_PH != nullptr;
        break;
    case 12:
    case 13:
        ok = fCurrentPlugin != nullptr; // the current mail scanner stays
        break;
    default:
        break;
    }
    if (ok)
        Settings.SetComparisonMode(mode);
    else
        WriteEngineError(QStringLiteral("[SetCompareMode]: no scanner can be had for the mode \"%1\"")
                             .arg(TKvnSettings::ComparisonModeName(mode)));
    return ok;
}

bool TScanEngine::SetCompareMode(quint8 ComparisonMode, TKvnCompareOptions CompareOptions, QString& AMessage)
{
    AMessage.clear();
    const quint8 oldMode = fCompareMode;
    const TKvnCompareOptions oldOptions = fCompareOptions;
    const quint8 mode = ComparisonMode > kHighestMode ? 0 : ComparisonMode;
    if (mode != oldMode && engineStoreItemMode(oldMode))
        CleanupScannerPlugin();
    if (TrySetCompareMode(mode, CompareOptions))
        return true;
    // One text with the mode's name in it, so that a translation can place the name.
    AMessage = Translate(QStringLiteral("An error occurred while trying to initialize the \"%1\" scan mode.\r\n"
                                        "Previous scan mode will be restored."))
                   .arg(Translate(TKvnSettings::ComparisonModeName(mode)));
    // Restored once only: should the old mode fail as well, the engine stays in it without a
    // scanner instead of trying the two modes in turn for ever.
    if (!TrySetCompareMode(oldMode, oldOptions))
        fComparerKind = TComparerKind::None;
    return false;
}

QStringList* TScanEngine::List(int index)
{
    return const_cast<QStringList*>(std::as_const(*this).List(index));
}

const QStringList* TScanEngine::List(int index) const
{
    switch (index) {
    case slIncludeFileMasks: return &fIncludeFileMasks;
    case slExcludeFileMasks: return &fExcludeFileMasks;
    case slIncludeFilePaths: return &fIncludeFilePaths;
    case slExcludeFilePaths: return &fExcludeFilePaths;
    case slMasterFilePaths: return &fMasterFilePaths;
    default: return nullptr;
    }
}

kvn::Status TScanEngine::CheckWritable(int index) const
{
    if (!List(index))
        return kvn::Error{0, QStringLiteral("TScanEngine: invalid TargetSL index value")};
    if (fExecuting)
        return kvn::Error{0, QStringLiteral("Scan thread still executing")};
    return {};
}

kvn::Result<QStringList> TScanEngine::GetTargetSL(int index) const
{
    const QStringList* list = List(index);
    if (!list)
        return kvn::Error{0, QStringLiteral("TScanEngine: invalid TargetSL index value")};
    return *list;
}

kvn::Status TScanEngine::SetTargetSL(int index, const QStringList& lines)
{
    kvn::Status writable = CheckWritable(index);
    if (writable)
        *List(index) = lines;
    return writable;
}

kvn::Status TScanEngine::SetMasksText(int index, const QString& text)
{
    kvn::Status writable = CheckWritable(index);
    if (writable)
        *List(index) = SplitMasks(text);
    return writable;
}

QStringList TScanEngine::SplitMasks(const QString& text)
{
    QString t = text;
    qsizetype from = 0, to = t.size();
    while (from < to && (t[from].unicode() <= 32))
        ++from;
    while (to > from && (t[to - 1].unicode() <= 32))
        --to;
    t = t.mid(from, to - from);

    // Delimited text that is not strict: ";" separates, and so does any run of blanks or control
    // characters outside double quotes; "" inside quotes stands for one quote.
    QStringList out;
    qsizetype p = 0;
    const qsizetype n = t.size();
    auto skipBlanks = [&] {
        while (p < n && isBlankOrControl(t[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString entry;
        if (t[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (t[p] == QLatin1Char('"')) {
                    if (p + 1 < n && t[p + 1] == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry += t[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && t[p].unicode() > 32 && t[p] != QLatin1Char(';'))
                ++p;
            entry = t.mid(start, p - start);
        }
        out.append(entry);
        skipBlanks();
        if (p < n && t[p] == QLatin1Char(';')) {
            if (p + 1 == n)
                out.append(QString());
            ++p;
            skipBlanks();
        }
    }
    return out;
}

QString TScanEngine::JoinMasks(const QStringList& masks)
{
    QString joined = masks.join(QLatin1Char(';'));
    joined.removeIf([](QChar c) { return c.isSpace(); });
    return joined;
}

kvn::Result<PFileItem> TScanEngine::Item(int AIndex) const
{
    if (!fFiles.ValidIndex(AIndex))
        return kvn::Error{0, QStringLiteral("TScanEngine.Item: Invalid item index specified.")};
    return fFiles[AIndex];
}

bool TScanEngine::ItemValid(int AIndex) const
{
    if (const TScannerPictureBase* pictures = PhotoScanner())
        return AIndex >= 0 && AIndex < pictures->FItems().size();
    return fFiles.ValidIndex(AIndex);
}

void TScanEngine::FillPathList(QStringList& AList) const
{
    AList.reserve(AList.size() + fFiles.Count());
    for (PFileItem item : fFiles)
        AList.append(item->Path());
}

void TScanEngine::GetActionInfo(qint32 ActionNo, int& AffectedCount, quint8& ActionType) const
{
    AffectedCount = 0;
    ActionType = kNoFileItemAction;
    for (const TFileItemList* list : {&fFiles, &fFilesHiddenByFilter, &fFilesHiddenByCategory}) {
        for (PFileItem item : *list) {
            if (item->fProcessed && item->ActionGroup() == ActionNo) {
                ++AffectedCount;
                ActionType = item->ActionType();
            }
        }
    }
}
