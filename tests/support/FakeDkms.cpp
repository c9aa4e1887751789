#include "support/FakeDkms.h"

#include "support/WriteFile.h"

#include <QDir>
#include <QFile>

namespace kvntest {

namespace {

// $1 is the command; the folder of the fake is written in when the script is made.
constexpr const char* kScript = R"SH(#!/bin/sh
d='%1'
m=${2%%/*}
v=${2#*/}
case "$1" in
status)
  cat "$d/status.txt"
  exit "$(cat "$d/status.rc" 2>/dev/null || echo 0)"
  ;;
remove)
  echo "$*" >> "$d/removals.log"
  if grep -qxF "$2" "$d/fail.txt" 2>/dev/null; then
    echo "Error! The module/version combo: $m-$v is not located in the DKMS tree." >&2
    exit 3
  fi
  grep -v -F -e "$m/$v:" -e "$m/$v," "$d/status.txt" > "$d/status.new"
  mv "$d/status.new" "$d/status.txt"
  rm -rf "$d/tree/$m/$v"
  echo ""
  echo "Deleting module $m-$v completely from the DKMS tree."
  exit 0
  ;;
esac
exit 1
)SH";

} // namespace

FakeDkms::FakeDkms()
{
    WriteFile(program(), QString::fromLatin1(kScript).arg(m_dir.path()).toUtf8());
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther);
    QDir(m_dir.path()).mkpath(QStringLiteral("tree"));
    setStatus(QByteArray());
    setRoot(true);
}

FakeDkms::~FakeDkms()
{
    SetDriverStoreLocation(TDriverStoreLocation());
}

void FakeDkms::setStatus(const QByteArray& text)
{
    WriteFile(m_dir.filePath(QStringLiteral("status.txt")), text);
}

void FakeDkms::setStatusExitCode(int code)
{
    WriteFile(m_dir.filePath(QStringLiteral("status.rc")), QByteArray::number(code));
}

void FakeDkms::failRemovalOf(const QString& oemInf)
{
    QFile file(m_dir.filePath(QStringLiteral("fail.txt")));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(oemInf.toUtf8() + '\n');
}

QStringList FakeDkms::removals() const
{
    QFile file(m_dir.filePath(QStringLiteral("removals.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString FakeDkms::sourceOf(const QString& module, const QString& version) const
{
    return m_dir.filePath(QStringLiteral("src/%1-%2").arg(module, version));
}

QByteArray FakeDkms::confText(const QString& module, const QString& version, const QString& packageName)
{
    return QStringLiteral("PACKAGE_NAME=\"%1\"\nPACKAGE_VERSION=\"%2\"\nBUILT_MODULE_NAME[0]=\"%3\"\n"
                          "DEST_MODULE_LOCATION[0]=\"/extra\"\nAUTOINSTALL=\"no\"\n")
        .arg(packageName, version, module)
        .toUtf8();
}

void FakeDkms::addVersion(const QString& module, const QString& version, const QString& packageName,
                          qint64 sourceBytes, const QString& kernel, qint64 moduleBytes)
{
    const QString source = sourceOf(module, version);
    const QString versionTree = tree() + QStringLiteral("/%1/%2").arg(module, version);
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(QDir().mkpath(versionTree));
    WriteFile(source + QStringLiteral("/dkms.conf"), confText(module, version, packageName));
    WriteFile(source + QStringLiteral("/module.c"), QByteArray(sourceBytes, 'c'));
    ASSERT_TRUE(QFile::link(source, versionTree + QStringLiteral("/source")));
    if (!kernel.isEmpty()) {
        const QString built = versionTree + QStringLiteral("/%1/x86_64/module").arg(kernel);
        ASSERT_TRUE(QDir().mkpath(built));
        WriteFile(built + QStringLiteral("/%1.ko").arg(module), QByteArray(moduleBytes, 'k'));
    }
}

void FakeDkms::setRoot(bool root)
{
    m_root = root;
    TDriverStoreLocation where;
    where.Program = program();
    where.Tree = tree();
    where.IsRoot = [root] { return root; };
    SetDriverStoreLocation(where);
}

} // namespace kvntest
