#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

// The welcome window of the first starts: what the program does, a way to the tips, and the
// option to leave it out from now on.
class TfmWLCM : public QDialog
{
    Q_OBJECT
public:
    // The answer of the tips link; every other way out answers QDialog::Rejected (mrCancel, 2).
    static constexpr int mrTips = 4;
    static constexpr int mrCancel = 2;

    explicit TfmWLCM(QWidget* parent = nullptr);

    QLabel* Label2 = nullptr;
    QLabel* lblText = nullptr;
    QPushButton* imgClose = nullptr;
    QPushButton* imgGetStarted = nullptr;
    QPushButton* lbSeeTips = nullptr;
    QCheckBox* chkShowWLCM = nullptr;
    QLabel* txtShowWLCM = nullptr;

protected:
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Retranslate();
};

// Shows the welcome window modally over parent (none: the active window); answers TfmWLCM::mrTips
// or TfmWLCM::mrCancel.
int ShowWelcomeDialog(QWidget* parent = nullptr);
// The start-up step: the welcome window over the main window when the setting ShowWLCM is on, and
// the tips after it when the user asked for them. At start-up the main window need not be the
// active one yet (a desktop that keeps new programs from taking the focus, or none at all), so it
// is named. Answers whether the welcome window was shown.
bool ShowWelcomeAtStartup(QWidget* mainWindow = nullptr);
