#pragma once

#include "core/ui/kvnFormBase.h"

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
    QLabel* lbConfirm;
    QPushButton* bYes;
    QPushButton* bNo;
};
