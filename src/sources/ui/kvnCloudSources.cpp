/*
 * Installs the sign-in window and the folder pickers first, then registers the Dropbox and Google
 * Drive sources.
 */
#include "sources/ui/kvnCloudSources.h"

#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/Scanner.Clouds.GoogleDrive.h"
#include "sources/ui/frmOAuthWebForm.h"
#include "sources/ui/kvnSelectFolderBase.h"

void InstallCloudSources()
{
    InstallSignInWindow();
    TfmSelectFolderBase::Install();
    Scanner::Clouds::DropBox::RegisterDropboxSource();
    Scanner::Clouds::GoogleDrive::RegisterGoogleDriveSource();
}
