#pragma once

#include "core/kvnScanLog.h"
#include "core/ui/kvnShellUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "mainwindow/MainWindowFixture.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"

#include <QAction>
#include <QFile>
#include <QMenu>

// A window over a scanned tree for the tests of the list commands: saving and opening lists,
// the last scan, workbooks and exports, with the file dialog answered by the test.
namespace {

struct AskedFile
{
    bool save;
    QString filter;
    QString folder;
    QString proposed;
};

using Groups = std::vector<std::pair<quint32, QString>>;

Groups groups()
{
    Groups out;
    for (PFileItem item : ScanEngine()->Files())
        out.emplace_back(item->DupGroup, item->FullPath());
    return out;
}

QStringList paths(const Groups& g)
{
    QStringList out;
    for (const auto& [group, path] : g)
        out << path;
    out.sort();
    return out;
}

QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
    return f.readAll();
}

QString logText()
{
    const QByteArray bytes = bytesOf(Logger().LogFileName());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// A window over a tree with two groups (one holding a name with a comma and quotes, one a name
// with markup) and a file of its own, scanned by the engine's own thread as the window starts it.
class DupListsWindow : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        Settings.AutoSaveDuplicateList = true;
        tree.file("inc/a/one.bin", kvntest::PatternBytes(5000, 1))
            .file("inc/b/one again.bin", kvntest::PatternBytes(5000, 1))
            .file("inc/b/two, \"quoted\".bin", kvntest::PatternBytes(700, 2))
            .file("inc/c/<two>.bin", kvntest::PatternBytes(700, 2))
            .file("inc/c/alone.bin", kvntest::PatternBytes(700, 3));
        // The window's own scan run, counted and waited for.
        TMainScan::SetScanRunner([this](TfmMain& w) {
            ++scans;
            w.Scan().StartScanRun();
            QDeadlineTimer deadline(30000);
            while ((w.Scan().StartTag() != 0 || EngineScanThreadExecuting()) && !deadline.hasExpired())
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_EQ(w.Scan().StartTag(), 0) << "the scan ended";
        });
        TMainSetup::SetFileNameDialog([this](bool save, const QString& filter, const QString& folder,
                                             const QString& proposed) -> std::optional<QString> {
            asked.push_back({save, filter, folder, proposed});
            if (answer.isEmpty())
                return std::nullopt;
            return answer;
        });
        SetShellLauncher([this](const QString& program, const QStringList& arguments) {
            launched << program + ' ' + arguments.join(' ');
            return true;
        });
        Logger().StartLogging(Settings.LogDirectory, {leInfo});
    }
    void TearDown() override
    {
        SetShellLauncher({});
        EngineSetImports({});
        MainWindowFixture::TearDown();
    }

    void scanTree()
    {
        window->Setup().AddIncludeFolder(tree.path("inc"));
        Ui(window).edit("edIncFileTypes")->setText("*");
        window->Scan().crbStartClick(Ui(window).button("crbStart"));
        ASSERT_EQ(ScanEngine()->Files().Count(), 4) << ScanEngine()->LastScanError().toStdString();
    }

    void run(QAction* command, const QString& file)
    {
        answer = file;
        command->trigger();
        runDeferred();
    }

    QAction* exportCommand(const QString& name) const
    {
        for (QMenu* menu : {Ui(window).menu("pmExportList"), Ui(window).menu("pmExportListSelect")})
            for (QAction* item : menu->actions())
                if (item->objectName() == name)
                    return item;
        ADD_FAILURE() << "no command " << name.toStdString();
        return nullptr;
    }

    kvntest::TreeBuilder tree;
    int scans = 0;
    QString answer;
    std::vector<AskedFile> asked;
    QStringList launched;
};

} // namespace
