#include "core/kvnCrashHandler.h"
#include "core/kvnRecycleBin.h"
#include "core/kvnStartup.h"
#include "core/ui/GUIDialogs.h"
#include "core/ui/kvnControlUtils.h"
#include "core/ui/kvnCustomFonts2.h"
#include "core/ui/kvnModalForms.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnStartupHost.h"
#include "music/kvnMediaLibrarySync.h"
#include "music/kvnMusicServices.h"
#include "music/ui/kvnITunesNotice.h"
#include "platform/Descriptors.h"
#include "platform/FileName.h"
#include "sources/kvnMailSources.h"
#include "sources/Scanner.FileSystem.EmptyFolder.h"
#include "sources/ui/kvnCloudSources.h"
#include "sources/ui/kvnOutlookExpressSelectFolder.h"
#include "sources/ui/uFrmRemoveEmptyFolder.h"

#include <climits>
#include <QApplication>
#include <unistd.h>

int main(int argc, char** argv)
{
    // First of all, so that a fault anywhere in start-up reaches the log (or stderr).
    TCrashHandler::Install();
    // Before any thread is made: grown later, while scans run on several threads, the descriptor
    // table would stall every thread that opens a file.
    kvn::fs::reserveDescriptorTable(kvn::fs::kScanDescriptorTable);
    // Taken before QApplication removes the options it knows: every argument is queued as
    // given. Arguments are file names, so they are bytes, not text in the locale's codec.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(kvn::platform::decodeFileName(QByteArray(argv[i])));
    char cwd[PATH_MAX];
    const QString workingDirectory =
        ::getcwd(cwd, sizeof cwd) ? kvn::platform::decodeFileName(QByteArray(cwd)) : QString();

    QApplication app(argc, argv);
    // Questions and translations of the layers below the windows go through these from now on.
    InstallWidgetDialogService();
    InstallWidgetTranslation();
    // The families the windows name come from the program's resources, not from the system.
    CreateEmbeddedFontCollection();
    // Every modal window from now on hides the preview first and appears over the main window.
    InstallModalFormWatch();
    // What the settings and the engine ask of the music code: its answers about the audio and media
    // libraries and its comparer of songs. Before the settings are read.
    InstallMusicServices();
    // The scan sources: the empty-folder mode, and its window after a delete or move.
    Scanner::FileSystem::EmptyFolder::RegisterEmptyFolderScanner();
    TMainFileCommands::SetEmptyFolderRemover([](const QStringList& folders, QWidget* owner) {
        QStringList list = folders;
        TfrmRemoveEmptyFolder::RemoveEmptyFolders(list, owner);
    });
    InstallCloudSources();
    // The iTunes library mode, its playlist picker and its notice.
    InstallITunesWindows();
    // The mail mode's stores and their folder picker.
    SetScanSources(std::make_shared<TKvnMailSources>());
    InstallMailFolderPicker();
    // Library membership of scanned songs and the libraries' synchronisation after file actions.
    InstallMediaLibraries();
    // Empty trash folders that a run killed in the middle of a trash move left on other file systems.
    TWinRecycleFiles::RemoveAbandonedTrashFolders();
    TStartupHost host;
    return TStartup::Run(args, workingDirectory, host);
}
