// The window's step-1 commands as its other parts and the tests still call them: each hands over
// to the setup part.
#include "mainwindow/kvnMain.h"
#include "mainwindow/setup/kvnMainSetup.h"

// Needs fSetup to exist already: the pointer is followed without a check, here and in the other
// commands that go through it.
void TfmMain::AddIncludeFolder(const QString& path)
{
    fSetup->AddIncludeFolder(path);
}
void TfmMain::AddExcludeFolder(const QString& path)
{
    fSetup->AddExcludeFolder(path);
}
bool TfmMain::RefreshCloudFolders(bool ShowWait)
{
    return fSetup->RefreshCloudFolders(ShowWait);
}
// The setup part's test is static, so the answer does not depend on fSetup or on anything this
// window holds.
bool TfmMain::IsLocalFolderMode() const
{
    return TMainSetup::IsLocalFolderMode();
}
void TfmMain::ShowDropRefused()
{
    fSetup->ShowDropRefused();
}
void TfmMain::ShowDropWarningSysApp()
{
    fSetup->ShowDropWarningSysApp();
}
QStringList TfmMain::IncludeFolders() const
{
    return fSetup->IncludeFolders();
}
QStringList TfmMain::ExcludeFolders() const
{
    return fSetup->ExcludeFolders();
}
void TfmMain::HideTxtDropFodersTimerTimer()
{
    fSetup->HideTxtDropFodersTimerTimer();
}
void TfmMain::ReinitDirectoryControlsView(bool labelsOnly)
{
    fSetup->ReinitDirectoryControlsView(labelsOnly);
}
void TfmMain::SaveScanFile(int kind)
{
    fSetup->SaveScanFile(kind);
}
void TfmMain::LoadScanFile(int kind)
{
    fSetup->LoadScanFile(kind);
}
// Static on both sides, so the dialog is set without a setup part at hand; the function object is
// moved on instead of copied once more.
void TfmMain::SetFileNameDialog(TFileNameDialog dialog)
{
    TMainSetup::SetFileNameDialog(std::move(dialog));
}

// An empty optional comes back unchanged, so the caller has to test the result before using it as
// a file name.
std::optional<QString> TfmMain::AskFileName(bool save, const QString& filter, const QString& folder,
                                            const QString& proposedName, const QString& extension)
{
    return fSetup->AskFileName(save, filter, folder, proposedName, extension);
}
