#pragma once

#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnRename.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

// Says Yes to the options window of a file command: a delete (to the Trash, or for good when
// `permanent`), a move into `moveTarget`, a rename with the prefix "old_". False when `w` is none
// of them.
inline bool AnswerCommandWindowYes(QWidget* w, bool permanent, const QString& moveTarget)
{
    if (auto* d = qobject_cast<TfmDelete*>(w)) {
        (permanent ? d->rbDeletePermanently : d->rbMoveToRecycleBin)->setChecked(true);
        d->bYes->click();
    } else if (auto* m = qobject_cast<TfmMove*>(w)) {
        m->edFolder->setText(moveTarget);
        m->Button1->click();
    } else if (auto* r = qobject_cast<TfmRename*>(w)) {
        r->edPrefix->setText(QStringLiteral("old_"));
        r->rbPrefix->setChecked(true);
        r->Button1->click();
    } else {
        return false;
    }
    return true;
}
