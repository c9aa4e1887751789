// The mbox changes of the mail actions, driven from outside for the kill harness
// (tests/mbox-kill-harness.py), which kills this program at random moments.
//
//   korvane-mbox-harness move SOURCE TARGET EVERY OFFSET
//       moves every EVERY-th mail of SOURCE from the OFFSET-th on into TARGET, in one call under
//       both folders' locks, as a delete (TARGET the Trash) or a move of ticked mails does
//   korvane-mbox-harness scan FOLDER...
//       reads each folder as a scan does (finishing a change cut short first) and prints one line
//       per mail: the folder, a tab, the SHA-256 of the mail's text; a folder refused prints "refused"
//   korvane-mbox-harness start
//       what the program does with the default profile's "Local Folders" at its start (found
//       under $HOME/.thunderbird): finishes every change of its folders that a run cut short
//   korvane-mbox-harness scan-store [FOLDER-PATH...]
//       the "Emails" mode's scan of that store (without the start's recovery before it): a scan of
//       the folders named as the folder picker names them ("Inbox/", "Inbox/Work/"), of all listed
//       folders when none is named; prints what the scan read as `scan` does (the mbox file, a tab,
//       the digest), "refused" lines for the folders the listing refused and "told" lines for what
//       the user is told
//   korvane-mbox-harness maildir-delete ROOT
//       scans the Maildir store at ROOT, waits for a line on the input, then deletes every mail of
//       the scan's groups as the window's Delete does, and prints what became of each
#include "core/kvnDialog.h"
#include "platform/stores/MboxFile.h"
#include "platform/stores/ThunderbirdProfile.h"
#include "sources/kvnOutlookExpress.h"
#include "sources/uOutlookScanner.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <QCoreApplication>
#include <QMetaObject>

namespace {

int move(const QString& source, const QString& target, int every, int offset)
{
    auto sourceLock = kvn::mail::TMboxLock::Acquire(source);
    if (!sourceLock) {
        std::fprintf(stderr, "%s\n", qPrintable(sourceLock.error().message));
        return 1;
    }
    std::optional<kvn::mail::TMboxLock> targetLock;
    if (target != source) {
        auto taken = kvn::mail::TMboxLock::Acquire(target);
        if (!taken) {
            std::fprintf(stderr, "%s\n", qPrintable(taken.error().message));
            return 1;
        }
        targetLock.emplace(std::move(*taken));
    }
    const kvn::mail::TMboxFile file(source);
    std::vector<kvn::mail::TMboxMove> moves;
    int index = 0;
    const kvn::Status read = file.ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
        if (index >= offset && (index - offset) % every == 0)
            moves.push_back({std::move(m), 0});
        ++index;
        return true;
    });
    const kvn::Status moved =
        read ? file.MoveAllTo(moves, kvn::mail::TMboxFile(target), file.Format()) : read;
    if (!moved) {
        std::fprintf(stderr, "%s\n", qPrintable(moved.error().message));
        return 1;
    }
    std::printf("moved %zu\n", moves.size());
    return 0;
}

int scan(const QStringList& folders)
{
    int refused = 0;
    for (const QString& folder : folders) {
        const kvn::Status read =
            kvn::mail::TMboxFile(folder).ForEach(1 << 26, [&](kvn::mail::TMboxMessage&& m) {
                std::printf("%s\t%s\n", qPrintable(folder),
                            kvn::mail::TMboxFile::Identity(m.Text).toHex().constData());
                return true;
            });
        if (!read) {
            std::printf("%s\trefused %s\n", qPrintable(folder), qPrintable(read.error().message));
            ++refused;
        }
    }
    return refused ? 1 : 0;
}

// What the user would be told goes to the output; every question is answered with its default.
class TPrintedDialogs : public IDialogService
{
public:
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        std::printf("told\t%s\n",
                    qPrintable(QString(request.message).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        return {TDialog::DefaultButton(request.buttons), false};
    }
};

// A scanner of the "Emails" mode; every mail a scan read is kept, not only the copies grouped for
// the result.
template <class TScanner> class TReadBack : public TScanner
{
public:
    using TScanner::ListFolders;
    using TScanner::TScanner;
    mutable QVector<TMailRecord> Read;

protected:
    void GroupAndOrder(QVector<TMailRecord>& items) const override
    {
        Read = items;
        TScanner::GroupAndOrder(items);
    }
};

// Scans the folders named as the folder picker names them ("Inbox/"), every listed one when none
// is named, as the window starts a scan; prints the folders the listing refused.
template <class TScanner>
void runScan(QCoreApplication& app, TReadBack<TScanner>& scanner, const QStringList& paths,
             const std::function<QString(const TOlFolderRef&)>& nameOf)
{
    scanner.SetMailScanOptions({TOlScanOption::olBody});
    for (const TStoreFolder& f : scanner.ListFolders()) {
        if (!f.Refused.isEmpty())
            std::printf("%s\trefused %s\n", qPrintable(nameOf(f.Folder)), qPrintable(f.Refused));
        if (paths.isEmpty() || paths.contains(f.Folder->GetFolderPath()))
            scanner.AddScanFolder(*f.Folder);
    }
    scanner.SetOnScanComplete(
        [&app] { QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection); });
    scanner.StartScan();
    app.exec();
}

int scanStore(QCoreApplication& app, const QStringList& paths)
{
    // Made without the recovery of the start (which `start` runs): the scan's own listing has to
    // settle every change cut short before it reads a folder.
    auto profile = kvn::mail::TThunderbirdProfile::DefaultProfileDir();
    if (!profile) {
        std::fprintf(stderr, "%s\n", qPrintable(profile.error().message));
        return 2;
    }
    TReadBack<TOlExScanner> scanner(*profile);
    const auto mboxOf = [](const TOlFolderRef& folder) {
        const auto* mbox = dynamic_cast<const TMboxOlFolder*>(folder.get());
        return mbox ? mbox->MboxPath() : folder->GetFolderPath();
    };
    runScan(app, scanner, paths, mboxOf);
    for (const TMailRecord& r : scanner.Read)
        std::printf("%s\t%s\n", qPrintable(mboxOf(r.Folder)), r.Identity.toHex().constData());
    return 0;
}

// Scans a Maildir store, waits for a line on the input (time for the test to change the store as
// a server would), then deletes every mail the scan grouped, as the window's Delete of ticked mails
// does, and prints each one's fate ("deleted" or "kept"), its folder and its name there.
int deleteMaildirCopies(QCoreApplication& app, const QString& root)
{
    TReadBack<TOlScanner> scanner(QStringList{root});
    runScan(app, scanner, {}, [](const TOlFolderRef& f) { return f->GetFolderPath(); });
    std::printf("scanned %d, in groups %d\n", int(scanner.Read.size()), scanner.GetCount());
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    for (int i = 0; i < scanner.GetCount(); ++i)
        scanner.SetItemChecked(i, true);
    scanner.DeleteSelected();
    int kept = 0;
    for (int i = 0; i < scanner.GetCount(); ++i) {
        const TMailRecord& r = scanner.Items()[i];
        std::printf("%s\t%s\t%s\n", r.Deleted ? "deleted" : "kept", qPrintable(r.Folder->GetFolderPath()),
                    qPrintable(r.EntryID));
        kept += !r.Deleted;
    }
    return kept ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == QLatin1String("move"))
        return move(args[2], args[3], std::max(1, args[4].toInt()), args[5].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("scan"))
        return scan(args.mid(2));
    TDialog::installService(std::make_shared<TPrintedDialogs>());
    if (args.size() == 2 && args[1] == QLatin1String("start")) {
        TOlExScanner::RecoverDefaultStore();
        return 0;
    }
    if (args.size() >= 2 && args[1] == QLatin1String("scan-store"))
        return scanStore(app, args.mid(2));
    if (args.size() == 3 && args[1] == QLatin1String("maildir-delete"))
        return deleteMaildirCopies(app, args[2]);
    std::fprintf(stderr,
                 "usage: korvane-mbox-harness move SOURCE TARGET EVERY OFFSET | scan FOLDER... | start | "
                 "scan-store [FOLDER-PATH...] | maildir-delete ROOT\n");
    return 2;
}
