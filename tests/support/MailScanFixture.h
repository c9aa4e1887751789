#pragma once

#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/scan/kvnScanSources.h"
#include "sources/kvnMailScannerBase.h"
#include "support/FakeMainWindow.h"
#include "support/ScriptedDialog.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

namespace kvntest {

// Hands the engine one given mail or contact scanner.
class OneMailScanner : public IScanSources
{
public:
    std::shared_ptr<TMailScannerBase> scanner;
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
};

// Answers the store folder picker with the folder of a given path (-1 when there is none).
class PathPicker : public IOlFolderPicker
{
public:
    QString path;
    QStringList listed; // every folder path the store offered, in order
    int PickOlFolder(const QString&, const TOlPopulateFolderTree& populate, TOlFolderList& folders,
                     const TOlAddStore&) override
    {
        struct NoTree : IOlFolderTree
        {
            void Clear() override {}
            TNode AddFolderNode(TNode, const QString&, int index) override { return TNode(index + 1); }
        } tree;
        populate(tree, folders);
        listed.clear();
        for (const TOlFolderRef& f : folders)
            listed << f->GetFolderPath();
        return int(listed.indexOf(path));
    }
};

// A mail scan through the engine in mode 4 (or a contact scan in mode 5) with a real scanner
// installed as its source.
class MailScanFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedOptions = Settings.OutlookOptions;
        Settings.OutlookOptions = {olFrom, olTo, olSubject, olContent, olSubfolders};
        Settings.AutoSaveDuplicateList = false;
        TScanProgress::Instance().Reset();
        sources = std::make_shared<OneMailScanner>();
        SetScanSources(sources);
        SetOlFolderPicker(&picker);
    }
    void TearDown() override
    {
        EngineFree();
        SetScanSources(nullptr);
        SetOlFolderPicker(nullptr);
        Settings.OutlookOptions = savedOptions;
        Settings.SetComparisonMode(0);
        TScanProgress::Instance().Reset();
    }

    // Picks each folder for the scan and runs it through the engine.
    void scan(const QStringList& folders)
    {
        Settings.SetComparisonMode(scanMode);
        EngineCreate();
        ASSERT_NE(Engine(), nullptr);
        ASSERT_EQ(Engine()->CompareMode(), scanMode);
        for (const QString& folder : folders) {
            picker.path = folder;
            ASSERT_GE(sources->scanner->AddScanFolder(), 0)
                << folder.toStdString() << " not in " << picker.listed.join(QLatin1Char(' ')).toStdString();
        }
        EngineBuildFileList({});
        ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
    }
    // The result rows as "group:folder:subject".
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < Engine()->ItemCount(); ++i) {
            const TFileItem* item = Engine()->Files()[i];
            out << QStringLiteral("%1:%2:%3").arg(item->DupGroup).arg(item->Path(), item->Emails()->Subject);
        }
        return out;
    }
    // The contact modes' result rows as "group:name:address1,address2,address3".
    QStringList contactRows() const
    {
        QStringList out;
        for (int i = 0; i < Engine()->ItemCount(); ++i) {
            const TFileItem* item = Engine()->Files()[i];
            const TEmailInfo* e = item->Emails();
            out << QStringLiteral("%1:%2:%3,%4,%5")
                       .arg(item->DupGroup)
                       .arg(item->Name, e->Address1, e->Address2, e->Address3);
        }
        return out;
    }

    QTemporaryDir dir;
    quint8 scanMode = 4;
    TOutlookOptions savedOptions;
    std::shared_ptr<OneMailScanner> sources;
    PathPicker picker;
    FakeMainWindow window;
    ScopedScriptedDialog dialog;
};

} // namespace kvntest
