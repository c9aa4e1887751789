#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/results/kvnSpaceFreed.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

// "Delete files" (or "Delete folders" in the empty-folder mode): asks whether the ticked items
// go to the trash or are deleted permanently. The main window reads rbDeletePermanently after the
// answer Yes and runs the deletion itself.
class TfmDelete : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmDelete(QWidget* parent = nullptr);

    // The ticked items the window is about: their number and the room they free (files), and a
    // warning when some differ in size from the file kept in their group.
    void ShowTicked(const TTickedSummary& ticked);

    void imgBinClick();
    void imgBinNoClick();

    QWidget* layInBin;
    QToolButton* imgBin;
    QRadioButton* rbMoveToRecycleBin;
    QLabel* lbBinEnabled;
    QLabel* txtWarning1;
    QWidget* layNotToBin;
    QToolButton* imgBinNo;
    QRadioButton* rbDeletePermanently;
    QLabel* txtWarning2;
    QLabel* lbTicked;
    QLabel* lbDiffer;
    QLabel* lbConfirm;
    QPushButton* bYes;
    QPushButton* bNo;

private:
    bool fFolders = false; // the empty-folder mode: the items are folders
};

// The warning of the delete and move windows: `count` ticked files differ in size from the file
// kept in their group (the mode matched them by something other than their contents).
QString DifferFromKeptText(int count);
// The second question before such files are deleted permanently.
QString DeleteDifferingQuestion(int count);
