#pragma once

#include "core/ui/kvnFormBase.h"

#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// "UNDO error log": what an undo could not restore, one line per item, with Retry for those
// items (they stay booked) and OK to leave them as they are.
class TfmUndo : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmUndo(QWidget* parent = nullptr);

    // Shows the window modally; true when the user chose Retry.
    static bool ShowUndoErrors(const QString& statusText, const QStringList& errors);
    // Puts the window behind the undo's seam, so that a partial undo offers its Retry.
    static void Install();

    QLabel* StatusImage = nullptr;
    QLabel* StatusText = nullptr;
    QPlainTextEdit* FErrorLogMemo = nullptr;
    QPushButton* Button2 = nullptr; // Retry
    QPushButton* Button3 = nullptr; // OK
};
