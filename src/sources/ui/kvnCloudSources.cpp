#include "sources/ui/kvnCloudSources.h"

#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/ui/frmOAuthWebForm.h"

void InstallCloudSources()
{
    InstallSignInWindow();
    Scanner::Clouds::DropBox::RegisterDropboxSource();
}
