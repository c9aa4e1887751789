// The controls of the main window and their wiring.
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "mainwindow/commands/kvnMainListCommands.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/help/kvnMainHelp.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnWrapRow.h"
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
    cbStep1 = new QPushButton(central);
    cbStep2 = new QPushButton(central);
    cbStep3 = new QPushButton(central);
    int step = 1;
    for (QPushButton* button : {cbStep1, cbStep2, cbStep3}) {
        button->setObjectName(QStringLiteral("cbStep%1").arg(step));
        button->setFlat(true);
        const int tag = step++;
        connect(button, &QPushButton::clicked, this, [this, tag] { fFrame->cbStepClick(tag); });
        header->addWidget(button);
    }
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
                fScan->crbStartClick(crbStart);
            });
    column->addWidget(headerRow);

    fFrame->BuildModeMenu();

    tcMain = new QStackedWidget(central);
    tcMain->setObjectName(QStringLiteral("tcMain"));
    layMainBody = tcMain;
    fSetup = std::make_unique<TMainSetup>(*this);
    tcMain->addWidget(fSetup->Build());
    txtStep2Zero =
        new QLabel(QStringLiteral("Please RETURN to Step 1\nto START YOUR SCAN FOR DUPLICATE FILES"));
    txtStep2Zero->setObjectName(QStringLiteral("txtStep2Zero"));
    txtStep2Zero->setAlignment(Qt::AlignCenter);
    tcMain->addWidget(txtStep2Zero);
    txtStep3Placeholder = new QLabel;
    txtStep3Placeholder->setObjectName(QStringLiteral("txtStep3Placeholder"));
    txtStep3Placeholder->setAlignment(Qt::AlignCenter);
    tcMain->addWidget(txtStep3Placeholder);
    column->addWidget(tcMain, 1);

    auto* footer = new QHBoxLayout;
    StatusText = new QLabel(central);
    StatusText->setObjectName(QStringLiteral("StatusText"));
    footer->addWidget(StatusText, 1);
    crbStart = new QPushButton(QStringLiteral("START  SCAN"), central);
    crbStart->setObjectName(QStringLiteral("crbStart"));
    crbStart->setMinimumSize(220, 48);
    connect(crbStart, &QPushButton::clicked, this, [this] { fScan->crbStartClick(crbStart); });
    footer->addWidget(crbStart);
    column->addLayout(footer);
    setCentralWidget(central);
    BuildScanRunForm();
    BuildActionCommands();
    fListCommands = std::make_unique<TMainListCommands>(*this);
    fListCommands->Build(footer, crbStart, tcMain, txtStep3Placeholder);
    fHelp->WatchStartButton(crbStart);
    fResults->BuildShortcuts();
}

bool TfmMain::eventFilter(QObject* watched, QEvent* event)
{
    return QMainWindow::eventFilter(watched, event);
}
