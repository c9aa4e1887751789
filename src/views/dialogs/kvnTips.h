#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;

// The quick tips: one tip at a time, with "Previous" and "Next" going round. Where the tips
// stand is the setting QuickTipIndex, so each opening starts at the next tip.
class TfrmQTips : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmQTips(QWidget* parent = nullptr);

    // Shows the tip at QuickTipIndex, first bringing the index into range (it wraps both ways).
    void ShowCurrentTip();

    QLabel* lblText = nullptr;
    QLabel* txtHint = nullptr;
    QLabel* lblTextHint = nullptr;
    QPushButton* imgClose = nullptr;
    QPushButton* txtGetStarted = nullptr;
    QPushButton* txtPrevious = nullptr;
    QPushButton* txtNext = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void Retranslate();
};

// The tip list: for tip k, entry 2k its text and entry 2k + 1 its hint (empty when it has none),
// as the current language gives them.
QStringList BuildTipList();
// Shows the tips modally over parent (none: the active window); QDialog::Rejected (mrCancel, 2)
// without a window when there are none.
int ShowTipsDialog(QWidget* parent = nullptr);
