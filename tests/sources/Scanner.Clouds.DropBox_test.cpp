/*
 * Drives the Dropbox scanner directly, without the engine, against a fake account served over
 * HTTP. PrepareFoldersForScan fetches the listings and builds a tree of folders and files, which
 * the lookups and walks then read from memory. Renames, moves, trashing and thumbnails send
 * requests of their own. The fake keeps the requests it got, and many tests clear or count them to
 * prove what was or was not asked. A scan is begun with Cleanup, since results of the previous one
 * would otherwise stay.
 */
#include "sources/kvnSelectFolderSeam.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "support/FakeDropbox.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using kvntest::FakeDropbox;
// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace dropbox_test {

using namespace Scanner::Clouds::DropBox;

namespace {

const QByteArray kDropboxGif = "GIF89a-page-icon";

class DropboxSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scanner = std::make_shared<TScanner>(THosts{server.base(), server.base(), server.base()}, "app-key");
        scanner->Rest().SetAuthCode(server.token);
        // The waiter returns at once, so a repeated request costs the test no real time.
        scanner->Rest().SetRetryWaiter([](int) { return true; });
        server.addFolder("/Photos");
        server.addFolder("/Photos/Trip");
        // Four files in all: three below "/Photos", of which a.jpg and Trip/b.jpg share a hash,
        // and one in "/Docs". Only a.jpg is given thumbnail data. The counts in the tests below
        // rest on this set.
        server.addFile("/Photos/a.jpg", "hash-1", 10, "JPEG-a");
        server.addFile("/Photos/Trip/b.jpg", "hash-1", 10);
        server.addFile("/Photos/c.jpg", "hash-2", 20);
        server.addFolder("/Docs");
        server.addFile("/Docs/d.txt", "hash-3", 5);
    }
    // The presenter is static and would outlive the test whose local variables it refers to.
    void TearDown() override { TRESTClient::SetSignInPresenter({}); }

    // The list_folder requests made so far: (path, recursive) of each, "+" for a continue page.
    QStringList listings() const
    {
        QStringList seen;
        for (const auto& r : server.requests) {
            // The account's root has an empty path, so its plain listing reads " 1" and its
            // recursive one " R".
            if (r.path == "/2/files/list_folder")
                seen << r.json()["path"].toString() + (r.json()["recursive"].toBool() ? " R" : " 1");
            else if (r.path == "/2/files/list_folder/continue")
                seen << "+";
        }
        return seen;
    }
    // Cuts the path after its last slash, looks the folder up and compares full virtual paths.
    // Folder parts are written in lower case, as in the account's path_lower. Null means that the
    // folder has no such file.
    std::shared_ptr<TFile> file(const QString& virtualPath)
    {
        auto folder = scanner->VirtualFolderFromPath(virtualPath.left(virtualPath.lastIndexOf('/') + 1));
        for (const auto& f : scanner->GetVirtualFiles(folder))
            if (std::static_pointer_cast<TFile>(f)->VirtualPath() == virtualPath)
                return std::static_pointer_cast<TFile>(f);
        return nullptr;
    }
    // Walks a folder as the engine does, counting files.
    int walk(const IVirtualFolderRef& folder)
    {
        int files = int(scanner->GetVirtualFiles(folder).size());
        for (const auto& sub : scanner->GetVirtualSubFolders(folder))
            files += walk(sub);
        return files;
    }

    FakeDropbox server;
    std::shared_ptr<TScanner> scanner;
};

TEST_F(DropboxSource, scanListsTheIncludeLevelsThenOnceRecursivelyAndWalksFromMemory)
{
    scanner->Cleanup();
    // The root and the include folder are each listed one level deep before the single recursive
    // listing. That listing supplies the subfolders and their files.
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/photos/"}, {}, {}));
    // Two entries at the root fill one page; /photos takes two pages, its recursive listing three.
    EXPECT_EQ(listings(), (QStringList{" 1", "/photos 1", "+", "/photos R", "+", "+"}));
    EXPECT_EQ(scanner->FileTotals(), 3);
    const qsizetype before = server.requests.size();
    auto photos = scanner->VirtualFolderFromPath("/Dropbox/photos/");
    ASSERT_TRUE(photos);
    // Lookup goes by the lower-case path, but the folder shows the account's own spelling.
    EXPECT_EQ(photos->DisplayName(), "Photos");
    EXPECT_EQ(walk(photos), 3);
    EXPECT_EQ(server.requests.size(), before) << "the walk asks the server nothing";
}

// The recursive listing may cover more than the include folders, but only files inside them count
// towards the total. With "/a/x" and "/docs" it has to start at the root, yet the total is 2,
// 1.txt and d.txt, without the three photos.
TEST_F(DropboxSource, listingStartsAtTheIncludeFoldersCommonParent)
{
    server.addFolder("/A");
    server.addFolder("/A/x");
    server.addFolder("/A/y");
    server.addFile("/A/x/1.txt", "h", 1);
    struct Case
    {
        const char* name;
        QStringList includes;
        QString recursiveFrom;
        qint64 totals;
    };
    const Case cases[] = {
        {"rootOnly", {"/Dropbox/"}, "", 5},
        {"commonParent", {"/Dropbox/a/x/", "/Dropbox/a/y/"}, "/a", 1},
        {"noCommonFolder", {"/Dropbox/a/x/", "/Dropbox/docs/"}, "", 2},
    };
    for (const Case& c : cases) {
        // Drops the requests of the previous row, so the listings below are this row's alone.
        server.requests.clear();
        scanner->Cleanup();
        ASSERT_TRUE(scanner->PrepareFoldersForScan(c.includes, {}, {})) << c.name;
        // Keeps just the recursive listings; the comparison with a one-element list also fails if
        // a row needs more than one.
        QStringList recursive = listings().filter(" R");
        EXPECT_EQ(recursive, QStringList{c.recursiveFrom + " R"}) << c.name;
        EXPECT_EQ(scanner->FileTotals(), c.totals) << c.name;
    }
    // The prefix is cut at a whole folder and not at the last equal character: "x/" and "xy/"
    // share the letter x, but the answer is "/Dropbox/a/".
    EXPECT_EQ(TScanner::CommonPathPrefix({"/Dropbox/a/x/", "/Dropbox/a/xy/"}), "/Dropbox/a/");
    EXPECT_EQ(TScanner::CommonPathPrefix({"/Dropbox/p/"}), "/Dropbox/p/");
    EXPECT_EQ(TScanner::CommonPathPrefix({}), "");
}

TEST_F(DropboxSource, filesWithoutContentHashHaveNoIdentity)
{
    // Both files have the same size and no hash. An identity made from anything else could make
    // them look like duplicates, so it must be empty for both.
    server.addFile("/Docs/nohash1.bin", "", 7);
    server.addFile("/Docs/nohash2.bin", "", 7);
    scanner->Cleanup();
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}));
    EXPECT_TRUE(scanner->GetVirtualFileUID(file("/Dropbox/docs/nohash1.bin")).IsEmpty());
    EXPECT_TRUE(scanner->GetVirtualFileUID(file("/Dropbox/docs/nohash2.bin")).IsEmpty());
    const TKvnHash a = scanner->GetVirtualFileUID(file("/Dropbox/photos/a.jpg"));
    EXPECT_FALSE(a.IsEmpty());
    // The identity follows the content hash alone: a.jpg and b.jpg differ in name and folder but
    // share "hash-1", while c.jpg has another hash.
    EXPECT_EQ(a.AsString(), scanner->GetVirtualFileUID(file("/Dropbox/photos/trip/b.jpg")).AsString());
    EXPECT_NE(a.AsString(), scanner->GetVirtualFileUID(file("/Dropbox/photos/c.jpg")).AsString());
}

TEST_F(DropboxSource, oddAndHostileEntriesAreSkippedAndFilesBeforeTheirFoldersKept)
{
    // With files sent first and one entry to a page, a file arrives before its folder is known,
    // even across page borders.
    server.filesFirst = true;
    server.pageSize = 1;
    server.extraEntries = QJsonArray{
        QJsonObject{{".tag", "deleted"}, {"path_lower", "/photos/gone.jpg"}, {"name", "gone.jpg"}},
        QJsonObject{{"path_lower", "/photos/notag.jpg"}},
        QJsonObject{{".tag", "file"}, {"path_lower", "/photos/../etc/x"}, {"name", "x"}},
        QJsonObject{{".tag", "file"}, {"path_lower", "/photos/neg.jpg"}, {"name", "neg.jpg"}, {"size", -4}},
        QJsonObject{{".tag", "file"}, {"path_lower", "/photos/str.jpg"}, {"name", "str.jpg"}, {"size", "9"}},
        QJsonObject{{".tag", "file"},
                    {"path_lower", "/photos/date.jpg"},
                    {"name", "date.jpg"},
                    {"server_modified", "yesterday"}},
        QJsonObject{{".tag", "file"}, {"path_lower", "relative.jpg"}, {"name", "relative.jpg"}},
        // A file of a folder the listing never named: kept under a folder made from its path.
        QJsonObject{{".tag", "file"},
                    {"path_lower", "/photos/new/e.jpg"},
                    {"path_display", "/Photos/New/e.jpg"},
                    {"name", "e.jpg"},
                    {"content_hash", "hash-9"},
                    {"size", 3}},
    };
    scanner->Cleanup();
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/photos/"}, {}, {}));
    // The three files of the account and e.jpg make four. The seven entries before e.jpg are each
    // broken or deleted and leave no trace.
    EXPECT_EQ(walk(scanner->VirtualFolderFromPath("/Dropbox/photos/")), 4);
    auto made = scanner->VirtualFolderFromPath("/Dropbox/photos/new/");
    ASSERT_TRUE(made);
    // The folder's name is taken from the file's path_display, since path_lower would give "new".
    EXPECT_EQ(made->DisplayName(), "New");
    EXPECT_TRUE(file("/Dropbox/photos/trip/b.jpg")) << "listed before its folder, still kept";
    EXPECT_EQ(scanner->FileTotals(), 4);
}

TEST_F(DropboxSource, brokenListingsEndTheScanInsteadOfLooping)
{
    struct Case
    {
        const char* name;
        QByteArray body;
        const char* reason = ""; // what the scan tells the user
    };
    const Case cases[] = {
        {"entriesNotArray", R"({"entries":{},"cursor":"c","has_more":false})"},
        {"moreWithoutCursor", R"({"entries":[],"has_more":true})"},
        {"sameCursorAgain", R"({"entries":[],"cursor":"c","has_more":true})"},
        {"notJson", "<html>", "not the JSON"},
        // A listing cut within its entries is no shorter listing.
        {"cutListing", R"({"entries":[{".tag":"folder","name":"Photos","path_lower":"/ph)", "not the JSON"},
    };
    for (const Case& c : cases) {
        server.requests.clear();
        // The stated length matches the body, so even the cut listing arrives as a complete HTTP
        // answer. The failure then has to come from reading the JSON and not from the connection.
        server.rawAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           QByteArray::number(c.body.size()) + "\r\n\r\n" + c.body;
        scanner->Cleanup();
        EXPECT_FALSE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {})) << c.name;
        // The fake gives the same answer to every request. A scanner that kept following the
        // repeated cursor would never finish, so the number of requests is limited too.
        EXPECT_LE(server.requests.size(), 4) << c.name;
        EXPECT_TRUE(scanner->GetLastError().contains(c.reason))
            << c.name << ": " << scanner->GetLastError().toStdString();
    }
}

TEST_F(DropboxSource, relistedFolderKeepsItsEntryAndCountsReachTheRoot)
{
    scanner->Cleanup();
    // Looked up before the scan, so the folder already exists when the scan lists it again.
    auto photos = scanner->VirtualFolderFromPath("/Dropbox/photos/");
    ASSERT_TRUE(photos);
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/photos/"}, {}, {}));
    // The very same object must come back, because a holder of the earlier reference would
    // otherwise look at a folder that is no longer part of the tree.
    EXPECT_EQ(scanner->VirtualFolderFromPath("/Dropbox/photos/"), photos);
    // The count includes b.jpg from the subfolder. The root shows the same 3, as d.txt lies
    // outside the scanned folder.
    EXPECT_EQ(std::static_pointer_cast<TFolder>(photos)->FileCount(), 3);
    auto root = std::static_pointer_cast<TFolder>(scanner->VirtualFolderFromPath("/Dropbox/"));
    EXPECT_EQ(root->FileCount(), 3);
    // Both an unknown folder below the root and a path outside "/Dropbox" give null.
    EXPECT_EQ(scanner->VirtualFolderFromPath("/Dropbox/nothing/"), nullptr);
    EXPECT_EQ(scanner->VirtualFolderFromPath("/elsewhere/"), nullptr);
}

TEST_F(DropboxSource, progressCountsFromZeroInEveryScan)
{
    QList<qint64> currents;
    scanner->SetOnProgress(
        [&](IKvnInterface*, TScanEngineStatus, qint64 total, qint64 current, const QString&) {
            // Reports with a negative current carry no count and are passed over. Each other
            // report adds the pair current and total.
            if (current >= 0)
                currents << current << total;
        });
    for (int run = 0; run < 2; ++run) {
        scanner->Cleanup();
        ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/docs/"}, {}, {}));
        scanner->FileProgress(file("/Dropbox/docs/d.txt"), esProcessing);
    }
    // One file per scan gives the pair 1, 1 each time. A counter carried over from the first scan
    // would show 2 in the second.
    EXPECT_EQ(currents, (QList<qint64>{1, 1, 1, 1}));
}

TEST_F(DropboxSource, unauthorizedListingSignsOutAndTheNextScanSignsInAgain)
{
    // A token the fake does not accept. The scan has to fail with the provider's reason and also
    // drop the token, or the next scan would send it again.
    scanner->Rest().SetAuthCode("expired");
    scanner->Cleanup();
    EXPECT_FALSE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}));
    EXPECT_FALSE(scanner->IsConnected());
    EXPECT_TRUE(scanner->GetLastError().contains("invalid_access_token"));

    int signIns = 0;
    // Plays the browser: it answers the redirect with a code and the state from the address, and
    // counts how often a sign-in is asked for.
    TRESTClient::SetSignInPresenter([&](const QUrl& auth, TOAuthLoopback& listener) {
        ++signIns;
        const QUrlQuery q(auth);
        EXPECT_EQ(auth.path(), "/oauth2/authorize");
        kvntest::browserGet(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                                 "?code=the-code&state=" + q.queryItemValue("state")));
        EXPECT_TRUE(listener.IsFinished());
    });
    scanner->Cleanup();
    EXPECT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}))
        << scanner->GetLastError().toStdString();
    // One sign-in serves all requests of the scan.
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(scanner->IsConnected());
}

TEST_F(DropboxSource, trashRenameAndMoveChangeTheAccount)
{
    scanner->Cleanup();
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}));
    // Filled beforehand, so the check that it is empty proves that MoveFileToTrash wrote to it.
    // There is no local path for a file in the account's trash.
    QString trashPath = "x";
    auto c = file("/Dropbox/photos/c.jpg");
    ASSERT_TRUE(scanner->MoveFileToTrash(c, trashPath));
    EXPECT_TRUE(trashPath.isEmpty());
    EXPECT_EQ(server.trashed(), QStringList{"/photos/c.jpg"});
    // The same file object, kept from before the call, must know that it is in the trash now. It
    // cannot be brought back from here.
    EXPECT_TRUE(scanner->IsFileInTrash(c));
    EXPECT_FALSE(scanner->RestoreFileFromTrash(c, {}));
    EXPECT_TRUE(scanner->SupportsMoveToTrash());
    EXPECT_FALSE(scanner->SupportsDeleteFiles()) << "only the provider's trash is offered";
    EXPECT_TRUE(scanner->SupportsRenameFiles());

    QString error;
    ASSERT_TRUE(scanner->RenameFile(file("/Dropbox/photos/a.jpg"), "renamed.jpg", error));
    EXPECT_TRUE(server.exists("/photos/renamed.jpg"));
    // The new name has to be a plain name. One that leads out of the folder is refused with a
    // reason.
    EXPECT_FALSE(scanner->RenameFile(file("/Dropbox/docs/d.txt"), "../up.txt", error));
    EXPECT_FALSE(error.isEmpty());

    // Cleared so that the folders gathered below are only those made for this move.
    server.requests.clear();
    ASSERT_TRUE(
        scanner->MoveFile(file("/Dropbox/photos/trip/b.jpg"), nullptr, "/Dropbox/new/deeper/", error))
        << error.toStdString();
    EXPECT_TRUE(server.exists("/new/deeper/b.jpg"));
    QStringList created;
    for (const auto& r : server.requests)
        if (r.path == "/2/files/create_folder_v2") {
            created << r.json()["path"].toString();
            // With autorename on, a folder that already exists would be doubled under another name
            // instead of being used.
            EXPECT_FALSE(r.json()["autorename"].toBool());
        }
    // Missing folders are made one level at a time from the top, parent before child.
    EXPECT_EQ(created, (QStringList{"/new", "/new/deeper"}));

    // A move the provider refuses names its reason.
    server.addFile("/Docs/b.jpg", "other");
    // Emptied so that the check below reads the reason of this move and not an earlier text.
    error.clear();
    EXPECT_FALSE(scanner->MoveFile(file("/Dropbox/photos/trip/b.jpg"), nullptr, "/Dropbox/docs/", error));
    EXPECT_TRUE(error.contains("409")) << error.toStdString();
}

TEST_F(DropboxSource, thumbnailFallsBackToTheGenericIconOnce)
{
    // The page icon is what a file without a thumbnail should get; the folder icon is there to be
    // passed over.
    server.iconArchive =
        kvntest::MakeZip({{"icons/page_white48.gif", kDropboxGif}, {"icons/folder.gif", "GIF89a-f"}});
    scanner->Cleanup();
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}));
    EXPECT_EQ(scanner->GetIconOrThumbnail(IVirtualFileRef(file("/Dropbox/photos/a.jpg")), false), "JPEG-a");
    EXPECT_EQ(scanner->GetIconOrThumbnail(IVirtualFileRef(file("/Dropbox/photos/c.jpg")), false), kDropboxGif);
    EXPECT_EQ(scanner->GetIconOrThumbnail(IVirtualFileRef(file("/Dropbox/docs/d.txt")), false), kDropboxGif);
    // c.jpg and d.txt both fall back to the icon, but the archive is fetched once and kept. The
    // thumbnail itself is still tried once for each of the three files.
    EXPECT_EQ(server.paths().count("/static/images/dropbox-api-icons.zip"), 1);
    EXPECT_EQ(server.paths().count("/2/files/get_thumbnail"), 3);
    // The archive was already fetched for c.jpg, so the last request is the thumbnail of d.txt.
    // Its arguments travel as JSON in a header and not in the body.
    const auto arg = QJsonDocument::fromJson(server.requests.last().headers["dropbox-api-arg"]).object();
    EXPECT_EQ(arg["size"].toString(), "w1024h768");
    EXPECT_EQ(arg["path"].toString(), "/docs/d.txt");
    // Cached: a second ask sends nothing.
    const qsizetype before = server.requests.size();
    EXPECT_EQ(scanner->GetIconOrThumbnail(IVirtualFileRef(file("/Dropbox/photos/a.jpg")), false), "JPEG-a");
    EXPECT_EQ(server.requests.size(), before);
}

// The account holds no thumbnail for c.jpg and this test sets no icon archive, so both sources
// fail. The result is then empty instead of an error.
TEST_F(DropboxSource, unreachableIconArchiveGivesNoPicture)
{
    scanner->Cleanup();
    ASSERT_TRUE(scanner->PrepareFoldersForScan({"/Dropbox/"}, {}, {}));
    EXPECT_TRUE(
        scanner->GetIconOrThumbnail(IVirtualFileRef(file("/Dropbox/photos/c.jpg")), false).isEmpty());
}

TEST_F(DropboxSource, choosingAFolderWithoutCredentialsSaysWhyAndOffersTheCloudSettings)
{
    // Without a token and without an application key no sign-in can begin, which is the case the
    // dialog has to explain.
    scanner->Rest().SetAuthCode({});
    scanner->Rest().AuthorizeParams()["ClientID"] = "";
    kvntest::FakeMainWindow window;
    for (const int answer : {mrNo, mrYes}) {
        int pickers = 0;
        // Would report a chosen folder if it were opened, so the zero count below proves that the
        // picker was never reached.
        SetLiveFolderPicker([&](const TLiveFolderRequest&, IVirtualFolderRef&) { return ++pickers > 0; });
        // Made anew in each round, so its count covers this round's single question.
        ScopedScriptedDialog dialog;
        dialog->queueAnswer(answer);
        IVirtualFolderRef chosen;
        EXPECT_FALSE(
            scanner->SelectVirtualFolder("Include to Scan", "Select folder", true, nullptr, chosen, {}));
        // The picker refers to this round's counter and must be removed before that goes out of
        // scope.
        SetLiveFolderPicker({});
        EXPECT_EQ(pickers, 0);
        EXPECT_EQ(chosen, nullptr);
        ASSERT_EQ(dialog->count(), 1u);
        EXPECT_TRUE(dialog->last().message.contains("no cloud credentials"))
            << dialog->last().message.toStdString();
        EXPECT_EQ(dialog->last().buttons, (TMsgDlgButtons{mbYes, mbNo}));
        // Yes asks the main window for the settings' Cloud page; No leaves it.
        EXPECT_EQ(window.cloudSettingsRequests, answer == mrYes ? 1 : 0);
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

} // namespace

} // namespace dropbox_test
