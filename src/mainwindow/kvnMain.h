#pragma once

#include "core/kvnMainWindowServices.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>

class QListWidget;

// The main window. For now it holds the include-folder list that other starts hand folders to.
class TfmMain : public QMainWindow, public IMainWindowServices
{
    Q_OBJECT

public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    void CheckShellQueue() override;
    void BringToFront() override;
    bool IsExiting() const override { return fExiting; }
    Qt::HANDLE MainThreadId() const override { return fMainThreadID; }

    // Folders handed over by other starts: existing folders not yet listed are appended.
    void AddIncludeFolders(const QStringList& paths);
    QStringList IncludeFolders() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CheckTimerTimer();
    void WriteFolderListFile() const;

    QListWidget* lbInclude = nullptr;
    QTimer CheckTimer;
    bool fExiting = false;
    bool fShownOnce = false;
    Qt::HANDLE fMainThreadID = nullptr;
};

// The single main window while it exists, else null.
extern TfmMain* fmMain;
