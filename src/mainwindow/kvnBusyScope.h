#pragma once

class TfmMain;

// The window's busy state for the life of one command: what starts a scan or changes the result
// stays still while the command runs, and comes back on every way out of it (an early return, a
// refused question, an exception). With `StartButton::Running` the big button is also marked
// running, which leaves it deaf to the pointer until the scope ends.
class TBusyScope
{
public:
    enum class StartButton
    {
        Keep,
        Running
    };

    explicit TBusyScope(TfmMain& window, StartButton start = StartButton::Keep);
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

private:
    TfmMain& m_window;
};
