#include "core/ui/kvnFormBase.h"

#include <QEvent>
#include <QPointer>

namespace {

QPointer<QWidget> g_lastForm;

} // namespace

TKvnForm::TKvnForm(QWidget* parent) : QDialog(parent) {}

QWidget* TKvnForm::LastFormWindow()
{
    return g_lastForm.data();
}

bool TKvnForm::event(QEvent* e)
{
    if (e->type() == QEvent::WinIdChange && internalWinId())
        g_lastForm = this;
    return QDialog::event(e);
}

void ForceForegroundWindow(QWidget* form)
{
    if (!form)
        return;
    if (form->isMinimized())
        form->showNormal();
    else if (!form->isVisible())
        form->show();
    form->raise();
    form->activateWindow();
}
