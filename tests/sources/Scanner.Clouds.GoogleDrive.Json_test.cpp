// The drive's answers as the source reads them: what is taken, and what is refused.
#include "sources/Scanner.Clouds.GoogleDrive.Json.h"

#include <gtest/gtest.h>
#include <QJsonDocument>

// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace google_drive_json_test {

using namespace Scanner::Clouds::GoogleDrive;

namespace {

// Text that is not a JSON object gives an empty QJsonObject and no failure here, so a typing slip
// in one of the refused texts would still be refused, but as an item without an id.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(GoogleDriveJson, readsAFileResource)
{
    TResponseMetadata m;
    QString error;
    // The size comes as text, and 4294967296 is 2^32: cut to 32 bits it would read as 0.
    ASSERT_TRUE(m.FromJSon(parse(R"({"id":"f1","title":"a.jpg","mimeType":"image/jpeg",
        "labels":{"trashed":true},"parents":[{"id":"p1"},{"id":"p2"}],"fileSize":"4294967296",
        "md5Checksum":"abc","modifiedDate":"2024-05-01T10:00:00.250Z","ownedByMe":false})"),
                           error))
        << error.toStdString();
    EXPECT_EQ(m.fileSize, 4294967296LL);
    EXPECT_EQ(m.parents, (QStringList{"p1", "p2"}));
    EXPECT_TRUE(m.trashed);
    EXPECT_FALSE(m.ownedByMe);
    // The remainder by 1000 leaves only the fraction, so .250 has to survive as 250 ms whatever
    // the time zone.
    EXPECT_EQ(m.modifiedDate.toMSecsSinceEpoch() % 1000, 250);
    EXPECT_FALSE(m.IsNative());
    // Members left out take their defaults.
    ASSERT_TRUE(m.FromJSon(parse(R"({"id":"f2","title":"b"})"), error));
    // The same object is read twice on purpose: trashed goes from true back to false and ownedByMe
    // from false back to true, so nothing may linger from the first resource.
    EXPECT_EQ(m.fileSize, 0);
    EXPECT_TRUE(m.parents.isEmpty());
    EXPECT_TRUE(m.ownedByMe);
    EXPECT_FALSE(m.trashed);
}

TEST(GoogleDriveJson, refusesItemsItCannotTrust)
{
    // Each row breaks one member and keeps the others valid. 99999999999999999999 is beyond the
    // signed 64-bit maximum of 9223372036854775807.
    const char* const refused[] = {
        R"({"title":"no id"})",
        R"({"id":"","title":"empty id"})",
        R"({"id":"a/b","title":"separator in id"})",
        R"({"id":"x"})",
        R"({"id":"x","title":""})",
        R"({"id":"x","title":7})",
        R"({"id":"x","title":"t","parents":"p1"})",
        R"({"id":"x","title":"t","parents":[{"id":""}]})",
        R"({"id":"x","title":"t","parents":["p1"]})",
        R"({"id":"x","title":"t","fileSize":"-1"})",
        R"({"id":"x","title":"t","fileSize":"12x"})",
        R"({"id":"x","title":"t","fileSize":"99999999999999999999"})",
        R"({"id":"x","title":"t","fileSize":-3})",
        R"({"id":"x","title":"t","fileSize":1e300})",
        R"({"id":"x","title":"t","fileSize":true})",
        R"({"id":"x","title":"t","modifiedDate":"yesterday"})",
        R"({"id":"x","title":"t","labels":{"trashed":"yes"}})",
        R"({"id":"x","title":"t","labels":[]})",
        R"({"id":"x","title":"t","md5Checksum":{}})",
        R"({"id":"x","title":"t","ownedByMe":1})",
    };
    for (const char* text : refused) {
        // A fresh error text for each row, or a message left by the row before would satisfy the
        // check below.
        TResponseMetadata m;
        QString error;
        EXPECT_FALSE(m.FromJSon(parse(text), error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(GoogleDriveJson, readsListPagesAndRefusesBrokenOnes)
{
    TResponseList list;
    QString error;
    // The items have no title, which an item's own reading refuses; the page is accepted all the
    // same, so items are not judged at this level.
    ASSERT_TRUE(list.FromJSon(parse(R"({"items":[{"id":"a"},{"id":"b"}],"nextPageToken":"t2"})"), error));
    EXPECT_EQ(list.items.size(), 2);
    EXPECT_EQ(list.nextPageToken, "t2");
    // An empty object is a valid last page, and it has to clear the two items read before.
    ASSERT_TRUE(list.FromJSon(parse("{}"), error));
    EXPECT_TRUE(list.items.isEmpty());
    for (const char* text :
         {R"({"items":{}})", R"({"items":[1]})", R"({"nextPageToken":5})", R"({"incompleteSearch":"no"})"})
        EXPECT_FALSE(list.FromJSon(parse(text), error)) << text;
}

TEST(GoogleDriveJson, nativeKindsAreKnownByTheirType)
{
    TResponseMetadata m;
    for (const char* type : {"application/vnd.google-apps.presentation", "application/vnd.google-apps.form",
                             "application/vnd.google-apps.shortcut", "application/vnd.google-apps.folder"}) {
        m.mimeType = type;
        EXPECT_TRUE(m.IsNative()) << type;
    }
    // This type shares the start "application/vnd.google-" with the native ones, so a test on that
    // shorter prefix would wrongly match it.
    m.mimeType = "application/vnd.google-earth.kml+xml";
    EXPECT_FALSE(m.IsNative());
}

} // namespace

} // namespace google_drive_json_test
