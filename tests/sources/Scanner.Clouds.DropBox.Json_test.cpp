/*
 * Checks how Dropbox answers are read from JSON, without a server or a scanner. A listing page is
 * read first and keeps its entries as raw objects; each entry is then read on its own into a
 * TResponseMetadata, so a broken entry does not make its page unreadable. Both FromJSon methods
 * return false on input they refuse. The tests change single members of one sound entry, vary the
 * members a page needs, and cut a whole listing at every length.
 */
#include "sources/Scanner.Clouds.DropBox.Json.h"

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>

// A namespace of its own: the files of this folder are compiled together, and the other
// provider's names are the same.
namespace dropbox_json_test {

using namespace Scanner::Clouds::DropBox;

namespace {

// A sound file entry. The cases below replace or remove one member of it at a time, so a refusal
// can have only that one cause.
QJsonObject fileEntry()
{
    return QJsonObject{{".tag", "file"},        {"path_lower", "/a/b.jpg"},
                       {"name", "b.jpg"},       {"path_display", "/A/b.jpg"},
                       {"id", "id:1"},          {"size", 12},
                       {"content_hash", "abc"}, {"server_modified", "2024-05-01T10:00:00Z"}};
}

TEST(DropboxJson, entriesWithBrokenMembersAreRefused)
{
    struct Case
    {
        const char* name;
        const char* key;
        QJsonValue value; // undefined removes the member
        bool accepted;
    };
    // Of the members removed here, only content_hash may be missing. A size must be a whole number
    // that is not negative and fits the integer it is stored in, so 1.5, -1 and 1e300 are refused,
    // as is the text "12". The explicit length 6 keeps the NUL inside the path.
    const Case cases[] = {
        {"sound", "size", 12, true},
        {"noContentHash", "content_hash", QJsonValue::Undefined, true},
        {"noTag", ".tag", QJsonValue::Undefined, false},
        {"tagNotString", ".tag", 3, false},
        {"noPath", "path_lower", QJsonValue::Undefined, false},
        {"relativePath", "path_lower", "a/b.jpg", false},
        {"dotDot", "path_lower", "/a/../b.jpg", false},
        {"nul", "path_lower", QString::fromLatin1("/a/b\0c", 6), false},
        {"negativeSize", "size", -1, false},
        {"fractionSize", "size", 1.5, false},
        {"hugeSize", "size", 1e300, false},
        {"sizeAsText", "size", "12", false},
        {"nameWithSlash", "name", "x/y", false},
        {"badDate", "server_modified", "yesterday", false},
        {"dateNotText", "server_modified", 5, false},
    };
    for (const Case& c : cases) {
        QJsonObject entry = fileEntry();
        if (c.value.isUndefined())
            entry.remove(c.key);
        else
            entry[c.key] = c.value;
        TResponseMetadata m;
        QString error;
        EXPECT_EQ(m.FromJSon(entry, error), c.accepted) << c.name;
        // The error text and the result must agree: a refusal gives a reason, and an accepted
        // entry leaves the text empty.
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.name;
    }
    TResponseMetadata m;
    QString error;
    ASSERT_TRUE(m.FromJSon(fileEntry(), error));
    EXPECT_EQ(m.size, 12);
    // The trailing Z in the entry's date means UTC, so the expected time is built in UTC and the
    // result does not depend on the machine's time zone.
    EXPECT_EQ(m.server_modified, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    // A deleted entry carries only its tag and path.
    EXPECT_TRUE(m.FromJSon(QJsonObject{{".tag", "deleted"}, {"path_lower", "/x"}, {"size", "odd"}}, error));
}

TEST(DropboxJson, listingPagesNeedAnArrayAndACursorToGoOn)
{
    struct Case
    {
        const char* json;
        bool accepted;
    };
    // The second row's entry is an empty object, which the page accepts because entries are not
    // judged here. A cursor is needed only when has_more is true, and an empty one counts as
    // missing, since the next page could not be asked for with it.
    const Case cases[] = {
        {R"({"entries":[],"has_more":false})", true},
        {R"({"entries":[{}],"cursor":"c","has_more":true})", true},
        {R"({"entries":{},"has_more":false})", false},
        {R"({"has_more":false})", false},
        {R"({"entries":[],"has_more":true})", false},
        {R"({"entries":[],"cursor":"","has_more":true})", false},
    };
    for (const Case& c : cases) {
        TResponseListFolder page;
        QString error;
        EXPECT_EQ(page.FromJSon(QJsonDocument::fromJson(c.json).object(), error), c.accepted) << c.json;
    }
}

TEST(DropboxJson, everyCutOfAListingIsParsedOrRefusedWithoutHarm)
{
    const QByteArray good = QJsonDocument(QJsonObject{{"entries", QJsonArray{fileEntry(), fileEntry()}},
                                                      {"cursor", "c1"},
                                                      {"has_more", true}})
                                .toJson(QJsonDocument::Compact);
    int accepted = 0;
    // The upper bound is included, so the last round parses the whole text. That round is the
    // single accepted one counted below.
    for (qsizetype cut = 0; cut <= good.size(); ++cut) {
        TResponseListFolder page;
        QString error;
        // Text that does not parse gives a null document, whose object is empty. It has no entries
        // array, so the page refuses it without a check of its own for parse errors.
        if (!page.FromJSon(QJsonDocument::fromJson(good.left(cut)).object(), error))
            continue;
        ++accepted;
        for (const QJsonObject& raw : page.entries) {
            TResponseMetadata m;
            if (m.FromJSon(raw, error)) {
                EXPECT_GE(m.size, 0);
            }
        }
    }
    EXPECT_EQ(accepted, 1) << "only the whole text is a listing";
}

} // namespace

} // namespace dropbox_json_test
