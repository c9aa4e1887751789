#include "tools/kvnCleanerForm.h"

#include "core/kvnLanguages.h"
#include "music/kvnITunesXMLfs.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The walk pauses after each report so that the window shows them one by one; the timer takes one
// report per tick.
std::atomic<int> g_postPauseMs{30};
constexpr int kTimerMs = 10;

} // namespace

void TfmCleaner::SetPostPauseMs(int AMs)
{
    g_postPauseMs = AMs;
}

TfmCleaner::TfmCleaner(const QString& ALibraryFile, QWidget* AParent)
    : TKvnForm(AParent), fLibraryFile(ALibraryFile.isEmpty() ? TiTunesXMLfs::LocateLibraryFile() : ALibraryFile)
{
    setObjectName(QStringLiteral("fmCleaner"));
    setWindowTitle(Translate(QStringLiteral("iTunes Library Cleaner")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    // No program is closed here: the cleaner edits the library file itself.
    txtInfo = new QLabel(
        Translate(QStringLiteral("Press Start to find and delete invalid track references from iTunes.")),
        this);
    txtInfo->setObjectName(QStringLiteral("txtInfo"));
    txtInfo->setWordWrap(true);
    layout->addWidget(txtInfo);
    auto* group = new QGroupBox(Translate(QStringLiteral("Status")), this);
    auto* inner = new QVBoxLayout(group);
    ProgressBar = new QProgressBar(group);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    lbMessageLog = new QListWidget(group);
    lbMessageLog->setObjectName(QStringLiteral("lbMessageLog"));
    inner->addWidget(ProgressBar);
    inner->addWidget(lbMessageLog, 1);
    layout->addWidget(group, 1);
    auto* bar = new QHBoxLayout;
    bStart = new QPushButton(Translate(QStringLiteral("Start")), this);
    bStart->setObjectName(QStringLiteral("bStart"));
    AniIndicator = new QProgressBar(this);
    AniIndicator->setRange(0, 0); // a busy bar without figure
    AniIndicator->setMaximumWidth(80);
    AniIndicator->setTextVisible(false);
    AniIndicator->hide();
    bClose = new QPushButton(Translate(QStringLiteral("Close")), this);
    bClose->setObjectName(QStringLiteral("bClose"));
    bar->addWidget(bStart);
    bar->addStretch(1);
    bar->addWidget(AniIndicator);
    bar->addWidget(bClose);
    layout->addLayout(bar);
    Timer1 = new QTimer(this);
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TfmCleaner::Timer1Timer);
    connect(bStart, &QPushButton::clicked, this, &TfmCleaner::bStartClick);
    connect(bClose, &QPushButton::clicked, this, [this] {
        StopAndWait();
        lbMessageLog->clear();
        close();
    });
    resize(std::max(415, sizeHint().width()), std::max(260, sizeHint().height()));
}

TfmCleaner::~TfmCleaner()
{
    StopAndWait();
}

bool TfmCleaner::Running() const
{
    return fCleanupThread != nullptr;
}

void TfmCleaner::bStartClick()
{
    if (Running())
        fStop->store(true);
    else
        StartCleanup();
}

void TfmCleaner::StartCleanup()
{
    if (Running())
        return;
    Timer1->start();
    AniIndicator->show();
    bStart->setText(Translate(QStringLiteral("Stop")));
    fStop->store(false);
    lbMessageLog->clear();
    ProgressBar->setValue(0);
    TITunesCleanerRun run;
    run.LibraryFile = fLibraryFile;
    // The walk holds its own references: the queue and the flag outlive this window if need be.
    auto messages = fMessages;
    auto stop = fStop;
    run.Post = [messages](int progress, const QString& text, bool newLine) {
        messages->PostCleanerMessage(progress, text, newLine);
        if (const int pause = g_postPauseMs.load(); pause > 0)
            QThread::msleep(pause);
    };
    fCleanupThread = QThread::create([run, stop]() mutable {
        run.Stop = stop.get();
        RunITunesCleaner(run);
    });
    connect(fCleanupThread, &QThread::finished, this, &TfmCleaner::CleanupFinished, Qt::QueuedConnection);
    fCleanupThread->start();
}

void TfmCleaner::Timer1Timer()
{
    TMessageRec message;
    if (!fMessages->TakeCleanerMessage(message)) {
        if (!Running())
            Timer1->stop();
        return;
    }
    if (message.Progress >= 0)
        ProgressBar->setValue(std::min(message.Progress, 100));
    if (!message.Text.isEmpty())
        AddStatus(message.Text, message.NewLine);
}

void TfmCleaner::AddStatus(const QString& AText, bool ANewLine)
{
    if (!ANewLine && lbMessageLog->count() > 0)
        lbMessageLog->item(lbMessageLog->count() - 1)->setText(AText);
    else
        lbMessageLog->addItem(AText);
    lbMessageLog->scrollToBottom();
}

void TfmCleaner::CleanupFinished()
{
    if (fCleanupThread) {
        fCleanupThread->wait();
        delete fCleanupThread;
        fCleanupThread = nullptr;
    }
    if (fStop->load())
        fMessages->PostCleanerMessage(-1, Translate(QStringLiteral("Operation canceled by user.")), false);
    // The timer drains what is left, then stops.
    Timer1->start();
    AniIndicator->hide();
    bStart->setText(Translate(QStringLiteral("Start")));
}

void TfmCleaner::StopAndWait()
{
    if (!fCleanupThread)
        return;
    fStop->store(true);
    // The walk ends after its current track; the library is then written whole, never cut off.
    fCleanupThread->wait();
    disconnect(fCleanupThread, nullptr, this, nullptr);
    delete fCleanupThread;
    fCleanupThread = nullptr;
    Timer1->stop();
}

void TfmCleaner::closeEvent(QCloseEvent* AEvent)
{
    StopAndWait();
    TKvnForm::closeEvent(AEvent);
}

void TfmCleaner::reject()
{
    StopAndWait();
    TKvnForm::reject();
}
