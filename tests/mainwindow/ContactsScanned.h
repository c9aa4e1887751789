#pragma once

#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/kvnMain.h"
#include "sources/uOutlookContactScanner.h"
#include "support/MailScanFixture.h"
#include "views/results/kvnResultCells.h"

#include <gtest/gtest.h>
#include <memory>
#include <QDir>
#include <QFile>

// The "Contacts" mode over a vCard folder `book` of two equal contacts, scanned into a new
// `window` at step 3, the second one ticked. The caller clears the scan sources and the engine.
inline void ScanTwoEqualContacts(const QString& book, std::unique_ptr<TfmMain>& window)
{
    ASSERT_TRUE(QDir().mkpath(book));
    for (const char* name : {"a.vcf", "b.vcf"}) {
        QFile f(book + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\n");
    }
    Settings.OutlookOptions = {olContactName, olContactSubfolders};
    auto sources = std::make_shared<kvntest::OneMailScanner>();
    sources->scanner = std::make_shared<TOlContactScanner>(QStringList{book});
    SetScanSources(sources);
    window.reset();
    Settings.SetComparisonMode(5);
    EngineCreate();
    window = std::make_unique<TfmMain>();
    EngineBuildFileList({});
    ASSERT_TRUE(Engine()->WaitForScanFinished(20'000));
    ASSERT_EQ(EngineItemCount(), 2);
    emit TResultListEvents::Instance().ListChanged();
    TFileItem::SetSelected(EngineItem(1), true);
    window->Frame().SetActiveStep(3, true);
}
