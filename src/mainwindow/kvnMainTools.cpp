// The help part as the window's callers reach it: the installers of the windows it opens, the
// log folder, the tips; and step 1 filled from the scan wizard's answer.
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineInstance.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

void TfmMain::SetScanWizard(TScanWizard wizard)
{
    TMainHelp::SetScanWizard(std::move(wizard));
}

void TfmMain::SetResolveAssistant(TWindowCommand assistant)
{
    TMainHelp::SetResolveAssistant(std::move(assistant));
}

void TfmMain::SetQuickStartGuideFolder(const QString& folder)
{
    TMainHelp::SetQuickStartGuideFolder(folder);
}

void TfmMain::SetAboutWindow(TWindowCommand about)
{
    TMainHelp::SetAboutWindow(std::move(about));
}

bool TfmMain::ResultHasRows() const
{
    const TScanEngine* engine = ScanEngine();
    return engine && engine->ItemCount() > 0;
}

void TfmMain::miOpenLogsClick()
{
    fHelp->OpenLogs();
}

void TfmMain::ApplyScanWizardAnswer(const TMainHelp::TScanWizardAnswer& answer)
{
    edIncFileTypes->setText(answer.masks);
    edExcFileTypes->clear();
    lbExclude->clear();
    lbInclude->clear();
    for (const QString& line : answer.folders.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString folder = line.trimmed();
        if (!folder.isEmpty())
            AddItemsBoxWithIconDelete(lbInclude, folder);
    }
    UpdateItems(lbInclude);
    UpdateItems(lbExclude);
    FolderListChanged(lbInclude);
    FolderListChanged(lbExclude);
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
    crbStartClick(crbStart);
}

void TfmMain::ShowTipBalloon(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind)
{
    fHelp->ShowTip(control, point, arrow, kind);
}
