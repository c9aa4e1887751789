#include "sources/kvnMailSources.h"

#include "core/kvnScanLog.h"
#include "sources/kvnOutlookExpress.h"
#include "sources/uOutlookScanner.h"

std::shared_ptr<IScanEnginePlugin> TKvnMailSources::MakeMailScanner(quint8 mode)
{
    if (mode != 4)
        return nullptr; // the contact stores come with their own scanners
    auto maildir = std::make_shared<TOlScanner>();
    if (maildir->Connect())
        return maildir;
    if (auto local = TOlExScanner::ForDefaultProfile())
        return local;
    Logger().WriteLog(QStringLiteral("No mail store found: neither a Maildir ($MAILDIR, ~/Maildir) nor "
                                     "Thunderbird's Local Folders"),
                      lsvWarning);
    return nullptr;
}
