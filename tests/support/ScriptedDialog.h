#pragma once

#include "core/kvnDialog.h"

#include <deque>
#include <memory>
#include <QMutex>
#include <vector>

// A dialog service for tests: it records every question and answers as the test told it,
// without a window. Install it for the length of a test with ScopedScriptedDialog.
class ScriptedDialog : public IDialogService
{
public:
    // Answers used in order; when they run out, `fallback` answers.
    void queueAnswer(int modalResult, bool checked = false);
    void setFallback(int modalResult) { m_fallback = modalResult; }

    TDialogAnswer ask(const TDialogRequest& request) override;

    std::vector<TDialogRequest> requests() const;
    size_t count() const;
    // The last question; the test fails with a clear message when there was none.
    TDialogRequest last() const;

private:
    mutable QMutex m_lock;
    std::deque<TDialogAnswer> m_answers;
    std::vector<TDialogRequest> m_requests;
    int m_fallback = mrOk;
};

class ScopedScriptedDialog
{
public:
    ScopedScriptedDialog();
    ~ScopedScriptedDialog();
    ScopedScriptedDialog(const ScopedScriptedDialog&) = delete;
    ScopedScriptedDialog& operator=(const ScopedScriptedDialog&) = delete;

    ScriptedDialog* operator->() const { return m_dialog.get(); }
    ScriptedDialog& operator*() const { return *m_dialog; }

private:
    std::shared_ptr<ScriptedDialog> m_dialog;
    std::shared_ptr<IDialogService> m_previous;
};
