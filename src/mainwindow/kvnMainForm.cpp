// The controls of the main window and their wiring.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/widgets/kvnWrapRow.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "mainwindow/setup/kvnMainSetup.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// The artwork lives in the widget library, which the linker would drop without this reference;
// Q_INIT_RESOURCE cannot stand inside a namespace.
static void initMainWindowResources()
{
    Q_INIT_RESOURCE(mainwindow);
}

void TfmMain::BuildForm()
{
    initMainWindowResources();
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);

    // The step buttons and the mode button share a line while it holds them both.
    auto* headerRow = new TWrapRow(central);
    headerRow->setObjectName(QStringLiteral("layHeader"));
    auto* steps = new QWidget(headerRow);
    auto* header = new QHBoxLayout(steps);
    header->setContentsMargins(0, 0, 0, 0);
    headerRow->Row()->addWidget(steps, 0, Qt::AlignLeft);
    fFrame->BuildStepButtons(central, header);
    auto* modeBar = new QWidget(headerRow);
    header = new QHBoxLayout(modeBar);
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch();
    headerRow->Row()->addWidget(modeBar, 1);
    fFrame->BuildModeButton(central, header);
    fHelp = std::make_unique<TMainHelp>(*this);
    fHelp->Build(header);
    connect(fHelp.get(), &TMainHelp::settingsRequested, this, [this] { fFrame->btnSettingsClick(true); });
    // Step 1 as the scan wizard's answer fills it, and the scan of it.
    connect(fHelp.get(), &TMainHelp::scanWizardAnswered, this,
            [this](const TMainHelp::TScanWizardAnswer& answer) {
                fSetup->TakeWizardAnswer(answer.masks, answer.folders);
                fScan->crbStartClick(fScan->StartButton());
            });
    column->addWidget(headerRow);

    fFrame->BuildModeMenu();

    QStackedWidget* pages = fFrame->BuildPages(central);
    fSetup = std::make_unique<TMainSetup>(*this);
    pages->addWidget(fSetup->Build());
    column->addWidget(pages, 1);

    auto* footer = new QHBoxLayout;
    fFrame->BuildStatusLine(central, footer);
    fScan->BuildStartButton(central, footer);
    column->addLayout(footer);
    setCentralWidget(central);
    BuildScanRunForm();
    BuildActionCommands();
    fListCommands = std::make_unique<TMainListCommands>(*this);
    fListCommands->Build(footer, fScan->StartButton(), pages, fResults->EmptyPage());
    fHelp->WatchStartButton(fScan->StartButton());
    fResults->BuildShortcuts();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}
