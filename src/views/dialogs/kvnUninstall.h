#pragma once

#include "core/ui/kvnFormBase.h"

class QLabel;
class QPushButton;

// Shown when the package removal starts the program with "-uninstall": it reminds the user of
// what the last scan found and offers to go back instead. Its answer becomes the exit code.
class TfmUninstall : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmUninstall(QWidget* parent = nullptr);

    // mrNo (7) for the close mark, mrCancel (2) for "Go Back", mrYes (6) for "Delete Duplicates Now".
    static int ShowUninstallDialog();

    void layCloseClick();
    void layGoBackClick();
    void imgDeleteDuplicatesNowClick();
    void reject() override;

    QLabel* txtHeader = nullptr;
    QLabel* txtMessage = nullptr;
    QPushButton* ltClose = nullptr;
    QPushButton* imgGoBack = nullptr;
    QPushButton* imgDeleteDuplicatesNow = nullptr;
};

// Below 1024 "n B", below 1 MiB whole "KB", below 1 GiB "MB" and above "GB" with two decimals.
QString FormatUninstallSize(qint64 n);
