#include "sources/kvnMailSources.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "sources/kvnOutlookExpress.h"
#include "sources/kvnOutlookExpressContact.h"
#include "sources/uOutlookContactScanner.h"
#include "sources/uOutlookScanner.h"

namespace {

std::shared_ptr<IScanEnginePlugin> makeContactScanner()
{
    auto vcards = std::make_shared<TOlContactScanner>();
    for (const QString& root : Settings.ContactFolders)
        if (!vcards->AddStore(root).isEmpty())
            Logger().WriteLog(QStringLiteral("Contact folder left out, not a readable folder: ") + root,
                              lsvWarning);
    if (vcards->Connect())
        return vcards;
    if (auto book = TOlExContactScanner::ForDefaultProfile())
        return book;
    // Without any book the vCard scanner still serves: its folder picker lets the user add one.
    Logger().WriteLog(QStringLiteral("No address book found: neither a vCard folder (~/.contacts) nor "
                                     "Thunderbird's address book"),
                      lsvWarning);
    return vcards;
}

} // namespace

std::shared_ptr<IScanEnginePlugin> TKvnMailSources::MakeMailScanner(quint8 mode)
{
    if (mode == 5)
        return makeContactScanner();
    if (mode != 4)
        return nullptr;
    auto maildir = std::make_shared<TOlScanner>();
    // The stores the user added come back after the default ones; one that is gone is passed over.
    for (const QString& root : Settings.MaildirRoots)
        if (!maildir->AddStore(root).isEmpty())
            Logger().WriteLog(QStringLiteral("Mail store left out, not a Maildir: ") + root, lsvWarning);
    if (maildir->Connect())
        return maildir;
    if (auto local = TOlExScanner::ForDefaultProfile())
        return local;
    // Without any store the Maildir scanner still serves: its folder picker lets the user add a
    // Maildir kept elsewhere (~/Mail).
    Logger().WriteLog(QStringLiteral("No mail store found: neither a Maildir ($MAILDIR, ~/Maildir) nor "
                                     "Thunderbird's Local Folders"),
                      lsvWarning);
    return maildir;
}
