#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/results/kvnSpaceFreed.h"
#include "engine/scan/kvnScanEngineIntf.h"

#include <QDate>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// "Move Selected to Specified Folder": asks for the target folder of a move. The main window
// reads edFolder and chkKFS after the answer Yes; the folder then exists (local files).
class TfmMove : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmMove(QWidget* parent = nullptr);

    // The folder proposed when none is stored: "KVN" and the date in the documents folder.
    static QString ProposedFolder(const QDate& today);

    // Warns when some of the ticked files differ in size from the file kept in their group.
    void ShowTicked(const TTickedSummary& ticked);

    void sbSelectClick();
    void done(int result) override;

    QLineEdit* edFolder;
    QToolButton* sbSelect;
    QCheckBox* chkKFS;
    QLabel* Text1;
    QLabel* Text2;
    QLabel* lbDiffer;
    QPushButton* Button1;             // Yes
    QPushButton* Button2;             // No
    IVirtualFolderRef fSelectVFolder; // the folder last picked in a plug-in mode

private:
    bool validate();
};
