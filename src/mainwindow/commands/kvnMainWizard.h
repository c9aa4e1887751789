#pragma once

// Installs the windows that the main window opens by name: the scan wizard, the resolve
// assistant and the undo error window. Called once at start-up, before the main window shows.
void InstallWizardWindows();
