#include "core/kvnFolderAnchors.h"

#include "core/kvnSpecialFolders.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"

void TFolderAnchors::Reset(const QStringList& excluded)
{
    m_anchorsAndParents.clear();
    m_masks = false;
    for (const char* folder : {"/proc", "/sys", "/dev", "/run", "/run/media"})
        Add(QString::fromLatin1(folder));
    for (const QString& folder :
         TKvnSpecialFolders::GetSystemDirectories() + TKvnSpecialFolders::GetAppDirectories())
        Add(folder);
    const kvn::fs::MountTable mounts = kvn::fs::MountTable::current();
    for (const kvn::fs::MountEntry& mount : mounts.entries())
        Add(mount.mountPoint);
    for (const QString& entry : excluded) {
        if (entry.contains(QLatin1Char('*')) || entry.contains(QLatin1Char('?')))
            m_masks = true;
        else
            Add(entry);
    }
}

void TFolderAnchors::Add(const QString& anchor)
{
    QString path = kvn::fs::normalizeSeparators(anchor);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // The anchor and every folder above it, up to "/".
    for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 2) + 1) {
        m_anchorsAndParents.emplace(reinterpret_cast<const char16_t*>(path.utf16()), size_t(end));
        if (end == 1)
            break;
    }
}

bool TFolderAnchors::NeedsOwnVerdict(const QString& folder, const QString& parent) const
{
    return m_masks || Has(folder) || Has(parent);
}

bool TFolderAnchors::NeedsOwnVerdictIn(const QString& parent) const
{
    // Add puts every folder above an anchor in the set, so a folder in it has its parent there.
    return m_masks || Has(parent);
}

bool TFolderAnchors::NeedsOwnVerdict(QStringView folder) const
{
    if (m_masks)
        return true;
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // A relative path, or the root: nothing above it to take a verdict from.
    if (slash < 0 || folder.size() <= 1)
        return true;
    // The parent with its "/", read in place.
    return Has(folder.first(slash + 1));
}
