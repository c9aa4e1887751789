// The row a mail or contact result gives the list exports: what both kinds share (group, folder,
// size) and what each kind adds.
#include "sources/kvnContactScannerBase.h"

#include <gtest/gtest.h>

namespace {

// Builds a folder that knows nothing but its path: the local subclass writes the inherited
// FFolderPath in its constructor, and the result goes out as a plain folder reference.
TOlFolderRef exportRowFolder(const QString& path)
{
    struct Named : TOlFolder
    {
        explicit Named(const QString& p) { FFolderPath = p; }
    };
    return std::make_shared<Named>(path);
}

// Scanners of no store: their result is what the test puts there.
template <class TBase> class ExportRowScanner : public TBase
{
public:
    bool IsFallbackStore() const override { return false; }
    void DisplayFolder(int) override {}
    void DisplayDeletedItemsFolder() override {}

protected:
    // No folders are listed and the read below yields nothing, so a record enters the result only
    // when the test writes it through MutableItems().
    QVector<TStoreFolder> ListFolders() const override { return {}; }
    void ReadFolder(const TOlFolderRef&, const std::function<bool(TMailRecord&&)>&,
                    const std::atomic<bool>&) override
    {}
    kvn::Status MoveItem(TMailRecord&, const TOlFolderRef&) override { return {}; }
};

class ExportRowMailScanner : public ExportRowScanner<TMailScannerBase>
{
public:
    void DisplayItem(int) override {}
};

class ExportRowContactScanner : public ExportRowScanner<TContactScannerBase>
{
protected:
    kvn::Status WriteEmails(TMailRecord&, const QVector<kvn::vcard::TNewEmail>&) override { return {}; }
};

// Every column of an exported row, as text, so that a row compares in one go and a mismatch
// names its column.
QStringList exportRowColumns(const TExportData& row)
{
    return {QStringLiteral("group=%1").arg(row.DupGroup),
            QStringLiteral("path=") + row.Path,
            QStringLiteral("size=%1").arg(row.Size),
            QStringLiteral("from=") + row.From,
            QStringLiteral("to=") + row.To_,
            QStringLiteral("subject=") + row.Subject,
            QStringLiteral("date=") + row.DateTime.toString(Qt::ISODate),
            QStringLiteral("name=") + row.Name,
            QStringLiteral("addresses=") + QStringList{row.Address1, row.Address2, row.Address3}.join(u'|')};
}

// The two times lie 3600 seconds apart, so the ISO text in the date column shows which of them a
// scanner exported.
const QDateTime kExportSent = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
const QDateTime kExportReceived = QDateTime::fromSecsSinceEpoch(1'700'003'600, Qt::UTC);

// One record carries both the mail fields and the contact fields. The contact row can then prove
// that sender, recipients and subject stay empty although the record has them, and the mail rows
// that the full name is not used.
TMailRecord exportRowRecord()
{
    TMailRecord r;
    r.Folder = exportRowFolder(QStringLiteral("/Local Folders/Inbox"));
    r.Size = 4321;
    r.DupGroup = 7;
    r.Fields.SenderName = QStringLiteral("Ada");
    r.Fields.To_ = QStringLiteral("Bea; Cy");
    r.Fields.Subject = QStringLiteral("Minutes");
    r.Fields.SentTime = kExportSent;
    r.Fields.ReceivedTime = kExportReceived;
    r.Contact.FullName = QStringLiteral("Ada Lovelace");
    r.Contact.Emails = {QStringLiteral("ada@one.example"), QStringLiteral("ada@two.example")};
    return r;
}

TEST(MailScannerExport, eachKindFillsTheSharedColumnsAndItsOwn)
{
    ExportRowMailScanner mail;
    mail.MutableItems() = {exportRowRecord()};
    ExportRowMailScanner mailBySent;
    // With olSentDate among the options the exported date is the sent time; the scanner above
    // keeps its default options and exports the received time.
    mailBySent.SetMailScanOptions({TOlScanOption::olSubject, TOlScanOption::olSentDate});
    mailBySent.MutableItems() = {exportRowRecord()};
    ExportRowContactScanner contact;
    contact.MutableItems() = {exportRowRecord()};

    const struct
    {
        const char* kind;
        TMailScannerBase* scanner;
        // Filled by position, so the initialisers below must follow the member order of
        // TExportData: group, path, size, from, to, subject, date, name, three addresses. Mail
        // rows repeat the subject as the name.
        TExportData expected;
    } cases[] = {
        {"mail", &mail,
         {7, "/Local Folders/Inbox", 4321, "Ada", "Bea; Cy", "Minutes", kExportReceived, "Minutes", {}, {}, {}}},
        {"mail by sent date", &mailBySent,
         {7, "/Local Folders/Inbox", 4321, "Ada", "Bea; Cy", "Minutes", kExportSent, "Minutes", {}, {}, {}}},
        {"contact", &contact,
         {7, "/Local Folders/Inbox", 4321, {}, {}, {}, kExportReceived, "Ada Lovelace", "ada@one.example",
          "ada@two.example", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TExportData row;
        c.scanner->ExportItem(0, row);
        EXPECT_EQ(exportRowColumns(row), exportRowColumns(c.expected));

        // An index outside the result leaves the row as it was.
        TExportData untouched;
        // Each scanner holds one record, so 1 is the first index past the end and -1 lies before
        // the start.
        untouched.Name = QStringLiteral("kept");
        c.scanner->ExportItem(1, untouched);
        c.scanner->ExportItem(-1, untouched);
        EXPECT_EQ(untouched.Name, QStringLiteral("kept"));
        // -1 is the group of a fresh row; an export that wrote anything would have put 7 here.
        EXPECT_EQ(untouched.DupGroup, -1);
    }
}

} // namespace
