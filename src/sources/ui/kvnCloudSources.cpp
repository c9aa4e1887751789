#include "sources/ui/kvnCloudSources.h"

#include "sources/Scanner.Clouds.DropBox.h"

void InstallCloudSources()
{
    Scanner::Clouds::DropBox::RegisterDropboxSource();
}
