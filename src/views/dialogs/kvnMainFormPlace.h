#pragma once

class QWidget;

// The main window as a widget, for the small windows that sit on it; null while there is none.
// The views reach it through its services, so that they never include the window itself.
QWidget* MainFormWidget();

// Puts AForm in the middle of the main window (of the screen when there is no main window),
// kept inside the screen the main window is on.
void AlignCenterOnMainForm(QWidget* AForm);
