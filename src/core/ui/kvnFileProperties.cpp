/*
 * Builds a read-only window that lists the facts of one path as rows of caption and value. The
 * constructor stats the path once without following links, and small helpers turn the raw numbers
 * into text; the owner comes from an lstat of its own. Rows are added through addRow, and value()
 * reads the text back from those same labels, so nothing is stored beside the form.
 */
#include "core/ui/kvnFileProperties.h"

#include "core/kvnUtils.h"
#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <grp.h>
#include <pwd.h>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QVBoxLayout>
#include <sys/stat.h>

namespace {

QString TimeText(qint64 ns)
{
    // The integer division drops what is below a millisecond: 1'700'000 ns becomes 1 ms.
    return DisplayLocale().toString(QDateTime::fromMSecsSinceEpoch(ns / 1'000'000), GetDateTimeFormatString(true));
}

QString PermissionText(quint32 mode)
{
    const char* kLetters = "rwxrwxrwx";
    QString text;
    // The mask starts at owner read (0400) and moves one bit right per letter, so mode 0644 gives
    // "rw-r--r--".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? QLatin1Char(kLetters[bit]) : QLatin1Char('-');
    // 07777 cuts off the file-type bits but keeps set-user-ID, set-group-ID and sticky, which the
    // letters do not show: 0104755 gives "rwxr-xr-x (4755)".
    return text + QStringLiteral(" (%1)").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

QString OwnerText(const QString& path)
{
    struct stat st
    {
    };
    // For a link this reads the link's own owner, in line with the constructor's stat. On failure
    // the Owner row still appears, with an empty value.
    if (::lstat(kvn::platform::encodeFileName(path).constData(), &st) != 0)
        return {};
    // Either lookup returns null for an id that has no entry; the bare number then stands in, as
    // in "1000 / 1000".
    const struct passwd* user = ::getpwuid(st.st_uid);
    const struct group* group = ::getgrgid(st.st_gid);
    return QStringLiteral("%1 / %2").arg(
        user ? QString::fromLocal8Bit(user->pw_name) : QString::number(st.st_uid),
        group ? QString::fromLocal8Bit(group->gr_name) : QString::number(st.st_gid));
}

QString KindText(const QString& path, const kvn::fs::FileStat& st)
{
    switch (st.kind) {
    case kvn::fs::FileKind::Directory:
        return QStringLiteral("Folder");
    case kvn::fs::FileKind::SymLink:
        return QStringLiteral("Symbolic link");
    case kvn::fs::FileKind::Regular:
        // MatchExtension goes by the name alone without reading the content, so a picture named
        // a.txt is described as text.
        return QMimeDatabase()
            .mimeTypeForFile(kvn::platform::displayFileName(path), QMimeDatabase::MatchExtension)
            .comment();
    default:
        return QStringLiteral("Special file");
    }
}

} // namespace

TfmFileProperties::TfmFileProperties(const QString& path, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(kvn::platform::displayFileName(kvn::fs::baseName(path)));
    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the button box emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    addRow(QStringLiteral("Name"), kvn::platform::displayFileName(kvn::fs::baseName(path)));
    addRow(QStringLiteral("Folder"), kvn::platform::displayFileName(kvn::fs::parentPath(path)));
    // A link whose target is gone still gets its rows, since the link itself is examined. On an
    // error the window keeps Name and Folder and adds the message.
    auto st = kvn::fs::statPath(path, kvn::fs::Follow::No);
    if (!st) {
        addRow(QStringLiteral("Error"), st.error().message);
        return;
    }
    addRow(QStringLiteral("Type"), KindText(path, *st));
    if (st->isSymLink()) {
        if (auto target = kvn::fs::readSymLink(path))
            addRow(QStringLiteral("Target"), kvn::platform::displayFileName(*target));
    }
    if (!st->isDirectory())
        addRow(QStringLiteral("Size"),
               QStringLiteral("%1 (%2 bytes)").arg(FormatFileSize(st->size), FormatNumberGrouped(st->size)));
    addRow(QStringLiteral("Modified"), TimeText(st->modifiedNs));
    addRow(QStringLiteral("Accessed"), TimeText(st->accessedNs));
    addRow(QStringLiteral("Permissions"), PermissionText(st->mode));
    addRow(QStringLiteral("Owner"), OwnerText(path));
    if (st->isRegular() && st->linkCount > 1)
        addRow(QStringLiteral("Hard links"), QString::number(st->linkCount));
}

TfmFileProperties* TfmFileProperties::ShowFor(const QString& path, QWidget* parent)
{
    auto* window = new TfmFileProperties(path, parent);
    // The window frees itself on closing, so a caller that keeps the returned pointer must not use
    // it after that.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

QString TfmFileProperties::value(const QString& caption) const
{
    // Compares with the caption as shown; the first matching row wins.
    for (int row = 0; row < m_form->rowCount(); ++row) {
        auto* label = qobject_cast<QLabel*>(m_form->itemAt(row, QFormLayout::LabelRole)->widget());
        auto* field = qobject_cast<QLabel*>(m_form->itemAt(row, QFormLayout::FieldRole)->widget());
        if (label && field && label->text() == caption)
            return field->text();
    }
    return {};
}

void TfmFileProperties::addRow(const QString& caption, const QString& value)
{
    auto* field = new QLabel(value, this);
    field->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Without this QLabel guesses the format, and a file name that looks like markup would be
    // rendered instead of shown as it is.
    field->setTextFormat(Qt::PlainText);
    m_form->addRow(new QLabel(caption, this), field);
}
