/*
 * Gives each test a settings window that starts from default values already saved to a file. SetUp
 * resets, loads and saves the shared Settings object; the test then opens the window, works its
 * controls by object name, and checks the result in the file or in Settings. The helpers that read
 * the file go to disk each time, so they show what was really saved. TearDown undoes what would
 * otherwise reach the next test through shared state.
 */
#pragma once

#include "core/kvnIniFile.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "support/ScriptedDialog.h"
#include "views/settings/kvnSettingsForm.h"

#include <gtest/gtest.h>
#include <memory>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

// A settings window over a sandboxed settings file that holds the defaults, a scripted dialog
// service, and the helpers that the settings-window tests share.
class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging is stopped here and again after the load and save, so that the test starts with
        // it off whatever those calls did.
        Logger().StopLogging();
        TKvnSettings::ResetFirstSettingsLoad();
        Settings.ResetToDefaults();
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);
        // A failed save ends SetUp and the test body is not run, but TearDown still is, with
        // window null.
        ASSERT_TRUE(Settings.SaveSettings(false).ok());
        Logger().StopLogging();
    }
    void TearDown() override
    {
        // The window goes first, while the scripted dialog and the sandbox still exist; queued
        // events are handled last for the same reason.
        window.reset();
        SetFolderDialog({});
        TfmSettings::SetMaskInput({});
        Logger().StopLogging();
        QCoreApplication::processEvents();
    }

    // Opens the window as the main window's command does, without blocking on it.
    TfmSettings* open()
    {
        // The fixture owns the window, so the returned pointer is good until the next open() or
        // TearDown.
        window = std::make_unique<TfmSettings>();
        window->PrepareToShow();
        window->show();
        return window.get();
    }

    // Needs open() first. Both name and type must match: a check box asked for as a QLineEdit is
    // reported as a failure and gives null.
    template <typename T = QCheckBox> T* child(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // click() runs the connected slots before it returns, and does nothing on a disabled button.
    void click(const char* button) const { child<QPushButton>(button)->click(); }
    // Setting the text from code emits textChanged but not textEdited, unlike typing.
    void setText(const char* edit, const QString& text) const { child<QLineEdit>(edit)->setText(text); }

    // An unreadable or missing file gives the same empty result as an empty one.
    QByteArray fileBytes() const
    {
        QFile f(Settings.GetSettingsFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The record as the settings file holds it now.
    static void reloadFromFile()
    {
        // The reset comes before the load, so that unsaved changes in Settings are dropped before
        // the file is read.
        Settings.ResetToDefaults();
        Settings.FreeSettingsIniFile();
        Settings.LoadSettings(true);
    }
    static QString iniValue(const QString& section, const QString& key)
    {
        TMemIniFile ini;
        QFile f(Settings.GetSettingsFileName());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        ini.SetText(f.readAll());
        // The default marks an absent key, so a test can tell it from a stored value.
        return ini.ReadString(section, key, QStringLiteral("<missing>"));
    }

    // Every value the window can change, as one comparable text.
    static QStringList recordSnapshot()
    {
        const TKvnSettings& s = Settings;
        auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
        // Snapshots are compared by position, and a setting not listed here can change without a
        // comparison noticing. Option sets are stored as their bits in one number.
        return {QString::number(s.ScanOptions.bits()),
                QString::number(s.CompareOptions.bits()),
                QString::number(s.LogEvents.bits()),
                QString::number(s.MusicTagsOptions.bits()),
                QString::number(s.OutlookOptions.bits()),
                b(s.CheckForUpdates),
                b(s.MaximizeOnStartup),
                b(s.LaunchWizard),
                b(s.KeepUserSettings),
                b(s.ShowWLCM),
                b(s.DisableSafetyLock),
                b(s.ShellContextMenu),
                b(s.DupMoveKeepFolderStructure),
                b(s.AutoRemoveResolved),
                b(s.ShowConfMessages),
                b(s.ShowMsgGoToStep),
                b(s.TurnOnTipMode),
                b(s.AutoSaveDuplicateList),
                b(s.EnableLogging),
                s.AutoSaveDupsDirectory,
                s.LogDirectory,
                s.DupMovePathToMove,
                QString::number(s.AutoDeleteLogPeriod),
                QString::number(s.FingerprintSensitivity),
                s.TranslationLanguageCode,
                s.PermanentExclusions.join(QLatin1Char('|'))};
    }

    // Members are destroyed in reverse order, so the sandbox, declared first, outlives the dialog
    // service and the window.
    XdgSandbox sandbox;
    ScopedScriptedDialog dialog;
    std::unique_ptr<TfmSettings> window;
};
