#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <unordered_set>

// Which folders of a walk need a verdict of their own. Whether a folder may be scanned (not
// excluded, not protected, not on a pseudo file system) is a question about the paths of a few
// anchors: the exclusions, the protected folders, /proc, /sys, /dev, /run and the mount points.
// A folder that is no anchor nor holds one, in a folder that is no anchor nor holds one, gets its
// parent's verdict: no prefix test and no mount table for each of a hundred thousand folders.
// The mount points are those of the moment the walk starts. Read-only once Reset: several threads
// of one walk may ask at once.
class TFolderAnchors
{
public:
    // excluded: the exclusion lists in force (folders, or masks with "*" and "?").
    void Reset(const QStringList& excluded);
    // Whether `folder` (ending with "/") may be judged otherwise than `parent` (its folder,
    // ending with "/").
    bool NeedsOwnVerdict(const QString& folder, const QString& parent) const;
    // NeedsOwnVerdict for every folder directly in `parent` (ending with "/"), asked once for them
    // all: a folder that is an anchor or holds one lies in a folder that holds one.
    bool NeedsOwnVerdictIn(const QString& parent) const;
    // NeedsOwnVerdict for `folder` in the form the local walk names folders (normal separators,
    // no trailing "/" but the root's), against the folder that holds it.
    bool NeedsOwnVerdict(QStringView folder) const;

private:
    void Add(const QString& anchor);
    bool Has(QStringView folderSlash) const
    {
        return m_anchorsAndParents.contains(
            std::u16string_view(folderSlash.utf16(), size_t(folderSlash.size())));
    }

    // A plain hash of the text: the walk asks for every folder, and Qt's string hash runs on vector
    // units that wake up slowly between the system calls of a walk (some 140 ns a question in the
    // empty-folder scan, where a plain hash of a path takes a few tens of nanoseconds).
    struct TTextHash
    {
        using is_transparent = void;
        size_t operator()(std::u16string_view text) const noexcept
        {
            return std::hash<std::u16string_view>{}(text);
        }
    };
    std::unordered_set<std::u16string, TTextHash, std::equal_to<>>
        m_anchorsAndParents; // each ending with "/"
    bool m_masks = false;    // an exclusion is a mask: every folder is checked
};
