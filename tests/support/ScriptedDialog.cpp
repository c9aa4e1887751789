#include "ScriptedDialog.h"

#include <gtest/gtest.h>

void ScriptedDialog::queueAnswer(int modalResult, bool checked)
{
    QMutexLocker lock(&m_lock);
    m_answers.push_back({modalResult, checked});
}

TDialogAnswer ScriptedDialog::ask(const TDialogRequest& request)
{
    QMutexLocker lock(&m_lock);
    m_requests.push_back(request);
    if (m_answers.empty())
        return {m_fallback, request.checked};
    const TDialogAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::vector<TDialogRequest> ScriptedDialog::requests() const
{
    QMutexLocker lock(&m_lock);
    return m_requests;
}

size_t ScriptedDialog::count() const
{
    QMutexLocker lock(&m_lock);
    return m_requests.size();
}

TDialogRequest ScriptedDialog::last() const
{
    QMutexLocker lock(&m_lock);
    if (m_requests.empty()) {
        ADD_FAILURE() << "no dialog was shown";
        return {};
    }
    return m_requests.back();
}

ScopedScriptedDialog::ScopedScriptedDialog()
    : m_dialog(std::make_shared<ScriptedDialog>()), m_previous(TDialog::installService(m_dialog))
{}

ScopedScriptedDialog::~ScopedScriptedDialog()
{
    TDialog::installService(m_previous);
}
