#pragma once

#include <QDialog>

// The base of the program's windows. Qt's high-DPI scaling already sizes fonts for the screen,
// so a modal window keeps its designed font sizes: shrinking them again by the screen's
// resolution would make them too small on every screen above 96 dpi. The windows never go full
// screen.
class TKvnForm : public QDialog
{
    Q_OBJECT
public:
    explicit TKvnForm(QWidget* parent = nullptr);

    bool FullScreen() const { return false; }
    void SetFullScreen(bool) {}
    bool ShowFullScreenIcon() const { return false; }
    void SetShowFullScreenIcon(bool) {}

    // The form whose native window was made last; the file preview gives it the focus back.
    static QWidget* LastFormWindow();

protected:
    bool event(QEvent* e) override;

private:
    void KeepWrappedTextWhole();

    int fOwnMinimumHeight = -1;
};

// The window a new window of ours opens over: the active one; else, as without a window manager,
// where no window need be active, the modal window on top or the main window on screen.
QWidget* DialogParent();

// Raises a window just shown once it is on the screen: without a window manager nothing stacks a
// dialog over the window it belongs to.
void RaiseOnceShown(QWidget* window);

// Brings a window in front of all others, restored when it was minimised.
void ForceForegroundWindow(QWidget* form);
