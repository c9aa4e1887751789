// The help part's commands as the window's own, the tip balloons and the hand-over to the scan
// wizard and the resolve assistant.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/FMXBalloonHint.h"
#include "core/ui/FMXToolTips.h"
#include "core/ui/kvnShellUtils.h"
#include "core/WinUtils.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"
#include "tools/kvnHashCalc.h"
#include "mainwindow/kvnFolderListBox.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainHelp.h"
#include "views/dialogs/kvnAbout.h"
#include "views/dialogs/kvnUpdate.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

namespace {

TfmMain::TScanWizard& scanWizard()
{
    static TfmMain::TScanWizard instance;
    return instance;
}

TfmMain::TWindowCommand& resolveAssistant()
{
    static TfmMain::TWindowCommand instance;
    return instance;
}

} // namespace

void TfmMain::SetScanWizard(TScanWizard wizard)
{
    scanWizard() = std::move(wizard);
}

void TfmMain::SetResolveAssistant(TWindowCommand assistant)
{
    resolveAssistant() = std::move(assistant);
}

void TfmMain::SetQuickStartGuideFolder(const QString& folder)
{
    TMainHelp::SetQuickStartGuideFolder(folder);
}

void TfmMain::SetAboutWindow(TWindowCommand about)
{
    TMainHelp::SetAboutWindow(std::move(about));
}

bool TfmMain::ScanWizardInstalled()
{
    return bool(scanWizard());
}

bool TfmMain::ResolveAssistantInstalled()
{
    return bool(resolveAssistant());
}

bool TfmMain::ResultHasRows() const
{
    const TScanEngine* engine = ScanEngine();
    return engine && engine->ItemCount() > 0;
}

void TfmMain::btnHelpClick(bool open)
{
    fHelp->PrepareMenu(open);
}

void TfmMain::miUpdateClick()
{
    fHelp->ShowUpdate();
}

void TfmMain::miQSGuideClick()
{
    fHelp->OpenGuide();
}

void TfmMain::miOpenLogsClick()
{
    fHelp->OpenLogs();
}

void TfmMain::bWizardClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Open Assistant"));
    if (ActiveStep() == 3 && ResultHasRows()) {
        if (resolveAssistant())
            resolveAssistant()();
        return;
    }
    RunScanWizard();
}

void TfmMain::RunScanWizard()
{
    if (!scanWizard())
        return;
    const std::optional<TScanWizardAnswer> answer = scanWizard()();
    if (!answer)
        return;
    edIncFileTypes->setText(answer->masks);
    edExcFileTypes->clear();
    lbExclude->clear();
    lbInclude->clear();
    for (const QString& line : answer->folders.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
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

std::pair<QString, QString> TfmMain::TipBalloonTexts(int kind, quint8 mode)
{
    return TMainHelp::TipTexts(kind, mode);
}

void TfmMain::ShowTipBalloon(QWidget* control, QPointF point, TBalloonArrowType arrow, int kind)
{
    fHelp->ShowTip(control, point, arrow, kind);
}
