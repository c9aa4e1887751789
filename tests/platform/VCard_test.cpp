/*
 * Exercises the vCard reader and writer with literal byte strings, comparing results exactly. Most
 * tests walk a table of cases and stream the case's label into the failure message, so a failing
 * row can be told from its neighbours. The reading half checks names, addresses, dates and refusal
 * under small limits. The writing half appends addresses or moves group memberships, then compares
 * bytes, and the tests that append addresses also parse the output again, so reader and writer
 * must agree. Tests whose output carries a revision pass a fixed time in, which keeps the expected
 * bytes independent of the clock.
 */
#include "platform/stores/VCard.h"

#include <gtest/gtest.h>

using namespace kvn::vcard;

namespace {

struct ReadCase
{
    const char* what;
    // Raw bytes rather than a QString, because the rows mix UTF-8, Latin-1 and deliberately
    // invalid sequences that must reach the parser undecoded.
    QByteArray file;
    QString name;
    // Compared as a list, so the order of the addresses in the file counts as well as their text.
    QStringList emails;
};

TEST(VCardRead, namesAndAddressesOfEveryVersion)
{
    // Two rows differ in what a line break swallows. A 3.0 fold drops the line break and the blank
    // after it, so "ann@exa" and "mple.org" join up. A quoted-printable soft break drops only the
    // "=" and the line break; a blank that follows is content, which is why "J=FCrgen=" plus "
    // M=FCller" gives a name with a space in it, and "Ab=" plus "cd" gives "Abcd". The rows
    // without a usable FN fix the fallback order: N, then the first component of ORG, with an
    // empty FN counting as none.
    const ReadCase cases[] = {
        {"3.0 folded address",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL;TYPE=INTERNET:ann@exa\r\n mple.org\r\n"
         "EMAIL;TYPE=WORK:a.lee@work.example\r\nEND:VCARD\r\n",
         "Ann Lee",
         {"ann@example.org", "a.lee@work.example"}},
        {"4.0 escapes, LF endings",
         "BEGIN:VCARD\nVERSION:4.0\nFN:Lee\\, Ann\\; Jr\nEMAIL:x\\,y@example.org\nEND:VCARD\n",
         "Lee, Ann; Jr",
         {"x,y@example.org"}},
        {"2.1 quoted-printable Latin-1 with soft break",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen=\r\n "
         "M=FCller\r\n"
         "EMAIL;INTERNET:j@example.de\r\nEND:VCARD\r\n",
         QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"),
         {"j@example.de"}},
        {"2.1 bare QUOTED-PRINTABLE, soft break without blank",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;QUOTED-PRINTABLE:Ab=\r\ncd\r\nEND:VCARD\r\n",
         "Abcd",
         {}},
        {"no FN: N as last, first",
         "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nORG:Acme\nEND:VCARD\n",
         "Lee, Ann",
         {}},
        {"no FN, no N: ORG", "BEGIN:VCARD\nVERSION:3.0\nFN:\nORG:Acme;Sales\nEND:VCARD\n", "Acme", {}},
        {"grouped property",
         "BEGIN:VCARD\nVERSION:3.0\nFN:G\nitem1.EMAIL:g@example.org\nEND:VCARD\n",
         "G",
         {"g@example.org"}},
        {"unknown charset: replacement characters",
         "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=X-NO-SUCH:a\xE9\nEND:VCARD\n",
         QString::fromUtf8("a\xEF\xBF\xBD"),
         {}},
        {"damaged quoted-printable stays as written",
         "BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE:a=ZZb=4\nEND:VCARD\n",
         "a=ZZb=4",
         {}},
        {"bad UTF-8",
         "BEGIN:VCARD\nVERSION:3.0\nFN:a\xFF\nEND:VCARD\n",
         QString::fromUtf8("a\xEF\xBF\xBD"),
         {}},
    };
    for (const ReadCase& c : cases) {
        auto cards = ParseVCards(c.file);
        // An ASSERT ends the whole test, so later rows do not run after a failed parse. That is
        // needed here, since the lines below use the parsed value. The error text is evaluated
        // only on failure, when there is an error to ask for.
        ASSERT_TRUE(cards) << c.what << ": " << cards.error().message.toStdString();
        // Must hold before first() is called below, which needs a non-empty list.
        ASSERT_EQ(cards->size(), 1) << c.what;
        EXPECT_EQ(cards->first().DisplayName(), c.name) << c.what;
        EXPECT_EQ(cards->first().Emails, c.emails) << c.what;
    }
}

TEST(VCardRead, revisionDates)
{
    const struct
    {
        const char* text;
        // A default QDateTime stands for text that is no date; invalid values compare equal to one
        // another. Valid ones compare as instants, so 03:04:05 at +02:00 matches 01:04:05 UTC. A
        // date without a time is expected as midnight in local time, not in UTC.
        QDateTime expected;
    } cases[] = {
        {"20240102T030405Z", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {"2024-01-02T03:04:05Z", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
        {"2024-01-02T03:04:05+02:00", QDateTime(QDate(2024, 1, 2), QTime(1, 4, 5), Qt::UTC)},
        {"20240102", QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"2024-13-02", QDateTime()},
        {"yesterday", QDateTime()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVCardDate(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(VCardRead, hostileFilesAreRefused)
{
    // Limits low enough for short inputs to pass them; a field not set here keeps its default.
    TVCardLimits small;
    small.MaxLineBytes = 1000;
    small.MaxEmails = 3;
    small.MaxProperties = 20;
    small.MaxFileBytes = 20000;
    // Every physical line stays short: each round adds a line break, a blank and 8 characters.
    // Unfolded, the property grows to 4 + 200 * 8 = 1604 bytes, over the limit of 1000, while the
    // file is only about 2000 bytes, far below 20000. So the line limit has to count the joined
    // line, not the pieces.
    QByteArray endlessFold = "BEGIN:VCARD\nFN:x";
    for (int i = 0; i < 200; ++i)
        endlessFold += "\n abcdefgh";
    QByteArray manyEmails = "BEGIN:VCARD\nFN:x\n";
    // Four addresses, one more than MaxEmails allows.
    for (int i = 0; i < 4; ++i)
        manyEmails += "EMAIL:a" + QByteArray::number(i) + "@x.org\n";
    manyEmails += "END:VCARD\n";
    QByteArray manyProps = "BEGIN:VCARD\n";
    // 21 properties, one more than MaxProperties allows.
    for (int i = 0; i < 21; ++i)
        manyProps += "NOTE:n\n";
    manyProps += "END:VCARD\n";
    // In the soft break row the "=" after "a" joins END:VCARD to the name, so the card never ends,
    // and the last "=" has no following line to join.
    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"no BEGIN", "FN:Ann\nEMAIL:a@x.org\n"},
        {"empty file", ""},
        {"BEGIN without END", "BEGIN:VCARD\nFN:Ann\n"},
        {"nested BEGIN", "BEGIN:VCARD\nBEGIN:VCARD\nFN:a\nEND:VCARD\nEND:VCARD\n"},
        {"END without BEGIN", "END:VCARD\nBEGIN:VCARD\nEND:VCARD\n"},
        {"NUL byte", QByteArray("BEGIN:VCARD\nFN:a\0b\nEND:VCARD\n", 26)},
        {"folded line without end", endlessFold + "\nEND:VCARD\n"},
        {"soft break into the end of the file", "BEGIN:VCARD\nFN;QUOTED-PRINTABLE:a=\nEND:VCARD="},
        {"too many addresses", manyEmails},
        {"too many properties", manyProps},
        {"file too large", "BEGIN:VCARD\nNOTE:" + QByteArray(30000, 'x') + "\nEND:VCARD\n"},
    };
    for (const auto& c : cases) {
        auto cards = ParseVCards(c.file, small);
        EXPECT_FALSE(cards) << c.what;
        // EXPECT_FALSE does not stop the test, so the error may be read only after checking that
        // there is one.
        if (!cards) {
            EXPECT_FALSE(cards.error().message.isEmpty()) << c.what;
        }
    }
}

TEST(VCardRead, aFileOfTwoContactsGivesBoth)
{
    auto cards = ParseVCards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n");
    ASSERT_TRUE(cards);
    // Guards the index below: with fewer than two cards, [1] would be out of range.
    ASSERT_EQ(cards->size(), 2);
    EXPECT_EQ((*cards)[1].FullName, "B");
}

// The appended lines are the only difference: the original is the result with them cut out.
void expectOnlyInserted(const QByteArray& before, const QByteArray& after, const QByteArray& inserted)
{
    // The inserted lines are searched for as one block, so they must be adjacent and in the given
    // order. An ASSERT in this helper returns from the helper only; the calling test goes on.
    const qsizetype at = after.indexOf(inserted);
    ASSERT_GE(at, 0) << after.toStdString();
    QByteArray rest = after;
    // Removes one copy. Had the writer added the block twice, the second copy would remain and the
    // comparison with the original would fail.
    rest.remove(at, inserted.size());
    EXPECT_EQ(rest, before);
}

TEST(VCardWrite, appendedAddressesLeaveEveryOtherByteAsItWas)
{
    // Holds what a rewrite would easily disturb: an escaped line break right before a fold, a
    // continuation line ending in a blank, and a property behind the addresses.
    const QByteArray v30 =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL;TYPE=HOME:a@x.org\r\nNOTE:line one\\n\r\n"
        " continued \r\nPHOTO;ENCODING=b:AAAA\r\nEND:VCARD\r\n";
    auto out = AppendEmails(v30, {"b@x.org", "c;d@x.org"});
    ASSERT_TRUE(out) << out.error().message.toStdString();
    expectOnlyInserted(v30, *out, "EMAIL:b@x.org\r\nEMAIL:c\\;d@x.org\r\n");
    // Behind the last address, so the addresses stay together.
    EXPECT_LT(out->indexOf("a@x.org"), out->indexOf("b@x.org"));
    auto again = ParseVCards(*out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first().Emails, (QStringList{"a@x.org", "b@x.org", "c;d@x.org"}));

    // The other branch: no EMAIL line to insert behind, LF endings to be kept, and version 2.1,
    // where a non-ASCII address needs its charset named on the line.
    const QByteArray v21 = "BEGIN:VCARD\nVERSION:2.1\nFN:Ann\nEND:VCARD\n";
    out = AppendEmails(v21, {QString::fromUtf8("j\xC3\xBC@x.de")});
    ASSERT_TRUE(out);
    expectOnlyInserted(v21, *out, "EMAIL;INTERNET;CHARSET=UTF-8:j\xC3\xBC@x.de\n");
}

// An address merged in keeps the kinds of the line it came from, written as the kept card's version
// writes them, never as the preferred one; the card's REV says when it changed, in its own form.
TEST(VCardWrite, mergedAddressesKeepTheirKindsAndTheRevisionMovesOn)
{
    // Whole seconds, because the REV forms below carry no fractions and the value read back must
    // equal this one.
    const QDateTime now(QDate(2026, 12, 13), QTime(10, 20, 30), Qt::UTC);
    const QByteArray v30 = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL;TYPE=home:a@x.org\r\n"
                           "REV:20240102T030405Z\r\nEND:VCARD\r\n";
    const QByteArray v40 = "BEGIN:VCARD\nVERSION:4.0\nFN:Ann\nREV:2024-01-02T03:04:05Z\nEMAIL:a@x.org\n"
                           "END:VCARD\n";
    const QByteArray v21 = "BEGIN:VCARD\nVERSION:2.1\nFN:Ann\nEMAIL;INTERNET:a@x.org\nEND:VCARD\n";
    const struct
    {
        const char* what;
        QByteArray card;
        // The address, the parameters of the line it came from, and the version of that card. The
        // version matters because 2.1 writes kinds bare, as in "HOME", and the others as
        // "TYPE=home". Parameters that are not kinds, such as QUOTED-PRINTABLE, must not be
        // carried over.
        TNewEmail added;
        QByteArray line;     // the EMAIL line written
        QByteArray revision; // the REV line afterwards; empty: none
    } cases[] = {
        {"3.0 from 3.0 as khard writes it",
         v30,
         {"b@x.org", "TYPE=work", "3.0"},
         "EMAIL;TYPE=work:b@x.org\r\n",
         "REV:20261213T102030Z\r\n"},
        {"3.0 from 2.1 bare kinds",
         v30,
         {"b@x.org", "INTERNET;HOME;QUOTED-PRINTABLE", "2.1"},
         "EMAIL;TYPE=INTERNET,HOME:b@x.org\r\n",
         "REV:20261213T102030Z\r\n"},
        {"preferred elsewhere is not preferred here",
         v30,
         {"b@x.org", "TYPE=INTERNET,pref,WORK", "3.0"},
         "EMAIL;TYPE=INTERNET,WORK:b@x.org\r\n",
         "REV:20261213T102030Z\r\n"},
        {"4.0 from 3.0 drops the 3.0-only kind",
         v40,
         {"b@x.org", "TYPE=\"INTERNET,home\"", "3.0"},
         "EMAIL;TYPE=home:b@x.org\n",
         "REV:2026-12-13T10:20:30Z\n"},
        {"4.0 from 4.0 without PREF",
         v40,
         {"b@x.org", "TYPE=work;PREF=1", "4.0"},
         "EMAIL;TYPE=work:b@x.org\n",
         "REV:2026-12-13T10:20:30Z\n"},
        {"2.1 writes kinds bare", v21, {"b@x.org", "TYPE=home", "3.0"}, "EMAIL;home:b@x.org\n", ""},
        {"an address of no card", v30, {"b@x.org"}, "EMAIL:b@x.org\r\n", "REV:20261213T102030Z\r\n"},
    };
    for (const auto& c : cases) {
        auto out = AppendEmails(c.card, QVector<TNewEmail>{c.added}, {}, now);
        ASSERT_TRUE(out) << c.what << ": " << out.error().message.toStdString();
        // The expected line includes its line ending, so this also checks that the new line ends
        // the way the card's own lines do.
        EXPECT_TRUE(out->contains(c.line)) << c.what << "\n" << out->toStdString();
        if (c.revision.isEmpty()) {
            EXPECT_FALSE(out->contains("REV")) << c.what << ": no REV is added to a card without one";
        } else {
            EXPECT_TRUE(out->contains(c.revision)) << c.what << "\n" << out->toStdString();
            // The old REV must be replaced; a second one beside it would also contain the expected
            // line and pass the check above.
            EXPECT_EQ(out->count("REV"), 1) << c.what;
        }
        auto again = ParseVCards(*out);
        ASSERT_TRUE(again) << c.what;
        EXPECT_EQ(again->first().Emails, (QStringList{"a@x.org", "b@x.org"})) << c.what;
        if (!c.revision.isEmpty()) {
            EXPECT_EQ(again->first().Revision, now) << c.what;
        }
    }
}

TEST(VCardWrite, aLongAddressIsFoldedAndReadBackWhole)
{
    const QByteArray card = "BEGIN:VCARD\nVERSION:4.0\nFN:A\nEND:VCARD\n";
    // 70 characters of two UTF-8 bytes each plus 12 ASCII bytes make 152 bytes. With "EMAIL:" in
    // front that is 158, so at least three lines are needed: 75 bytes, then at most 74 behind each
    // leading blank. A writer counting characters instead of bytes would produce lines that are
    // too long.
    const QString address = QString(70, QChar(0xFC)) + QStringLiteral("@example.org");
    auto out = AppendEmails(card, {address});
    ASSERT_TRUE(out);
    // The card uses LF endings, so splitting there leaves no CR to be counted into the line
    // length.
    for (const QByteArray& line : out->split('\n'))
        EXPECT_LE(line.size(), 75) << line.toStdString();
    auto again = ParseVCards(*out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first().Emails, QStringList{address});
}

TEST(VCardWrite, refusals)
{
    const struct
    {
        const char* what;
        QByteArray file;
        // A line break inside an address would start a property of its own, here a second FN, so
        // the address is refused rather than written. An address of blanks only counts as empty.
        QVector<TNewEmail> added;
    } cases[] = {
        {"two contacts in the file",
         "BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n",
         {"a@x.org"}},
        {"not a vCard", "hello\n", {"a@x.org"}},
        {"line break in the address", "BEGIN:VCARD\nFN:A\nEND:VCARD\n", {"a@x.org\nFN:evil"}},
        {"empty address", "BEGIN:VCARD\nFN:A\nEND:VCARD\n", {"  "}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(AppendEmails(c.file, c.added)) << c.what;
}

// Every cut of a real card, and the card with single bytes replaced by the characters the grammar
// cares about: the reader refuses or reads, and whatever it reads one contact of, the writer extends
// by exactly the new address.
TEST(VCardRead, cutAndDamagedCardsAreReadOrRefusedWhole)
{
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the "e" of the name is one.
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:L\xC3\xA9" "e;Ann\r\n"
                            "FN;ENCODING=QUOTED-PRINTABLE:A=C3=A9nn=\r\n x\r\nEMAIL;INTERNET:a@x.org\r\n"
                            "NOTE:one\\, two\\n\r\n three\r\nREV:20240101T000000Z\r\nEND:VCARD\r\n";
    const char damage[] = {':', ';', '=', '\\', '\n', '\r', ' ', '"', '\xFF'};
    QList<QByteArray> inputs;
    // Runs from the empty input to the card without its last byte.
    for (qsizetype cut = 0; cut < card.size(); ++cut)
        inputs << card.left(cut);
    for (qsizetype at = 0; at < card.size(); ++at)
        for (char c : damage) {
            QByteArray bad = card;
            bad[at] = c;
            inputs << bad;
        }
    for (const QByteArray& input : inputs) {
        auto cards = ParseVCards(input);
        // Refusal is a valid outcome for damaged input, and the writer takes only files of exactly
        // one contact, so other inputs end here.
        if (!cards || cards->size() != 1)
            continue;
        auto out = AppendEmails(input, {QStringLiteral("new@x.org")});
        // Whatever the reader accepted as one contact, the writer must accept as well.
        ASSERT_TRUE(out) << input.toStdString();
        auto again = ParseVCards(*out);
        ASSERT_TRUE(again) << out->toStdString();
        EXPECT_EQ(again->first().Emails, cards->first().Emails + QStringList{"new@x.org"})
            << input.toStdString();
    }
}

} // namespace

namespace {

// A group card's membership of a deleted card handed to the kept one: the reference keeps its
// form, a group already listing the kept card lists it once, everything else is left as it was.
TEST(VCardGroups, membershipMovesToTheKeptCard)
{
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);
    const struct
    {
        const char* what;
        QByteArray group;
        // Both identifiers are given with or without "urn:uuid:" in different rows. The form
        // written follows the group's own MEMBER line, not the argument: "urn:uuid:bbb-2" is
        // written as "bbb-2" where the replaced reference was bare.
        const char* gone;
        const char* kept;
        // Compared as the whole file, so a line that should have stayed, or a REV added to a group
        // without one, shows up as a difference.
        std::optional<QByteArray> expected; // none: the file is left alone
    } cases[] = {
        {"4.0 urn reference, case of the UUID ignored",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:AAA-1\r\n"
         "MEMBER:urn:uuid:ccc-3\r\nEND:VCARD\r\n",
         "urn:uuid:aaa-1", "bbb-2",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:bbb-2\r\n"
         "MEMBER:urn:uuid:ccc-3\r\nEND:VCARD\r\n"},
        {"bare reference stays bare, REV moves on, LF endings",
         "BEGIN:VCARD\nVERSION:4.0\nKIND:GROUP\nMEMBER:aaa-1\nREV:20200101T000000Z\nEND:VCARD\n", "aaa-1",
         "urn:uuid:bbb-2",
         "BEGIN:VCARD\nVERSION:4.0\nKIND:GROUP\nMEMBER:bbb-2\nREV:20261214T100000Z\nEND:VCARD\n"},
        {"already a member: the gone card's line goes",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:"
         "uuid:"
         "aaa-1\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:bbb-2\r\nEND:VCARD\r\n",
         "aaa-1", "bbb-2",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:"
         "uuid:"
         "bbb-2\r\nEND:VCARD\r\n"},
        {"listed twice: once afterwards",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uuid:aaa-1\r\nMEMBER:urn:uuid:aaa-1\r\n"
         "END:VCARD\r\n",
         "aaa-1", "bbb-2",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uuid:bbb-2\r\nEND:VCARD\r\n"},
        {"a folded member line",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uu\r\n id:aaa-1\r\nEND:VCARD\r\n", "aaa-1",
         "bbb-2", "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uuid:bbb-2\r\nEND:VCARD\r\n"},
        {"not listed", "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uuid:ccc-3\r\nEND:VCARD\r\n",
         "aaa-1", "bbb-2", std::nullopt},
        {"an individual's card is no group",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nMEMBER:urn:uuid:aaa-1\r\nEND:VCARD\r\n", "aaa-1",
         "bbb-2", std::nullopt},
    };
    for (const auto& c : cases) {
        // Three outcomes: an error, success with nothing to change, and success with the new
        // bytes. A group that does not list the gone card, or a card that is no group, is the
        // second, not an error.
        auto moved = MoveMembership(c.group, QLatin1String(c.gone), QLatin1String(c.kept), {}, now);
        ASSERT_TRUE(moved) << c.what << ": " << moved.error().message.toStdString();
        // Must hold before the double dereference below, where the first star opens the result and
        // the second the optional inside it.
        ASSERT_EQ(moved->has_value(), c.expected.has_value()) << c.what;
        if (c.expected)
            EXPECT_EQ(**moved, *c.expected) << c.what;
    }
    // A kept card without UID cannot be named: refused, so that the duplicate stays in the group.
    EXPECT_FALSE(MoveMembership("BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nMEMBER:urn:uuid:aaa-1\r\n"
                                "END:VCARD\r\n",
                                QStringLiteral("aaa-1"), QString()));
}

} // namespace
