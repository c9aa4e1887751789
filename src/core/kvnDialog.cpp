/*
 * Lets code without windows of its own put questions to the user. The Message functions each fill
 * a TDialogRequest and hand it to ask, which passes it to the installed service and returns the
 * button chosen. The service has to be installed beforehand; until then questions come back as
 * cancelled. System messages take a separate path through their own callback and also go to
 * stderr.
 */
#include "core/kvnDialog.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"

#include <QFileInfo>

#include <QMutex>

#include <cstdio>

namespace {

// Guards both pointers below. It is held only to copy or exchange them, never while a dialog is
// open, so other threads are not blocked until the user answers.
QMutex g_serviceLock;
std::shared_ptr<IDialogService> g_service;
TDialog::TSystemMessageBox g_systemBox;

// checkedOut is written only when a service has answered, so the caller must give it a value
// beforehand.
int ask(TDialogRequest request, bool* checkedOut = nullptr)
{
    // The local shared pointer keeps the service alive until the answer is back, even if another
    // one is installed meanwhile.
    const std::shared_ptr<IDialogService> svc = TDialog::service();
    if (!svc) {
        // No window can be shown (a headless run): the question counts as cancelled, which
        // every caller treats as "do not go on".
        qWarning("TDialog without a dialog service: %s", qPrintable(request.message));
        return mrCancel;
    }
    const TDialogAnswer answer = svc->ask(request);
    if (checkedOut)
        *checkedOut = answer.checked;
    return answer.modalResult;
}

} // namespace

std::shared_ptr<IDialogService> TDialog::installService(std::shared_ptr<IDialogService> service)
{
    QMutexLocker lock(&g_serviceLock);
    // After the exchange the parameter holds the previous service. Returning it lets the caller
    // put it back later and keeps its destructor from running under the lock.
    std::swap(g_service, service);
    return service;
}

std::shared_ptr<IDialogService> TDialog::service()
{
    QMutexLocker lock(&g_serviceLock);
    return g_service;
}

int TDialog::Message(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, const QString&, int)
{
    TDialogRequest r;
    r.message = aMsg;
    r.type = aDlgType;
    r.buttons = aButtons;
    return ask(std::move(r));
}

int TDialog::MessageCheck(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, bool& aChecked,
                          const QString& aCheckCaption, const QString&, int)
{
    TDialogRequest r;
    r.variant = TDialogRequest::Variant::Check;
    r.message = aMsg;
    r.type = aDlgType;
    r.buttons = aButtons;
    r.checkCaption = aCheckCaption;
    r.checked = aChecked;
    // Starts with the caller's value, which therefore survives a run without a service.
    bool checked = aChecked;
    const int result = ask(std::move(r), &checked);
    // Without a visible check box the caller's value stays as it was.
    if (!aCheckCaption.isEmpty())
        aChecked = checked;
    return result;
}

int TDialog::MessageInfo(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                         const QString& aInfo, unsigned aColorInfo, const QString&, int)
{
    TDialogRequest r;
    r.variant = TDialogRequest::Variant::Info;
    r.message = aMsg;
    r.type = aDlgType;
    r.buttons = aButtons;
    r.extraText = aInfo;
    r.infoColor = aColorInfo;
    return ask(std::move(r));
}

int TDialog::MessageLink(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                         const QString& aLink, TOnLink aOnLink, const QString&, int)
{
    TDialogRequest r;
    r.variant = TDialogRequest::Variant::Link;
    r.message = aMsg;
    r.type = aDlgType;
    r.buttons = aButtons;
    r.extraText = aLink;
    r.onLink = std::move(aOnLink);
    return ask(std::move(r));
}

int TDialog::MessageOpenLog(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons,
                            const QString&, int)
{
    TDialogRequest r;
    r.variant = TDialogRequest::Variant::OpenLog;
    r.message = aMsg;
    r.type = aDlgType;
    r.buttons = aButtons;
    // Translated where the window shows it.
    r.extraText = QStringLiteral(KVN_TEXT("Please see program log for detailed information."));
    return ask(std::move(r));
}

void TDialog::InstallSystemMessageBox(TSystemMessageBox box)
{
    QMutexLocker lock(&g_serviceLock);
    g_systemBox = std::move(box);
}

void TDialog::SystemMessageBox(const QString& text)
{
    TSystemMessageBox box;
    {
        // The lock ends with this block, before the box is called. QMutex is not recursive, so a
        // box that came back to TDialog's service functions would otherwise block itself.
        QMutexLocker lock(&g_serviceLock);
        box = g_systemBox;
    }
    fprintf(stderr, "Korvane: %s\n", qPrintable(text));
    if (box)
        box(text);
}

// The result is either the log file or, when there is none yet, the folder for logs; callers must
// cope with both.
QString TDialog::OpenLogTarget()
{
    const QString logFile = Logger().LogFileName();
    if (!logFile.isEmpty() && QFileInfo::exists(logFile))
        return logFile;
    // The folder is copied while the settings are locked, since another thread may be changing
    // them.
    Settings.SettingsCS_Acquire();
    const QString folder = Settings.LogDirectory;
    Settings.SettingsCS_Release();
    return folder;
}

int TDialog::DefaultButton(TMsgDlgButtons buttons)
{
    // The order of this list decides, not that of the set: OK and Yes together give OK, Yes and No
    // give Yes. A set with only No has no default and gives -1.
    for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry}) {
        if (buttons.contains(b))
            return b;
    }
    return -1;
}
