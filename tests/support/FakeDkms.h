#pragma once

#include "core/uWdsWrap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kvntest {

// A stand-in dkms program (a shell script) over a DKMS folder made on the spot, installed as the
// driver store for the life of the object. `status` prints the status text the test set;
// `remove <module/version> --all` logs its arguments, then either fails with DKMS's words (for
// the versions set to fail) or drops that version's lines from the status text and its folder.
class FakeDkms
{
public:
    FakeDkms();
    ~FakeDkms();
    FakeDkms(const FakeDkms&) = delete;
    FakeDkms& operator=(const FakeDkms&) = delete;

    void setStatus(const QByteArray& text);
    void setStatusExitCode(int code);
    // A removal of this version ends with exit code 3 and an error on standard error.
    void failRemovalOf(const QString& oemInf);
    // Every argument list the program was called with for a removal, one "remove x --all" a line.
    QStringList removals() const;

    // A module version in the DKMS folder: its tree with a `source` link to a source folder under
    // src/ holding a dkms.conf (PACKAGE_NAME `packageName`) and `sourceBytes` more bytes; a built
    // module of `moduleBytes` bytes for the kernel, when given.
    void addVersion(const QString& module, const QString& version, const QString& packageName,
                    qint64 sourceBytes, const QString& kernel = QString(), qint64 moduleBytes = 0);
    QString tree() const { return m_dir.filePath(QStringLiteral("tree")); }
    QString sourceOf(const QString& module, const QString& version) const;
    QString program() const { return m_dir.filePath(QStringLiteral("dkms")); }
    // The bytes of the dkms.conf that addVersion writes for a package name.
    static QByteArray confText(const QString& module, const QString& version, const QString& packageName);

    void setRoot(bool root);

private:
    QTemporaryDir m_dir;
    bool m_root = true;
};

} // namespace kvntest
