#include "mainwindow/kvnBusyScope.h"

#include "mainwindow/kvnMain.h"

#include <QPushButton>

TBusyScope::TBusyScope(TfmMain& window, StartButton start) : m_window(window)
{
    m_window.DisableUI();
    if (start == StartButton::Running)
        m_window.SetScanButtonsRunning();
}

TBusyScope::~TBusyScope()
{
    m_window.EnableUI();
    m_window.ResetStartButtons();
}
