#pragma once

#include "core/ui/kvnFormBase.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QPushButton;

// Picks one folder out of the folders of the result, optionally with its subfolders: the main
// window keeps every item in it and ticks the rest.
class TfmSelectCustomFolder : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmSelectCustomFolder(QWidget* parent = nullptr);

    // Fills the list in the given order and chooses its first entry.
    void InitFolderList(const QStringList& AFolderList);
    // The chosen folder as it was handed over; empty when none is chosen.
    QString SelectedFolder() const;
    // Chooses the entry of that folder, letter case ignored; a folder not in the list changes nothing.
    void SetSelectedFolder(const QString& folder);
    bool IncludeSubfolder() const;
    // The folders and every folder above them, up to the root, each once and sorted: a folder
    // that holds the result folders only through its sub-folders can be chosen too.
    static QStringList WithAncestorFolders(const QStringList& folders);

    QComboBox* cbFolderList;
    QCheckBox* chkSubfoldes;
    QPushButton* bOk;
    QPushButton* Cancel;

private:
    // As handed over: the list shows them without a long-path prefix.
    QStringList FOriginalFolderList;
};

// The picker while "Keep all files in custom folder" shows it, else null.
extern TfmSelectCustomFolder* fmSelectCustomFolder;
