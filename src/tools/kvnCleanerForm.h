#pragma once

#include "core/ui/kvnFormBase.h"
#include "music/kvnITunesCleaner.h"

#include <atomic>
#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;

// The window of the iTunes dead-track cleaner: Start runs the walk on a thread of its own, Stop
// asks it to end after the current track, and the status list and progress bar show its reports.
// Closing the window while the walk runs stops it and waits until the library is written, so no
// report reaches a window that is gone.
class TfmCleaner : public TKvnForm
{
    Q_OBJECT
public:
    // ALibraryFile: the library to clean; empty: the one in the user's music folder.
    explicit TfmCleaner(const QString& ALibraryFile = QString(), QWidget* AParent = nullptr);
    ~TfmCleaner() override;

    void StartCleanup();
    bool Running() const;
    // Between reports the walk pauses this long, so that the window can show each in turn.
    static void SetPostPauseMs(int AMs);

    QLabel* txtInfo;
    QProgressBar* ProgressBar;
    QListWidget* lbMessageLog;
    QPushButton* bStart;
    QPushButton* bClose;
    QProgressBar* AniIndicator;

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void reject() override;

private:
    void bStartClick();
    void Timer1Timer();
    void CleanupFinished();
    void AddStatus(const QString& AText, bool ANewLine);
    void StopAndWait();

    QString fLibraryFile;
    QTimer* Timer1;
    QThread* fCleanupThread = nullptr;
    std::shared_ptr<TCleanerMessages> fMessages = std::make_shared<TCleanerMessages>();
    std::shared_ptr<std::atomic<bool>> fStop = std::make_shared<std::atomic<bool>>(false);
};
