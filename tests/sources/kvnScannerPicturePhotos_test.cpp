// The Photos scanner on libraries made here: a database written with SQLite (the tables and columns
// its query reads) and picture files under Masters/.
#include "sources/kvnScannerPictureIphoto.h"
#include "sources/kvnScannerPicturePhotos.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

using kvnScannerBase::TScannerPictureIphoto;
using kvnScannerBase::TScannerPicturePhotos;

// One picture for writeDatabase: a row of RKMaster and as many rows of RKVersion as versions says.
// The uuid <int> is written as the integer 42 instead of a text, and an empty uuid as an empty
// text.
struct Master
{
    QString uuid;  // of its version; a second version of the same master gets uuid + "-v2"
    QString path;  // imagePath as the database holds it
    QVariant size; // fileSize: a number, or null
    int width = 640;
    int height = 480;
    bool reference = false;
    int versions = 1;
    bool trashed = false;
};

class PhotosLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.filePath("cache")));
        // The library lies two levels below Pictures, the folder the scanner is given, so it has
        // to be searched for.
        library = tmp.filePath("Pictures/Family/My.photoslibrary");
        ASSERT_TRUE(QDir().mkpath(library + "/Masters"));
        ASSERT_TRUE(QDir().mkpath(library + "/database"));
    }
    void TearDown() override
    {
        // The scanner goes before the variable does, because destroying it removes its copy of the
        // database from that cache.
        scanner.reset();
        qunsetenv("XDG_CACHE_HOME");
    }
    QString database() const { return library + "/database/photos.db"; }
    void exec(sqlite3* db, const QString& sql)
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }
    void writeDatabase(const QList<Master>& masters)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database()).constData(), &db), SQLITE_OK);
        // RKVersion.uuid has no declared type, so SQLite keeps an inserted integer as an integer;
        // a TEXT column would turn 42 into text.
        exec(db,
             "CREATE TABLE RKMaster(modelId INTEGER PRIMARY KEY, fileIsReference INTEGER, imagePath TEXT,"
             " fileName TEXT, fileSize INTEGER, width INTEGER, height INTEGER, isInTrash INTEGER);"
             "CREATE TABLE RKVersion(modelId INTEGER PRIMARY KEY, uuid, name TEXT, masterId INTEGER,"
             " masterUuid TEXT, isInTrash INTEGER);"
             "CREATE TABLE RKAlbum(uuid TEXT, name TEXT, isInTrash INTEGER);"
             "CREATE TABLE RKCustomSortOrder(containerUuid TEXT, objectUuid TEXT);");
        int id = 0;
        for (const Master& m : masters) {
            ++id;
            const QString size = m.size.isNull() ? "NULL" : QString::number(m.size.toLongLong());
            // The two-string arg fills %3 and %4 in one step; quotes in the path are doubled, as
            // SQL wants them inside a text.
            exec(db, QString("INSERT INTO RKMaster VALUES(%1, %2, '%3', 'f', %4, %5, %6, %7)")
                         .arg(id)
                         .arg(m.reference ? 1 : 0)
                         .arg(QString(m.path).replace("'", "''"), size)
                         .arg(m.width)
                         .arg(m.height)
                         .arg(m.trashed ? 1 : 0));
            // The uuid two with two versions gives the rows two and two-v2, both with the masterId
            // of the one master. modelId is left out, so SQLite numbers the rows.
            for (int v = 0; v < m.versions; ++v)
                exec(db, QString("INSERT INTO RKVersion(uuid, name, masterId, masterUuid, isInTrash) "
                                 "VALUES(%1, 'n', %2, 'm%2', 0)")
                             .arg(m.uuid == "<int>" ? "42" : "'" + m.uuid + (v ? "-v2" : "") + "'")
                             .arg(id));
        }
        sqlite3_close(db);
    }
    void writePicture(const QString& relative, const QByteArray& bytes)
    {
        const QString path = library + "/Masters/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A maximum of 0 sets no upper limit. The scanner is made on first use and kept, so a test can
    // scan twice or bring its own.
    void scan(qint64 min = 0, qint64 max = 0)
    {
        if (!scanner)
            scanner = std::make_unique<TScannerPicturePhotos>(tmp.filePath("Pictures"));
        scanner->FileSizeMin = min;
        scanner->FileSizeMax = max;
        scanner->SetScanFolderPaths({library});
        // Shows that the library was found; otherwise an empty list of folders would look like a
        // library without duplicates.
        ASSERT_EQ(scanner->GetScanFolderPaths().size(), 1);
        done = false;
        scanner->OnComplete = [this] { done = true; };
        scanner->StartScan();
        ASSERT_TRUE(waitUntil([this] { return done; }));
    }
    // "uuid:group" of the result, in order.
    QStringList result() const
    {
        QStringList out;
        for (const auto& item : scanner->Items())
            out << QString("%1:%2").arg(item->ItemId).arg(item->DuplicateGroup);
        return out;
    }

    QTemporaryDir tmp;
    QString library;
    std::unique_ptr<TScannerPicturePhotos> scanner;
    bool done = false;
};

// a, copy and other all have 12 bytes and the same width and height, so only the content tells
// other apart. The long files have 70,006 bytes: long2 differs from long1 and long3 only in its
// last byte. Their fileSize is null, which must not keep them out. Expected are a with copy, and
// two with two-v2 and l3: five rows.
TEST_F(PhotosLibrary, groupsPicturesByContentAndTheFullDigestDecides)
{
    const QByteArray head(70000, 'h');
    writePicture("2024/a.jpg", "same picture");
    writePicture("2024/a copy.jpg", "same picture");
    writePicture("2024/other.jpg", "some picture"); // same size and pixels, other bytes
    writePicture("long1.jpg", head + "tail-1");
    writePicture("long2.jpg", head + "tail-2"); // agrees on the first 65,521 bytes only
    writePicture("long3.jpg", head + "tail-1");
    writeDatabase({{"a", "/2024/a.jpg", 12},
                   {"copy", "2024/a copy.jpg", 12},
                   {"other", "/2024/other.jpg", 12},
                   {"two", "/long1.jpg", {}, 640, 480, false, 2}, // two versions of one master
                   {"l2", "/long2.jpg", {}},
                   {"l3", "/long3.jpg", {}}});
    scan();
    EXPECT_TRUE(scanner->LastError().isEmpty()) << scanner->LastError().toStdString();
    QStringList got = result();
    ASSERT_EQ(got.size(), 5) << got.join(' ').toStdString();
    // Groups are numbered in sort order; what matters is who is together.
    auto groupOf = [&](const QString& uuid) {
        // The anchor and the colon keep two from matching two-v2. A uuid outside the result gives
        // an empty string.
        return got.filter(QRegularExpression("^" + uuid + ":")).value(0).section(':', 1);
    };
    EXPECT_EQ(groupOf("a"), groupOf("copy"));
    EXPECT_EQ(groupOf("two"), groupOf("two-v2"));
    EXPECT_EQ(groupOf("two"), groupOf("l3"));
    EXPECT_NE(groupOf("a"), groupOf("two"));
    EXPECT_TRUE(groupOf("other").isEmpty());
    EXPECT_TRUE(groupOf("l2").isEmpty());
}

TEST_F(PhotosLibrary, takesSizesStrictlyBetweenTheLimitsAndHoldsLargeOnes)
{
    QList<Master> masters;
    // The size goes into the database only; the file holds just its digits, so 3000000000 needs
    // ten bytes on disk and still tests a size beyond a signed 32-bit number.
    for (const qint64 size : {0LL, 100LL, 101LL, 199LL, 200LL, 3000000000LL})
        for (const char* copy : {"x", "y"}) {
            const QString name = QString("%1%2").arg(size).arg(copy);
            writePicture(name, QByteArray::number(size)); // equal bytes within a size
            masters << Master{name, "/" + name, size};
        }
    writeDatabase(masters);
    // Both limits are left out: 100 and 200 do not appear, 101 and 199 do.
    scan(100, 200);
    EXPECT_EQ(result(), (QStringList{"101x:1", "101y:1", "199x:2", "199y:2"}));
    scan();
    // Without limits five of the six pairs come, as size 0 is not above the minimum of 0.
    ASSERT_EQ(scanner->FItems().size(), 10);
    EXPECT_EQ(scanner->FItems().last()->FSize(), 3000000000LL);
    // One picture of each pair counts as the duplicate, so each size is added once.
    EXPECT_EQ(scanner->SummaryInfo().DuplicateItemsSize, 100 + 101 + 199 + 200 + 3000000000LL);
}

TEST_F(PhotosLibrary, picturesThatCannotBeReadAreNeverAlike)
{
    // Directories where the pictures should be: they exist, but give no bytes.
    QDir().mkpath(library + "/Masters/a.jpg");
    QDir().mkpath(library + "/Masters/b.jpg");
    // Equal size, width and height make the two look alike in the database, so it has to be the
    // failed reading that keeps them apart.
    writeDatabase({{"a", "/a.jpg", 50}, {"b", "/b.jpg", 50}});
    scan();
    EXPECT_TRUE(result().isEmpty()) << result().join(' ').toStdString();
}

TEST_F(PhotosLibrary, refusesPathsAndRowsThatLeaveTheLibraryOrHaveNoIdentity)
{
    // All the pictures hold the same seven bytes, so a row taken wrongly would join the group if
    // its file can be read.
    QFile outside(tmp.filePath("Pictures/outside.jpg"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("picture");
    outside.close();
    writePicture("in.jpg", "picture");
    writePicture("in2.jpg", "picture");
    // ref shows that an absolute path outside the library is accepted on a row marked as a
    // reference, relativeRef that a relative one is not. The empty uuid, the integer one and the
    // master in the trash are left out, although their files lie in the library and can be read.
    writeDatabase({{"escape", "/../../outside.jpg", 7},
                   {"escape2", "/sub/../../../outside.jpg", 7},
                   {"relativeRef", "Pictures/outside.jpg", 7, 640, 480, true},
                   {"", "/in.jpg", 7},
                   {"<int>", "/in2.jpg", 7},
                   {"ref", tmp.filePath("Pictures/outside.jpg"), 7, 640, 480, true},
                   {"in", "/in.jpg", 7},
                   {"gone", "/in2.jpg", 7, 640, 480, false, 1, true}});
    scan();
    QStringList got = result();
    got.sort();
    EXPECT_EQ(got, (QStringList{"in:1", "ref:1"}));
}

TEST_F(PhotosLibrary, anEmptyLibraryGivesNothingAndTheCopyGoesWithTheScanner)
{
    writeDatabase({});
    // Read before the scan, to be compared byte for byte at the end.
    const QByteArray before = [&] {
        QFile f(database());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    scan();
    EXPECT_TRUE(scanner->Items().isEmpty());
    EXPECT_TRUE(scanner->LastError().isEmpty());
    const QStringList all = [&] {
        QStringList found;
        // Searched through the whole cache, so the test does not depend on the folder the copy is
        // put in.
        QDirIterator it(tmp.filePath("cache"), {"*.kvncopy"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }();
    ASSERT_EQ(all.size(), 1);
    EXPECT_FALSE(all[0].startsWith(library)) << "the copy is not written into the library";
    EXPECT_TRUE(QDir(library + "/database").entryList({"*.kvncopy"}).isEmpty());
    scanner.reset();
    EXPECT_FALSE(QFile::exists(all[0]));
    QFile f(database());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "the library's database is only read";
}

TEST_F(PhotosLibrary, findsEachLibraryOnceWhateverPathNamesIt)
{
    writeDatabase({});
    // This one has its folder spelled Database and no database file in it; it counts as a library
    // all the same.
    QDir().mkpath(tmp.filePath("Pictures/Other.photoslibrary/Database"));
    scanner = std::make_unique<TScannerPicturePhotos>(tmp.filePath("Pictures"));
    ASSERT_EQ(scanner->RootFolder().Childs().size(), 2);
    // AddLibrary returns false for a library the tree already has: neither the closing slash nor
    // the detour through .. makes it a new one.
    EXPECT_FALSE(scanner->AddLibrary(library + "/"));
    EXPECT_FALSE(scanner->AddLibrary(tmp.filePath("Pictures/Family/../Family/My.photoslibrary")));
    EXPECT_EQ(scanner->RootFolder().Childs().size(), 2);
    // Only whole libraries, named exactly, are scan folders.
    scanner->SetScanFolderPaths({library + "/Masters", library.toUpper()});
    EXPECT_TRUE(scanner->GetScanFolderPaths().isEmpty());
    scanner->SetExcludeFolderPaths({library});
    EXPECT_EQ(scanner->GetExcludeFolderPaths(), QStringList{library + "/"});
}

// Adding a scan folder: no library found asks whether the user will name one and then browses for
// it; one library is taken without asking; more go through the folder picker. The scan list then
// holds the chosen library alone.
TEST_F(PhotosLibrary, addingAScanFolderAsksBrowsesOrPicksByTheLibrariesFound)
{
    ScopedScriptedDialog dialog;
    writeDatabase({});
    QStringList browsedFrom;
    QString browseAnswer;
    // Takes the place of the folder dialog: it keeps where browsing would start and returns
    // browseAnswer as it is at the time of the call.
    kvnScannerBase::SetLibraryBrowser([&](const QString& start) {
        browsedFrom << start;
        return browseAnswer;
    });
    int picked = 0;
    std::shared_ptr<kvnScannerBase::TFolderBase> pickAnswer;
    kvnScannerBase::SetLibraryFolderPicker([&](kvnScannerBase::TScannerBase&) {
        ++picked;
        return pickAnswer;
    });
    // Both hooks would outlive this test and refer to its locals, so they are taken out on every
    // way out of it, a failed ASSERT included.
    const auto restore = qScopeGuard([] {
        kvnScannerBase::SetLibraryBrowser({});
        kvnScannerBase::SetLibraryFolderPicker({});
    });

    // None found: the question; Cancel changes nothing, Yes browses.
    const QString empty = tmp.filePath("Empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    scanner = std::make_unique<TScannerPicturePhotos>(empty);
    dialog->setFallback(mrCancel);
    EXPECT_TRUE(scanner->AddScanFolderFromDialog().isEmpty());
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message,
              "Cannot find Photos library. Do you want to specify its location manually?");
    EXPECT_EQ(dialog->last().type, mtConfirmation);
    EXPECT_TRUE(browsedFrom.isEmpty());
    dialog->setFallback(mrYes);
    browseAnswer = library;
    // The browsed library lies outside the folder that was searched; it is added all the same and
    // returned with its closing slash.
    EXPECT_EQ(scanner->AddScanFolderFromDialog(), library + "/");
    EXPECT_EQ(browsedFrom, QStringList{empty});
    EXPECT_EQ(scanner->GetScanFolderPaths(), QStringList{library + "/"});
    EXPECT_EQ(picked, 0);

    // One found: taken without a question; it replaces what the list held.
    scanner = std::make_unique<TScannerPicturePhotos>(tmp.filePath("Pictures"));
    // The count from before: an unchanged count means that no question was asked.
    const size_t asked = dialog->count();
    EXPECT_EQ(scanner->AddScanFolderFromDialog(), library + "/");
    EXPECT_EQ(dialog->count(), asked);

    // Two found: the picker chooses; the library already in the list is no new one.
    const QString other = tmp.filePath("Pictures/Other.photoslibrary");
    ASSERT_TRUE(QDir().mkpath(other + "/Database"));
    scanner = std::make_unique<TScannerPicturePhotos>(tmp.filePath("Pictures"));
    ASSERT_EQ(scanner->RootFolder().Childs().size(), 2);
    // A library folder is named by its whole path, here without the closing slash.
    for (const auto& child : scanner->RootFolder().Childs())
        if (child->FName == other)
            pickAnswer = child;
    ASSERT_TRUE(pickAnswer);
    scanner->SetScanFolderPaths({library});
    EXPECT_EQ(scanner->AddScanFolderFromDialog(), other + "/");
    EXPECT_EQ(scanner->GetScanFolderPaths(), QStringList{other + "/"}) << "the chosen library alone";
    // The picker runs again and gives the same library, but it is in the list already, so nothing
    // is returned.
    EXPECT_TRUE(scanner->AddScanFolderFromDialog().isEmpty());
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(dialog->count(), asked);
}

TEST_F(PhotosLibrary, picturesArePreviewedFromTheirFiles)
{
    writePicture("a.jpg", "same");
    writePicture("b.jpg", "same");
    writeDatabase({{"A", "/a.jpg", 4}, {"B", "/b.jpg", 4}});
    scan();
    ASSERT_EQ(scanner->Items().size(), 2);
    for (const auto& item : scanner->Items()) {
        EXPECT_TRUE(scanner->CanPreviewFile(item.get()));
        // The uuids are the upper-case file names, so item A must lead to Masters/a.jpg.
        EXPECT_EQ(scanner->GetPreviewFilePath(item.get()),
                  library + "/Masters/" + item->ItemId.toLower() + ".jpg");
    }
}

// Another program holds the database locked while the scan waits for it.
TEST_F(PhotosLibrary, aLockedLibraryIsWaitedForUntilFreedOrStopped)
{
    writePicture("a.jpg", "pic");
    writePicture("b.jpg", "pic");
    writeDatabase({{"a", "/a.jpg", 3}, {"b", "/b.jpg", 3}});
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "freed");
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(database()).constData(), &holder), SQLITE_OK);
        // The exclusive transaction keeps the scanner from reading the database until COMMIT or
        // the end of the connection.
        exec(holder, "BEGIN EXCLUSIVE");
        scanner = std::make_unique<TScannerPicturePhotos>(tmp.filePath("Pictures"));
        // Sixty waits of 1000 milliseconds, a minute in all: enough that the scan does not give up
        // by itself within the 300 below or the 20000 of the wait.
        scanner->DatabaseLimits() = {60, 1000};
        scanner->SetScanFolderPaths({library});
        done = false;
        scanner->OnComplete = [this] { done = true; };
        scanner->StartScan();
        runEventsFor(300);
        EXPECT_FALSE(done) << "still waiting for the lock";
        if (stop)
            scanner->CancelScan();
        else
            exec(holder, "COMMIT");
        // Sixty waits of a second would go past this: the stop or the freed lock ended the wait.
        EXPECT_TRUE(waitUntil([this] { return done; }, 20000));
        EXPECT_EQ(scanner->Items().size(), stop ? 0 : 2);
        // After a stop the transaction is still open; closing the connection rolls it back and
        // frees the lock for the next round.
        sqlite3_close(holder);
    }
}

TEST_F(PhotosLibrary, deletingFromTheLibraryIsRefusedWithAReason)
{
    writePicture("a.jpg", "pic");
    writePicture("b.jpg", "pic");
    writeDatabase({{"a", "/a.jpg", 3}, {"b", "/b.jpg", 3}});
    scan();
    ASSERT_EQ(scanner->FItems().size(), 2);
    ::TItemBase* item = scanner->FItems()[0].get();
    EXPECT_FALSE(scanner->DeleteItem(item));
    EXPECT_FALSE(scanner->LastDeleteError().isEmpty());
    EXPECT_FALSE(item->FIsDeleted());
    EXPECT_TRUE(QFile::exists(library + "/Masters/a.jpg"));
}

TEST(IphotoScanner, findsNoLibraryAndNoPicture)
{
    TScannerPictureIphoto scanner;
    EXPECT_TRUE(scanner.RootFolder().Childs().isEmpty());
    bool done = false;
    scanner.OnComplete = [&] { done = true; };
    // A scan without folders has to report its end as well, or the wait would run out.
    scanner.StartScan();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(scanner.FItems().isEmpty());
}

} // namespace
