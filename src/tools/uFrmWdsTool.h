#pragma once

#include "core/uWdsWrap.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class TDriverListView;

// The cleanup window for old kernel-module versions kept by DKMS: lists every module version,
// lets the user tick versions (by hand, all, inverted, or every version of a module but its
// newest) and removes the ticked ones with dkms after asking. One window per process, never modal;
// closing only hides it, so the list is kept until Refresh or a removal reloads it. Without root
// the list is shown for information only and the window says why nothing can be removed.
class TfrmWdsTool : public QDialog
{
    Q_OBJECT
public:
    // The one window: shown and brought to the front when it exists, else made, shown and loaded.
    static TfrmWdsTool* ShowWdsTool();
    static TfrmWdsTool* Instance();
    // Destroys the window (end of the program; tests).
    static void FreeInstance();

    // Reloads the list on a worker thread; nothing happens while another command runs.
    void btnRefreshClick();
    void btnSelectOldClick();
    // Asks, then removes the ticked versions one after another; a failure shows the tool's own
    // words with Abort (stop here) and Ignore (go on). The list is reloaded afterwards.
    void btnDeleteClick();

    bool IsBusy() const { return FBusy; }
    TDriverListView* List() const { return ListBox; }
    QPushButton* SelectOldButton() const { return btnSelectOld; }
    QPushButton* DeleteButton() const { return btnDelete; }
    QLabel* RootNote() const { return txtNeedsRoot; }

signals:
    // A reload finished and the list shows its result.
    void Refreshed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit TfrmWdsTool(QWidget* parent = nullptr);
    ~TfrmWdsTool() override;

    void SetBusy(bool busy);
    void RefreshFinished();
    void FitColumns();
    void UpdateButtons();
    void ShowSelectionMenu(const QPoint& at);

    TDriverListView* ListBox = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnSelectOld = nullptr;
    QPushButton* btnDelete = nullptr;
    QLabel* txtNeedsRoot = nullptr;
    QProgressBar* Wait = nullptr;
    QMenu* pmSelection = nullptr;

    QFutureWatcher<TDriverInfoArray> FWatcher;
    bool FBusy = false;
    bool FCanRemove = false;

    static QPointer<TfrmWdsTool> FInstance;
};
