#include "sources/kvnMailSources.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "sources/kvnOutlookExpress.h"
#include "sources/uOutlookScanner.h"

std::shared_ptr<IScanEnginePlugin> TKvnMailSources::MakeMailScanner(quint8 mode)
{
    if (mode != 4)
        return nullptr; // the contact stores come with their own scanners
    auto maildir = std::make_shared<TOlScanner>();
    // The stores the user added come back after the default ones; one that is gone is passed over.
    for (const QString& root : Settings.MaildirRoots)
        if (!maildir->AddStore(root).isEmpty())
            Logger().WriteLog(QStringLiteral("Mail store left out, not a Maildir: ") + root, lsvWarning);
    if (maildir->Connect())
        return maildir;
    if (auto local = TOlExScanner::ForDefaultProfile())
        return local;
    Logger().WriteLog(QStringLiteral("No mail store found: neither a Maildir ($MAILDIR, ~/Maildir) nor "
                                     "Thunderbird's Local Folders"),
                      lsvWarning);
    return nullptr;
}
