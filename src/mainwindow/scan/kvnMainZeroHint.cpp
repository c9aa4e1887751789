// The hint under a scan that found nothing, when an include folder was never walked because it
// lies in a folder the scan options skip.
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnFileFilters.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanEngineWalk.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "platform/PathText.h"

#include <QLabel>

namespace {

// What the user is told for each skip the options decide (not the user's own exclusions).
struct TSkipHint
{
    const char* reason;
    const char* text; // %1: the include folder
};

constexpr TSkipHint kSkipHints[] = {
    {KvnSkipReason::Temporary,
     "\"%1\" lies in the temporary folder, which the scan skips. Turn off skipping temporary files in "
     "Settings, or choose another folder."},
    {KvnSkipReason::ProtectFolders,
     "\"%1\" lies in a protected system folder, which the scan skips. Turn off protecting system "
     "folders in Settings, or choose another folder."},
    {KvnSkipReason::IncludeHidden,
     "\"%1\" lies in a hidden folder, which the scan skips. Turn on including hidden files and folders "
     "in Settings, or choose another folder."},
};

} // namespace

QString TMainScan::SkippedIncludeFolderHint() const
{
    const TScanEngine* engine = ScanEngine();
    // Only the file modes walk their folders with these options. The folders of the mail and
    // contact modes are stores, read by their own readers wherever they lie (~/.contacts too).
    if (!engine || !CurrentModeProfile().LocalFolders())
        return {};
    const TWalkOptions options = WalkOptionsFor(*engine);
    for (const QString& folder : EngineIncludeFilePaths()) {
        bool silent = false;
        const QString path = kvn::fs::normalizeSeparators(folder);
        const char* reason = LocalFolderSkipReason(options, path, false, true, silent);
        if (!reason)
            continue;
        for (const TSkipHint& hint : kSkipHints) {
            if (qstrcmp(reason, hint.reason) == 0)
                return Translate(QString::fromLatin1(hint.text)).arg(path);
        }
    }
    return {};
}

void TMainScan::ShowSkippedIncludeFolderHint()
{
    if (layZeroResultHint->isHidden())
        return;
    if (const QString hint = SkippedIncludeFolderHint(); !hint.isEmpty())
        static_cast<QLabel*>(layZeroResultHint)->setText(hint);
}
