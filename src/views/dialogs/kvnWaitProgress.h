#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

// The please-wait window: a turning indicator over the main window while something long runs on
// the main thread. Callers nest: every ExecuteWaitProgress pushes a status text and every
// CloseWaitProgress pops one; the window goes when the last text is popped. Main thread only.
class TfmWaitProgress : public QWidget
{
    Q_OBJECT
public:
    static void ExecuteWaitProgress(const QString& Text);
    static void CloseWaitProgress();
    // Closes the window whatever the nesting.
    static void ClearProgress();
    static bool IsProgress();

    // The open window, null when there is none.
    static TfmWaitProgress* Instance();

    // lbStatus shows the oldest non-empty text of the stack, and only when there is one.
    void UpdateStatus();

    QWidget* layProgressWait = nullptr;
    QWidget* layAniIndicator = nullptr;
    QWidget* AniIndicator1 = nullptr;
    QLabel* lbStatProgress = nullptr;
    QWidget* Rectangle1 = nullptr;
    QLabel* lbStatus = nullptr;

private:
    explicit TfmWaitProgress(QWidget* parent = nullptr);
    ~TfmWaitProgress() override;
    void FormCreate();

    static TfmWaitProgress* fInstance;
    static QStringList fStatusStack; // index 0 at the bottom
    static int fDepth;
};
