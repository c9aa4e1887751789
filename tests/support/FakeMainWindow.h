#pragma once

#include "core/kvnMainWindowServices.h"

#include <QStringList>
#include <QThread>
#include <QVector>

namespace kvntest {

// A main window for code that asks for one: it records what the engine shows on it. Installed for
// the life of the object.
class FakeMainWindow : public IMainWindowServices
{
public:
    FakeMainWindow() { InstallMainWindowServices(this); }
    ~FakeMainWindow() override { InstallMainWindowServices(nullptr); }
    FakeMainWindow(const FakeMainWindow&) = delete;
    FakeMainWindow& operator=(const FakeMainWindow&) = delete;

    void CheckShellQueue() override {}
    void BringToFront() override {}
    bool IsExiting() const override { return exiting; }
    Qt::HANDLE MainThreadId() const override { return mainThread; }
    int MainProgress() const override { return progress; }
    void SetMainProgress(int value) override { progress = value; }
    void SetMainStatus(const QString& text) override { status = text; }
    void ClearMainStatus() override { status.clear(); }
    void EnableUndoButton(bool enabled) override { undoEnabled = enabled; }
    void SetMainUserCheck(bool value) override { userCheck << value; }
    void DeferWdsTool() override { ++wdsToolRequests; }
    void DeferCleanUpTool() override { ++cleanUpToolRequests; }
    void DeferCloudSettings() override { ++cloudSettingsRequests; }

    bool exiting = false;
    int progress = 0;
    QString status;
    bool undoEnabled = false;
    QVector<bool> userCheck; // every value the user-tick flag was given, in order
    int wdsToolRequests = 0;
    int cleanUpToolRequests = 0;
    int cloudSettingsRequests = 0;
    Qt::HANDLE mainThread = QThread::currentThreadId();
};

} // namespace kvntest
