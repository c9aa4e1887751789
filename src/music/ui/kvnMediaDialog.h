#pragma once

#include "core/ui/kvnFormBase.h"

class QCheckBox;
class QLabel;
class QPushButton;

// "Select an action for this media file": asked before a file action touches a file that a media
// library holds. One window serves one file action; "Do not ask me again" lets the last answer
// stand for the rest of that action.
class TfmMediaDialog : public TKvnForm
{
    Q_OBJECT
public:
    // The answers in CheckButton: none yet, and the three buttons.
    static constexpr int kNoAnswer = -1;
    static constexpr int kCancel = 2;
    static constexpr int kUncheck = 102;
    static constexpr int kContinue = 103;

    explicit TfmMediaDialog(QWidget* parent = nullptr);

    // The file name (without folder), its library bits (1 iTunes, 2 iPhoto, 4 the desktop
    // player) and whether the iPhoto box may show (a deletion) for the next showing.
    void SetInfo(const QString& FileName, quint8 MediaInfo, bool ShowIpCheckB);
    // The text the next showing gives, and whether it shows the iPhoto box.
    QString MessageText() const;
    bool ShowsIPhotoBox() const;

    int CheckButton = kNoAnswer;
    QCheckBox* chkAllPath = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Text1 = nullptr;
    QCheckBox* chkNotAsk = nullptr;
    QPushButton* btnCanselExecution = nullptr;
    QPushButton* btnContinue = nullptr;
    QPushButton* btnUncheck = nullptr;

    void done(int r) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString fFileName;
    quint8 fMediaInfo = 0;
    bool fShowIPCheckB = false;
};
