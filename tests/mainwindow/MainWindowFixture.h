#pragma once

#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "core/XdgSandbox.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/MainWindowDriver.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "support/EventWait.h"
#include "support/ScriptedDialog.h"
#include "support/TreeBuilder.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <utility>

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

// The category buttons of the result bar, by tag - 1: All Files, Archives, ..., Other.
inline QPushButton* CategoryButton(const QWidget& window, size_t index)
{
    static const char* const names[] = {"btnAllFiles", "btnArchives", "btnDocuments", "btnMusic",
                                        "btnPictures", "btnVideo",    "btnOther"};
    EXPECT_LT(index, std::size(names));
    return Ui(window).button(names[std::min(index, std::size(names) - 1)]);
}

inline QList<QPushButton*> CategoryButtons(const QWidget& window)
{
    QList<QPushButton*> buttons;
    for (size_t i = 0; i < 7; ++i)
        buttons << CategoryButton(window, i);
    return buttons;
}

// Relative path -> size and content digest ("size sha1-hex") of every file below a folder.
using TDigest = std::map<QString, QByteArray>;

inline TDigest DigestListing(const QString& root)
{
    TDigest listing;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray data = file.readAll();
        listing[path.mid(root.size() + 1)] =
            QByteArray::number(data.size()) + ' ' +
            QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    }
    return listing;
}

inline std::string Describe(const TDigest& listing)
{
    std::string text;
    for (const auto& [path, digest] : listing)
        text += path.toStdString() + " " + digest.left(digest.indexOf(' ') + 9).toStdString() + "\n";
    return text;
}

// Three copies of a picture (oldest in "keep"), two of a text, one file alone.
inline void BuildDuplicateTree(kvntest::TreeBuilder& tree)
{
    tree.file("keep/pic.jpg", 900, 'p')
        .file("copies/pic.jpg", 900, 'p')
        .file("copies/deep/pic.jpg", 900, 'p');
    tree.file("keep/notes.txt", 300, 'n').file("other/notes.txt", 300, 'n').file("alone.bin", 50, 'a');
    const QDateTime when = QDateTime::currentDateTime().addDays(-10);
    for (const char* rel : {"keep/pic.jpg", "keep/notes.txt"}) {
        QFile file(tree.path(rel));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
}

// A scan session over the duplicate tree: no session bus, fresh settings, the folder dialog
// answering with the tree, and the tree built.
inline void PrepareDuplicateTreeSession(const QString& runtimeDir, const QString& xdgDir,
                                        kvntest::TreeBuilder& tree)
{
    qputenv("XDG_RUNTIME_DIR", runtimeDir.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir.toUtf8() + "/no-bus");
    ASSERT_NO_FATAL_FAILURE(UseFreshScanSettings(xdgDir + "/logs"));
    const QString root = tree.root();
    SetFolderDialog(
        [root](const QString&, bool) -> std::optional<QStringList> { return QStringList{root}; });
    ASSERT_NO_FATAL_FAILURE(BuildDuplicateTree(tree));
}

// Answers each modal window once, as it appears, with `answer`; `shown` collects their classes.
inline void AnswerModalWindows(QTimer& watch, QPointer<QWidget>& answered, QStringList& shown,
                               std::function<void(QWidget*)> answer)
{
    QObject::connect(&watch, &QTimer::timeout, [&answered, &shown, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == answered)
            return;
        answered = modal;
        shown << modal->metaObject()->className();
        answer(modal);
    });
    watch.start(0);
}

// Scans the folder the folder dialog answers with, all file types, and stops at the summary of
// step 2 with the five duplicates of BuildDuplicateTree (more when the test added copies).
inline void ScanDuplicateTreeToStep2(TfmMain& window, int duplicates = 5)
{
    QTest::mouseClick(Ui(window).button("btnAddFolder"), Qt::LeftButton);
    Ui(window).edit("edIncFileTypes")->clear();
    QTest::keyClicks(Ui(window).edit("edIncFileTypes"), "*");
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    // The scan has ended, and so has the window's deferred work at its end.
    ASSERT_TRUE(waitUntil([&] {
        return window.Scan().StartTag() == 0 && !EngineScanThreadExecuting() &&
               !window.Scan().RunTimer().HasPendingCall();
    }));
    ASSERT_EQ(EngineItemCount(), duplicates);
    ASSERT_EQ(window.Frame().ActiveStep(), 2);
}

// The same scan, going on to step 3.
inline void ScanDuplicateTreeToStep3(TfmMain& window, int duplicates = 5)
{
    ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep2(window, duplicates));
    QTest::mouseClick(Ui(window).button("crbStart"), Qt::LeftButton);
    ASSERT_EQ(window.Frame().ActiveStep(), 3);
}

// The ticked items of the result (every item with `all`), relative to `root`, sorted.
inline QStringList TickedUnder(const QString& root, bool all = false)
{
    QStringList names;
    for (int i = 0; i < EngineItemCount(); ++i)
        if (all || FileItemSelected(EngineItem(i)))
            names << FileItemFullName(EngineItem(i)).mid(root.size() + 1);
    names.sort();
    return names;
}

// Opens the menu of `button` with the mouse and chooses the visible entry named `entry` by
// keyboard. Gives the object name of the menu that opened (empty for none) and whether the entry
// was in it; a menu without the entry is closed again.
inline std::pair<QString, bool> ChooseFromButtonMenu(QPushButton* button, const char* entry)
{
    auto opened = std::make_shared<std::pair<QString, bool>>();
    QTimer::singleShot(0, [opened, entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened->first = menu->objectName();
        QAction* action = nullptr;
        for (QAction* candidate : menu->actions())
            if (candidate->objectName() == QLatin1String(entry) && candidate->isVisible() &&
                candidate->isEnabled())
                action = candidate;
        if (!action) {
            menu->close();
            return;
        }
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        opened->second = true;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    return *opened;
}

// A window over a scan session of the duplicate tree (PrepareDuplicateTreeSession); a test adds
// its own files and answers of modal windows in its SetUp before calling this one's.
class DuplicateTreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ASSERT_NO_FATAL_FAILURE(PrepareDuplicateTreeSession(runtime.path(), xdg.path(), tree));
    }
    void TearDown() override
    {
        watch.stop();
        window.reset();
        SetFolderDialog({});
        Settings.ResetToDefaults();
    }

    QStringList ticked() const { return TickedUnder(tree.root()); }
    // The engine's index of the item of `rel` below the tree; -1 (and a failure) when none is.
    int indexOf(const char* rel) const
    {
        for (int i = 0; i < EngineItemCount(); ++i)
            if (FileItemFullName(EngineItem(i)) == tree.path(rel))
                return i;
        ADD_FAILURE() << rel;
        return -1;
    }

    XdgSandbox xdg;
    QTemporaryDir runtime;
    ScopedScriptedDialog dialog;
    kvntest::TreeBuilder tree{xdg.path()};
    std::unique_ptr<TfmMain> window;
    QTimer watch;
    QPointer<QWidget> answered;
    QStringList shown;
};

// The same session with its window made at once, and each modal window answered once by
// `answer`, its class noted in `shown`.
class DuplicateTreeWindowTest : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        AnswerModalWindows(watch, answered, shown, [this](QWidget* w) { answer(w); });
        window = std::make_unique<TfmMain>();
    }

    std::function<void(QWidget*)> answer = [](QWidget*) {};
};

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
        TMainScan::SetScanRunner({});
        TMainSetup::SetFileNameDialog({});
        Settings.ResetToDefaults();
    }

public:
    // Lets the deferred call run, as the event loop would a moment after the command.
    void runDeferred()
    {
        QDeadlineTimer deadline(10000);
        while (window->Scan().RunTimer().HasPendingCall() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(window->Scan().RunTimer().HasPendingCall());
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
