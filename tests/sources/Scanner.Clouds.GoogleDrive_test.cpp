// The Google Drive source against the fake drive over loopback HTTP: what it asks for, what it keeps
// of the answers, and what its changes do to the drive.
#include "core/kvnSettings.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"
#include "support/FakeGoogleDrive.h"

#include <gtest/gtest.h>

using kvntest::FakeGoogleDrive;
// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace google_drive_test {

using namespace Scanner::Clouds::GoogleDrive;

namespace {

// The queries are compared letter by letter, spaces included, and this part ends without a space.
// Presentations and drawings are not named in it, so a drive may still send them and they have to
// be dropped when the answer is read.
const QString kBase = "(mimeType != 'application/vnd.google-apps.folder') and "
                      "(mimeType != 'application/vnd.google-apps.document') and "
                      "(mimeType != 'application/vnd.google-apps.spreadsheet')";

// Calls the source directly, without an engine. A test fills the fake drive, calls prepare() to
// have it listed, and then reads the resulting tree by path or changes files through the source.
class GoogleDriveSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = Settings.ScanOptions;
        // These three options change what is listed or removed. They start switched off, and a
        // test that needs one turns it on before prepare().
        Settings.ScanOptions.set(soRemoveEmpty, false);
        Settings.ScanOptions.set(soRemoveZero, false);
        Settings.ScanOptions.set(soLostGoogleDrive, false);
        scanner =
            std::make_shared<TScanner>(THosts{server.base(), server.base(), server.base()}, "client-id");
        scanner->Rest().SetAuthCode(server.token);
        // Replaces the wait between retries with one that returns at once, so a test that meets a
        // failing answer does not sit through real delays.
        scanner->Rest().SetRetryWaiter([](int) { return true; });
    }
    void TearDown() override { Settings.ScanOptions = saved; }

    // Cleans up first, so a test can call it again after changing the options or the folders and
    // get a fresh listing.
    bool prepare(const QStringList& includes, const QStringList& excludes = {})
    {
        scanner->Cleanup();
        return scanner->PrepareFoldersForScan(includes, excludes, {});
    }
    // Titles of the files the walk would see in the folder at this path.
    QStringList filesIn(const QString& path)
    {
        QStringList titles;
        for (const auto& f : scanner->GetVirtualFiles(scanner->VirtualFolderFromPath(path)))
            titles << f->DisplayName();
        // Sorting makes the result independent of the order of the answers. The order is
        // case-sensitive, with capitals before small letters.
        titles.sort();
        return titles;
    }
    QStringList subFolders(const QString& path)
    {
        QStringList paths;
        for (const auto& f : scanner->GetVirtualSubFolders(scanner->VirtualFolderFromPath(path)))
            paths << f->DisplayPath();
        paths.sort();
        return paths;
    }
    // Gives the first file with this title, or null. The title is the one the source holds, so
    // after a rename the old one finds nothing.
    IVirtualFileRef file(const QString& folder, const QString& title)
    {
        for (const auto& f : scanner->GetVirtualFiles(scanner->VirtualFolderFromPath(folder)))
            if (f->DisplayName() == title)
                return f;
        return nullptr;
    }

    TKvnScanOptions saved;
    FakeGoogleDrive server;
    std::shared_ptr<TScanner> scanner;
};

TEST_F(GoogleDriveSource, asksForTheFilesOfOneOrTwoFoldersWithTheExactQuery)
{
    const QString photos = server.addFolder("Photos");
    const QString docs = server.addFolder("Docs");
    const QString trip = server.addFolder("Trip", photos);
    // Docs has no subfolders, so one id is asked for. Photos below brings Trip along, which gives
    // two ids and the form with "or" and outer brackets.
    ASSERT_TRUE(prepare({"/My Drive/Docs/"}));
    // The folders are listed before the files, so the last query is the one for files and the
    // first one is the one for folders.
    EXPECT_EQ(server.queries().last(), kBase + "and  ('" + docs + "' in parents)");
    ASSERT_TRUE(prepare({"/My Drive/Photos"}));
    EXPECT_EQ(server.queries().last(),
              kBase + " and ( ('" + photos + "' in parents) or  ('" + trip + "' in parents))");
    EXPECT_EQ(server.queries().first(), "mimeType = 'application/vnd.google-apps.folder'");
}

TEST_F(GoogleDriveSource, tooManyFoldersDropTheParentClauseAndStillAttachEachFile)
{
    const QString top = server.addFolder("Top");
    QString deepest;
    // Top and its 100 subfolders make 101 ids, enough for the source to leave the parent clause
    // out.
    for (int i = 0; i < 100; ++i)
        deepest = server.addFolder(QString("sub%1").arg(i), top);
    server.addFile("deep.jpg", deepest, "m1");
    const QString other = server.addFolder("Other");
    server.addFile("elsewhere.jpg", other, "m2");
    // A file with no parent at all. Without the parent clause the answer covers the whole drive,
    // so this file and the one in Other arrive too, and this one is attached to the root.
    server.item(server.addFile("loose.jpg", {}, "m3")).parents.clear();
    // With 102 folders and 50 to a page, the folder listing has to follow page tokens to find
    // sub99.
    server.pageSize = 50;
    ASSERT_TRUE(prepare({"/My Drive/Top/"}));
    EXPECT_EQ(server.queries().last(), kBase);
    EXPECT_EQ(filesIn("/My Drive/Top/sub99/"), QStringList{"deep.jpg"});
    EXPECT_EQ(filesIn("/My Drive/Other/"), QStringList{"elsewhere.jpg"});
    EXPECT_EQ(filesIn("/My Drive/"), QStringList{"loose.jpg"});
}

TEST_F(GoogleDriveSource, aDriveOfThousandsOfFoldersIsWalkedWholeAndDeepChainsEnd)
{
    QString deepest;
    // 40 top folders with 50 subfolders each are 2040 folders holding 2000 files, and the chain
    // below adds 1000 folders and one file.
    for (int top = 0; top < 40; ++top) {
        const QString t = server.addFolder(QString("t%1").arg(top));
        for (int sub = 0; sub < 50; ++sub)
            server.addFile("x.jpg", server.addFolder(QString("s%1").arg(sub), t), QString("m%1").arg(top));
    }
    // The empty parent puts the first "d" in the root; each further one goes inside the one
    // before, 1000 levels deep.
    QString parent;
    for (int level = 0; level < 1000; ++level)
        parent = server.addFolder("d", parent);
    server.addFile("deep.jpg", parent, "md");
    // 2001 files at 500 to a page take five pages, so the total below is right only if each page
    // was read.
    server.pageSize = 500;
    ASSERT_TRUE(prepare({"/My Drive/"}));
    EXPECT_EQ(server.queries().last(), kBase) << "thousands of ids make no query";
    EXPECT_EQ(filesIn("/My Drive/t39/s49/"), QStringList{"x.jpg"});
    EXPECT_EQ(scanner->FileTotals(), 40 * 50 + 1);
    // Builds the path "/My Drive/d/d/.../" with 1000 steps, to show that the deepest folder can
    // still be reached by its path.
    QString path = "/My Drive/";
    for (int level = 0; level < 1000; ++level)
        path += "d/";
    EXPECT_EQ(filesIn(path), QStringList{"deep.jpg"});
}

TEST_F(GoogleDriveSource, keepsOnlyFilesWithContentAndAnIdentity)
{
    const QString photos = server.addFolder("Photos");
    server.addFile("a.jpg", photos, "md5-a", 10);
    // Two files share this title and checksum and only the second is trashed, so exactly one
    // gone.jpg may be left in the list.
    server.addFile("gone.jpg", photos, "md5-a", 10);
    server.item(server.addFile("gone.jpg", photos, "md5-a", 10)).trashed = true;
    server.addFile("Notes", photos, "", 0, "application/vnd.google-apps.document");
    // The file query does not exclude these two kinds, so it is their type in the answer that
    // keeps them out.
    server.addFile("Slides", photos, "", 0, "application/vnd.google-apps.presentation");
    server.addFile("Drawing", photos, "", 0, "application/vnd.google-apps.drawing");
    server.addFile("no-sum.bin", photos, "", 30);
    server.item(server.addFolder("Binned", photos)).trashed = true;
    ASSERT_TRUE(prepare({"/My Drive/Photos/"}));
    EXPECT_EQ(filesIn("/My Drive/Photos/"), (QStringList{"a.jpg", "gone.jpg", "no-sum.bin"}));
    EXPECT_TRUE(subFolders("/My Drive/Photos/").isEmpty());
    // The checksum gives a file its identity. A file without one is listed with its size, but its
    // identity stays empty, so there is nothing to match it by.
    EXPECT_FALSE(scanner->GetVirtualFileUID(file("/My Drive/Photos/", "a.jpg")).IsEmpty());
    EXPECT_TRUE(scanner->GetVirtualFileUID(file("/My Drive/Photos/", "no-sum.bin")).IsEmpty());
    EXPECT_EQ(scanner->GetFileSize(file("/My Drive/Photos/", "no-sum.bin")), 30);
    // a.jpg, one gone.jpg and no-sum.bin: trashed files and native documents do not count.
    EXPECT_EQ(scanner->FileTotals(), 3);
}

TEST_F(GoogleDriveSource, parentlessFoldersGoToTheRootOnlyWhenLostOnesAreWanted)
{
    const QString lost = server.addFolder("Lost");
    // Clearing the parents leaves a folder that hangs nowhere, while its file still names it as
    // parent.
    server.item(lost).parents.clear();
    server.addFile("in-lost.jpg", lost, "m1");
    // The same drive is read twice. Without the option neither the folder nor its file can be
    // reached, and asking for the path gives an empty list; with it the folder hangs under the
    // root.
    for (const bool wanted : {false, true}) {
        Settings.ScanOptions.set(soLostGoogleDrive, wanted);
        ASSERT_TRUE(prepare({"/My Drive/"}));
        EXPECT_EQ(subFolders("/My Drive/"), wanted ? QStringList{"/My Drive/Lost/"} : QStringList{})
            << wanted;
        EXPECT_EQ(filesIn("/My Drive/Lost/"), wanted ? QStringList{"in-lost.jpg"} : QStringList{}) << wanted;
    }
}

TEST_F(GoogleDriveSource, givesEveryFolderItsOwnPathAndSurvivesParentCycles)
{
    const QString first = server.addFolder("Same");
    // Differs from the first title only in case. The first folder keeps the plain path and this
    // one gets its id added in brackets, so that the two paths stay distinct.
    const QString second = server.addFolder("same");
    server.addFile("one.jpg", first, "m1");
    server.addFile("two.jpg", second, "m2");
    // A slash in a title would split the path, so it appears as the look-alike character U+2215
    // and the folder stays a single step.
    server.addFolder("a/b", {});
    const QString x = server.addFolder("X");
    const QString y = server.addFolder("Y", x);
    server.item(x).parents = {y}; // x and y are each other's parent
    const QString self = server.addFolder("Self");
    // Neither this folder nor the X and Y pair leads up to the root, so none of them is listed,
    // and following their parents must not go on without end.
    server.item(self).parents = {self};
    ASSERT_TRUE(prepare({"/My Drive/"}));
    const QStringList paths = subFolders("/My Drive/");
    EXPECT_EQ(paths,
              (QStringList{"/My Drive/Same/", "/My Drive/a\u2215b/", "/My Drive/same (" + second + ")/"}));
    EXPECT_EQ(filesIn("/My Drive/Same/"), QStringList{"one.jpg"});
    EXPECT_EQ(filesIn("/My Drive/same (" + second + ")/"), QStringList{"two.jpg"});
}

TEST_F(GoogleDriveSource, excludesWholeFoldersOnly)
{
    const QString a = server.addFolder("a");
    const QString root2 = server.addFolder("x");
    // A folder titled like the root, with its own "a" inside, so the excluded text "/My Drive/a/"
    // also occurs in the middle of a path that has to be kept.
    const QString inner = server.addFolder("My Drive", root2);
    const QString innerA = server.addFolder("a", inner);
    server.addFile("kept.jpg", innerA, "m1");
    server.addFile("dropped.jpg", a, "m2");
    // "ab" begins with the excluded name. Only a comparison that includes the closing slash tells
    // the two apart.
    server.addFile("ab.jpg", server.addFolder("ab"), "m3");
    ASSERT_TRUE(prepare({"/My Drive/"}, {"/My Drive/a/"}));
    const QString q = server.queries().last();
    // The id is looked for with its quotes, so one id that begins another cannot give a false
    // match.
    EXPECT_FALSE(q.contains("'" + a + "'")) << q.toStdString();
    EXPECT_TRUE(q.contains("'" + innerA + "'")) << q.toStdString();
    EXPECT_EQ(filesIn("/My Drive/x/My Drive/a/"), QStringList{"kept.jpg"});
    EXPECT_EQ(filesIn("/My Drive/ab/"), QStringList{"ab.jpg"});
}

// Members the source cannot trust: the item is skipped, the rest of the page is kept.
TEST_F(GoogleDriveSource, skipsItemsWithBrokenMembers)
{
    const QString photos = server.addFolder("Photos");
    server.addFile("good.jpg", photos, "m1");
    // The proper parent, used wherever the parents are not themselves the broken member: an item
    // accepted by mistake would then show up in Photos next to good.jpg.
    const QJsonArray parents{QJsonObject{{"id", photos}}};
    const QJsonObject broken[] = {
        {{"title", "no-id.jpg"}, {"parents", parents}},
        {{"id", "x1"}, {"parents", parents}},
        {{"id", "x2"}, {"title", "parents-text.jpg"}, {"parents", photos}},
        {{"id", "x3"}, {"title", "negative.jpg"}, {"parents", parents}, {"fileSize", "-5"}},
        {{"id", "x4"}, {"title", "size-word.jpg"}, {"parents", parents}, {"fileSize", "big"}},
        {{"id", "x5"}, {"title", "fraction.jpg"}, {"parents", parents}, {"fileSize", 1.5}},
        {{"id", "x6"}, {"title", "date.jpg"}, {"parents", parents}, {"modifiedDate", "yesterday"}},
        {{"id", "x7"}, {"title", "labels.jpg"}, {"parents", parents}, {"labels", "trashed"}},
        {{"id", "x/8"}, {"title", "slash-id.jpg"}, {"parents", parents}},
        {{"id", "x9"}, {"title", "parent-no-id.jpg"}, {"parents", QJsonArray{QJsonObject{}}}},
    };
    // These go into the listing as they are, since addFile builds only well-formed entries.
    for (const QJsonObject& item : broken)
        server.extraItems.append(item);
    server.pageSize = 100;
    ASSERT_TRUE(prepare({"/My Drive/Photos/"}));
    EXPECT_EQ(filesIn("/My Drive/Photos/"), QStringList{"good.jpg"});
}

TEST_F(GoogleDriveSource, aListingThatRepeatsItsPageTokenFails)
{
    server.addFolder("Photos");
    // This one answer serves for each request, so the next page token is "again" every time. A
    // source that simply followed tokens would never stop; the repeat has to end the listing as a
    // failure within three requests.
    server.rawAnswer = kvntest::httpReply(200, R"({"items":[],"nextPageToken":"again"})");
    EXPECT_FALSE(prepare({"/My Drive/Photos/"}));
    EXPECT_LE(server.requests.size(), 3);
}

TEST_F(GoogleDriveSource, trashesAndDeletesOnceEach)
{
    const QString photos = server.addFolder("Photos");
    const QString a = server.addFile("a.jpg", photos, "m1");
    const QString b = server.addFile("b.jpg", photos, "m2");
    server.addFile("c.jpg", photos, "m3");
    ASSERT_TRUE(prepare({"/My Drive/Photos/"}));
    QString trashPath, error;
    const IVirtualFileRef fa = file("/My Drive/Photos/", "a.jpg");
    ASSERT_TRUE(scanner->MoveFileToTrash(fa, trashPath));
    EXPECT_TRUE(server.isTrashed(a));
    EXPECT_TRUE(scanner->IsFileInTrash(fa));
    // The second call succeeds from the source's own mark and sends nothing, which is why the
    // count of trash requests stays at one.
    ASSERT_TRUE(scanner->MoveFileToTrash(fa, trashPath));
    EXPECT_EQ(server.count("POST", "/trash"), 1);

    const IVirtualFileRef fb = file("/My Drive/Photos/", "b.jpg");
    ASSERT_TRUE(scanner->DeleteFile(fb, error)) << error.toStdString();
    EXPECT_FALSE(server.exists(b));
    // The file is already gone from the drive, so a second request would fail as it does for c.jpg
    // below. Success here means that the source remembered its own deletion.
    ASSERT_TRUE(scanner->DeleteFile(fb, error));
    EXPECT_EQ(server.count("DELETE", "/" + b), 1);

    // For a file, restoring also clears the mark in the source, not just the state on the drive.
    ASSERT_TRUE(scanner->RestoreFileFromTrash(fa, {}));
    EXPECT_FALSE(server.isTrashed(a));
    EXPECT_FALSE(scanner->IsFileInTrash(fa));
    // A file that is gone on the drive is a failure with the provider's reason.
    const IVirtualFileRef fc = file("/My Drive/Photos/", "c.jpg");
    // Removed behind the source's back: it still holds the file as present, sends the request and
    // gets the 404.
    server.items.erase(fc->InternalID());
    EXPECT_FALSE(scanner->DeleteFile(fc, error));
    EXPECT_TRUE(error.contains("404")) << error.toStdString();
    // A failed deletion must not leave the file marked as gone, or a later attempt would report
    // success without asking.
    EXPECT_FALSE(scanner->IsFileInTrash(fc));
}

// With "remove empty folders" on: which folders go after the last file went, asked of the drive.
struct EmptyCase
{
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    bool trash;      // trash the file, else delete it
    bool removeZero; // soRemoveZero
    int otherFiles;  // further listed files of size 100 left in the folder
    bool zeroFile;   // a listed file of 0 bytes in the folder
    bool hiddenDoc;  // a native document the scan never listed
    // The expected end: true when the folder itself lands in the drive's trash.
    bool folderGoes;
};

// Takes setup and helpers from the plain fixture and adds one table row for each run.
class GoogleDriveEmptyFolders : public GoogleDriveSource, public ::testing::WithParamInterface<EmptyCase>
{
};

TEST_P(GoogleDriveEmptyFolders, removesAFolderOnlyWhenTheDriveSaysItIsEmpty)
{
    const EmptyCase& c = GetParam();
    // SetUp has just cleared both options, so the row's choice is set here, before the listing and
    // the change.
    Settings.ScanOptions.set(soRemoveEmpty, true);
    Settings.ScanOptions.set(soRemoveZero, c.removeZero);
    const QString photos = server.addFolder("Photos");
    const QString folder = server.addFolder("Trip", photos);
    server.addFile("a.jpg", folder, "m1");
    for (int i = 0; i < c.otherFiles; ++i)
        server.addFile(QString("o%1.jpg").arg(i), folder, QString("o%1").arg(i));
    const QString zero = c.zeroFile ? server.addFile("zero.txt", folder, "z", 0) : QString();
    // The file query leaves documents out, so the source has no record of this one. Only a
    // question to the drive can show that the folder is not empty.
    if (c.hiddenDoc)
        server.addFile("Plan", folder, "", 0, "application/vnd.google-apps.document");
    ASSERT_TRUE(prepare({"/My Drive/Photos/"}));
    const IVirtualFileRef a = file("/My Drive/Photos/Trip/", "a.jpg");
    ASSERT_TRUE(a);
    QString trashPath, error;
    ASSERT_TRUE(c.trash ? scanner->MoveFileToTrash(a, trashPath) : scanner->DeleteFile(a, error));
    // The folder counts as gone only if it is in the trash. That holds for the rows that delete
    // the file for good as well: the file's entry vanishes, the folder's does not.
    EXPECT_EQ(server.exists(folder) && server.isTrashed(folder), c.folderGoes);
    EXPECT_TRUE(server.exists(folder)) << "a folder left empty goes to the trash, never for good";
    EXPECT_FALSE(server.isTrashed(photos)) << "only the file's own folder is looked at";
    if (c.zeroFile) {
        // The empty file goes only with its option on. In the row zeroFileTrashedFirst it is
        // trashed after a.jpg, nothing is left, and the folder follows.
        EXPECT_EQ(server.isTrashed(zero), c.removeZero);
    }
}

// In the last row the document has size 0 and soRemoveZero is on, yet the folder stays: a native
// document is not treated as an empty file.
INSTANTIATE_TEST_SUITE_P(
    Table, GoogleDriveEmptyFolders,
    ::testing::Values(EmptyCase{"lastFileTrashed", true, false, 0, false, false, true},
                      EmptyCase{"lastFileDeleted", false, false, 0, false, false, true},
                      EmptyCase{"oneFileLeft", true, false, 1, false, false, false},
                      EmptyCase{"zeroFileKeepsItWithoutTheOption", true, false, 0, true, false, false},
                      EmptyCase{"zeroFileTrashedFirst", true, true, 0, true, false, true},
                      EmptyCase{"unlistedDocumentKeepsIt", true, false, 0, false, true, false},
                      EmptyCase{"unlistedDocumentKeepsItOnDelete", false, true, 0, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GoogleDriveSource, restoringAFolderKeepsItsMark)
{
    const QString trip = server.addFolder("Trip");
    ASSERT_TRUE(prepare({"/My Drive/"}));
    const IVirtualFolderRef folder = scanner->VirtualFolderFromPath("/My Drive/Trip/");
    QString trashPath;
    ASSERT_TRUE(scanner->MoveFolderToTrash(folder, trashPath));
    EXPECT_TRUE(server.isTrashed(trip));
    ASSERT_TRUE(scanner->RestoreFolderFromTrash(folder, {}));
    EXPECT_FALSE(server.isTrashed(trip));
    // Unlike a file, a restored folder keeps its mark in the source. This second call therefore
    // reports success without a request, and the folder stays out of the trash on the drive.
    ASSERT_TRUE(scanner->MoveFolderToTrash(folder, trashPath));
    EXPECT_EQ(server.count("POST", "/trash"), 1) << "the folder still counts as trashed by us";
}

TEST_F(GoogleDriveSource, renamesMovesAndMakesTheFoldersOnTheWay)
{
    const QString photos = server.addFolder("Photos");
    const QString a = server.addFile("a.jpg", photos, "m1");
    ASSERT_TRUE(prepare({"/My Drive/"}));
    QString error;
    const IVirtualFileRef fa = file("/My Drive/Photos/", "a.jpg");
    ASSERT_TRUE(scanner->RenameFile(fa, "kept.jpg", error)) << error.toStdString();
    EXPECT_EQ(server.item(a).title, "kept.jpg");
    // An empty name is refused, and the file keeps the title it was just given.
    EXPECT_FALSE(scanner->RenameFile(fa, "", error));
    // Neither Sorted nor 2024 exists, so both are made on the way, each inside the one before. The
    // path may come without a closing slash.
    ASSERT_TRUE(scanner->MoveFile(fa, nullptr, "/My Drive/Sorted/2024", error)) << error.toStdString();
    const QString sorted = server.item(a).parents.value(0);
    ASSERT_TRUE(server.exists(sorted));
    EXPECT_EQ(server.item(sorted).title, "2024");
    // Climbs from the file's new parent to that folder's own parent, to show that 2024 was made
    // inside Sorted and not beside it.
    EXPECT_EQ(server.item(server.item(sorted).parents.value(0)).title, "Sorted");
    EXPECT_EQ(server.item(a).parents, QStringList{sorted}) << "the old parent is removed";
    // There is no new prepare() before this, so the source has to update its own tree: the new
    // folders, the new title, and the file's removal from Photos.
    EXPECT_EQ(filesIn("/My Drive/Sorted/2024/"), QStringList{"kept.jpg"});
    EXPECT_TRUE(filesIn("/My Drive/Photos/").isEmpty());
}

} // namespace

} // namespace google_drive_test
