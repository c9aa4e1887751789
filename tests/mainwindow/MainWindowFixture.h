#pragma once

#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "mainwindow/kvnMain.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <memory>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

// Fresh settings for a scan of a temporary tree (soSkipTemp off), written and read back as at
// start-up, with the log in `logDirectory`.
inline void UseFreshScanSettings(const QString& logDirectory)
{
    Settings.ResetToDefaults();
    Settings.LogDirectory = logDirectory;
    Settings.PermanentExclusions.clear();
    Settings.ScanOptions = {soSkipSysAppFolders, soScanSubdirs};
    Settings.ShowWLCM = false;
    Settings.CheckForUpdates = false;
    Settings.AutoSaveDuplicateList = false;
    ASSERT_TRUE(Settings.SaveSettings(false).ok());
    Settings.LoadSettings(true);
}

// A main window over fresh settings in a temporary settings folder, with scripted dialogs and a
// folder dialog that answers with `picked`. Folders "a" and "b" exist in `folders`.
class MainWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folders.isValid() && runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        Settings.ResetToDefaults();
        Settings.LogDirectory = xdg.path() + "/logs";
        Settings.PermanentExclusions.clear();
        // The scan-relevant options a test relies on, not the user's defaults.
        Settings.ScanOptions = {soSkipSysAppFolders, soScanSubdirs};
        Settings.ShowWLCM = false;
        Settings.CheckForUpdates = false;
        // The settings command re-reads the file: it must hold what the test set.
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        // As at start-up: read back, which also fills the lists the file leaves empty (mask groups).
        Settings.LoadSettings(true);
        QDir root(folders.path());
        root.mkpath("a/sub");
        root.mkpath("b");
        a = folders.filePath("a") + "/";
        b = folders.filePath("b") + "/";
        SetFolderDialog([this](const QString& caption, bool) -> std::optional<QStringList> {
            captions << caption;
            if (picked.isEmpty())
                return std::nullopt;
            return picked;
        });
        window = std::make_unique<TfmMain>();
    }
    void TearDown() override
    {
        window.reset();
        SetFolderDialog({});
        TfmMain::SetScanRunner({});
        TfmMain::SetFileNameDialog({});
        Settings.ResetToDefaults();
    }

public:
    // Lets the deferred call run, as the event loop would a moment after the command.
    void runDeferred()
    {
        QDeadlineTimer deadline(10000);
        while (window->RunTimer.HasPendingCall() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(window->RunTimer.HasPendingCall());
    }

    XdgSandbox xdg;
    QTemporaryDir folders;
    QTemporaryDir runtime;
    ScopedScriptedDialog dialog;
    QString a;
    QString b;
    QStringList picked;
    QStringList captions;
    std::unique_ptr<TfmMain> window;
};
