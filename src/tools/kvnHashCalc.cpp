#include "tools/kvnHashCalc.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/scan/kvnHash.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtConcurrent>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Rows keep their full path here: the shown name and folder lose escaped bytes of odd file names.
constexpr int kPathRole = Qt::UserRole + 1;

// The progress bar follows the running digest at the pace the engine's workers report progress.
constexpr int kProgressIntervalMs = 200;

TfmHashCalc::TFilePicker& filePicker()
{
    static TfmHashCalc::TFilePicker picker;
    return picker;
}

QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString localTimeText(qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(nanoseconds / 1'000'000).toString(GetDateTimeFormatString(true));
}

// A dropped URL back to the exact bytes of its path, so that names which are no valid UTF-8 survive.
QString pathOfUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return kvn::platform::decodeFileName(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

} // namespace

QPointer<TfmHashCalc> TfmHashCalc::FInstance;

TfmHashCalc* TfmHashCalc::ShowCalculator()
{
    if (!FInstance) {
        FInstance = new TfmHashCalc();
        // Owned by the application: gone before the toolkit is.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, FInstance.data(), &TfmHashCalc::FreeInstance);
    }
    FInstance->show();
    FInstance->setWindowState(FInstance->windowState() & ~Qt::WindowMinimized);
    FInstance->raise();
    FInstance->activateWindow();
    return FInstance;
}

TfmHashCalc* TfmHashCalc::Instance()
{
    return FInstance.data();
}

void TfmHashCalc::FreeInstance()
{
    delete FInstance.data();
}

void TfmHashCalc::SetFilePicker(TFilePicker picker)
{
    filePicker() = std::move(picker);
}

QString TfmHashCalc::ErrorText()
{
    return Translate(QStringLiteral("Error"));
}

QString TfmHashCalc::StoppedText()
{
    return Translate(QStringLiteral("Stopped"));
}

TfmHashCalc::TfmHashCalc(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("SHA256 Calculator"));
    setModal(false);
    setAcceptDrops(true);
    resize(760, 360);

    sgFiles = new QTableWidget(0, scColumnCount, this);
    sgFiles->setHorizontalHeaderLabels({QStringLiteral("File Name"), QStringLiteral("SHA256"),
                                        QStringLiteral("Path"), QStringLiteral("Date"),
                                        QStringLiteral("Size"), QStringLiteral("Modified")});
    sgFiles->horizontalHeader()->setSectionsMovable(false);
    sgFiles->horizontalHeader()->setStretchLastSection(true);
    sgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFiles->verticalHeader()->hide();
    sgFiles->setColumnWidth(scCRC32, 420);

    bBrowse = new QPushButton(QStringLiteral("Browse"), this);
    bClear = new QPushButton(QStringLiteral("Clear"), this);
    bStop = new QPushButton(QStringLiteral("Stop"), this);
    bClose = new QPushButton(QStringLiteral("Close"), this);
    bStop->setEnabled(false);
    pbProgress = new QProgressBar(this);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    lbCurrent = new QLabel(this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bBrowse);
    buttons->addWidget(bClear);
    buttons->addWidget(bStop);
    buttons->addWidget(pbProgress, 1);
    buttons->addWidget(bClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sgFiles);
    layout->addWidget(lbCurrent);
    layout->addLayout(buttons);

    connect(bBrowse, &QPushButton::clicked, this, &TfmHashCalc::bBrowseClick);
    connect(bClear, &QPushButton::clicked, this, &TfmHashCalc::bClearClick);
    connect(bStop, &QPushButton::clicked, this, &TfmHashCalc::bStopClick);
    connect(bClose, &QPushButton::clicked, this, &QDialog::close);
    connect(&FWatcher, &QFutureWatcher<TOutcome>::finished, this, &TfmHashCalc::WorkerFinished);
    FProgressTimer.setInterval(kProgressIntervalMs);
    connect(&FProgressTimer, &QTimer::timeout, this, &TfmHashCalc::UpdateProgress);

    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

TfmHashCalc::~TfmHashCalc()
{
    StopWorker();
}

void TfmHashCalc::bBrowseClick()
{
    QStringList picked;
    if (filePicker())
        picked = filePicker()();
    else {
        picked = QFileDialog::getOpenFileNames(this, Translate(QStringLiteral("SHA256 Calculator")),
                                               FileDialogStartFolder());
        if (!picked.isEmpty())
            RememberFileDialogFolder(QFileInfo(picked.constFirst()).absolutePath());
    }
    AddFiles(picked);
}

void TfmHashCalc::AddFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        AddFile(path);
}

void TfmHashCalc::AddFile(const QString& path)
{
    // A Linux path may hold any character but NUL; an empty or blank name is no choice.
    if (path.trimmed().isEmpty() || path.contains(QChar(0)))
        return;
    const int existing = FindRow(path);
    if (existing >= 0) {
        sgFiles->selectRow(existing);
        if (sgFiles->item(existing, scCRC32)->text() == StoppedText()) {
            sgFiles->item(existing, scCRC32)->setText(QString());
            StartNext();
        }
        return;
    }
    auto stat = kvn::fs::statPath(path);
    if (stat && stat->isDirectory())
        return;

    const int row = sgFiles->rowCount();
    sgFiles->insertRow(row);
    auto* nameItem = new QTableWidgetItem(kvn::platform::displayFileName(fileName(path)));
    nameItem->setData(kPathRole, path);
    sgFiles->setItem(row, scFileName, nameItem);
    sgFiles->setItem(row, scCRC32, new QTableWidgetItem());
    sgFiles->setItem(row, scPath, new QTableWidgetItem(kvn::platform::displayFileName(parentFolder(path))));
    // Not every Linux file system keeps a creation time; the content's last change stands in for it.
    const QString modified = stat ? localTimeText(stat->modifiedNs) : QString();
    const std::optional<qint64> born = kvn::fs::birthTimeNs(path);
    sgFiles->setItem(row, scDate, new QTableWidgetItem(born ? localTimeText(*born) : modified));
    sgFiles->setItem(row, scSize, new QTableWidgetItem(stat ? FormatFileSize(stat->size) : QString()));
    sgFiles->setItem(row, scModified, new QTableWidgetItem(modified));
    sgFiles->selectRow(row);
    StartNext();
}

int TfmHashCalc::FindRow(const QString& path) const
{
    for (int row = 0; row < sgFiles->rowCount(); ++row) {
        if (RowPath(row) == path)
            return row;
    }
    return -1;
}

QString TfmHashCalc::RowPath(int row) const
{
    return sgFiles->item(row, scFileName)->data(kPathRole).toString();
}

bool TfmHashCalc::IsBusy() const
{
    return FWatcher.isRunning() || !FRunningPath.isEmpty();
}

void TfmHashCalc::StartNext()
{
    if (IsBusy())
        return;
    int row = 0;
    while (row < sgFiles->rowCount() && !sgFiles->item(row, scCRC32)->text().isEmpty())
        ++row;
    if (row == sgFiles->rowCount()) {
        ShowIdle();
        return;
    }
    FRunningPath = RowPath(row);
    auto stat = kvn::fs::statPath(FRunningPath);
    FRunningSize = stat ? stat->size : 0;
    FCancel = std::make_shared<std::atomic_bool>(false);
    FDone = std::make_shared<std::atomic<qint64>>(0);
    bStop->setEnabled(true);
    pbProgress->setValue(0);
    lbCurrent->setText(kvn::platform::displayFileName(FRunningPath));
    FProgressTimer.start();

    // The worker holds only its own copies: the window may clear its rows meanwhile.
    FWatcher.setFuture(QtConcurrent::run([path = FRunningPath, cancel = FCancel, done = FDone]() {
        TKvnHash hash;
        const kvn::Status status = KvnFileDigest::CalcWholeFile(hash, path, cancel.get(), done.get());
        if (cancel->load())
            return TOutcome{TOutcome::Kind::Stopped, {}};
        if (!status.ok())
            return TOutcome{TOutcome::Kind::Error, status.error().message};
        return TOutcome{TOutcome::Kind::Digest, hash.AsString()};
    }));
}

void TfmHashCalc::WorkerFinished()
{
    const TOutcome outcome = FWatcher.future().result();
    const QString path = FRunningPath;
    FRunningPath.clear();
    if (path.isEmpty())
        return;
    const int row = FindRow(path);
    if (row >= 0) {
        QTableWidgetItem* cell = sgFiles->item(row, scCRC32);
        switch (outcome.kind) {
        case TOutcome::Kind::Digest:
            cell->setText(outcome.text);
            cell->setToolTip(QString());
            break;
        case TOutcome::Kind::Error:
            cell->setText(ErrorText());
            cell->setToolTip(outcome.text);
            break;
        case TOutcome::Kind::Stopped:
            cell->setText(StoppedText());
            break;
        }
        pbProgress->setValue(outcome.kind == TOutcome::Kind::Digest ? 100 : 0);
        emit RowFinished(row);
    }
    // A stop asked for every waiting file, not only the one being read.
    if (outcome.kind != TOutcome::Kind::Stopped)
        StartNext();
    else
        ShowIdle();
}

void TfmHashCalc::StopWorker()
{
    if (!IsBusy())
        return;
    FCancel->store(true);
    // The digest checks its stop flag between reads of one block, so this wait is short.
    FWatcher.waitForFinished();
}

void TfmHashCalc::bStopClick()
{
    if (!IsBusy())
        return;
    for (int row = 0; row < sgFiles->rowCount(); ++row) {
        QTableWidgetItem* cell = sgFiles->item(row, scCRC32);
        if (cell->text().isEmpty() && RowPath(row) != FRunningPath)
            cell->setText(StoppedText());
    }
    FCancel->store(true);
}

void TfmHashCalc::bClearClick()
{
    // The stopped digest's late report finds no row and no running path, and changes nothing.
    StopWorker();
    FRunningPath.clear();
    sgFiles->setRowCount(0);
    sgFiles->clearSelection();
    ShowIdle();
    pbProgress->setValue(0);
}

void TfmHashCalc::ShowIdle()
{
    bStop->setEnabled(false);
    FProgressTimer.stop();
    lbCurrent->clear();
}

void TfmHashCalc::UpdateProgress()
{
    if (!FDone || FRunningSize <= 0)
        return;
    pbProgress->setValue(int(qMin<qint64>(100, FDone->load() * 100 / FRunningSize)));
}

void TfmHashCalc::closeEvent(QCloseEvent* event)
{
    bClearClick();
    QDialog::closeEvent(event);
}

void TfmHashCalc::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfmHashCalc::dropEvent(QDropEvent* event)
{
    DropUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}

void TfmHashCalc::DropUrls(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        const QString path = pathOfUrl(url);
        if (!path.isEmpty())
            paths << path;
    }
    AddFiles(paths);
}
