#pragma once

#include "engine/actions/kvnMediaLibSync.h"
#include "music/kvnMediaLibPlugin.h"

#include <memory>
#include <QString>

// Where the media libraries live.
struct TMediaLibraryPaths
{
    QString ITunesLibraryFile; // "<music folder>/iTunes/iTunes Music Library.xml"
    QString RhythmboxFolder;   // "$XDG_DATA_HOME/rhythmbox"
    // The player's process name; tests that run side by side give each its own.
    QString PlayerProcessName = QStringLiteral("rhythmbox");
    static TMediaLibraryPaths Default();
};

// The batch side of the synchronisation: one plug-in per library whose synchronisation is on,
// connected at Init (iTunes first; the player only when iTunes connected), released at Done.
class TMediaLibrarySync : public IMediaLibrarySync
{
public:
    explicit TMediaLibrarySync(TMediaLibraryPaths paths);
    bool Init() override;
    bool Declined() const override { return fDeclined; }
    void DeleteWMP(const QString& FileName, TPlaylistInfoList& PlayLists) override;
    void DeleteITunes(const QString& FileName, TPlaylistInfoList& PlayLists) override;
    void AddNewWMP(const QString& FileName, const TPlaylistInfoList* PlayLists) override;
    void AddNewITunes(const QString& FileName, const TPlaylistInfoList* PlayLists) override;
    void RenameITunes(const QString& OldFileName, const QString& NewFileName) override;
    void Done() override;

private:
    static void ShowSynchronizing(const QString& path);

    TMediaLibraryPaths fPaths;
    std::unique_ptr<IMediaLibraryPlugin> fITunes;
    std::unique_ptr<IMediaLibraryPlugin> fWMP;
    bool fDeclined = false;
};

// Membership of a path in each library, compared exactly. Each library's list is read once and
// kept until the library file changes or the caches are reset; the first caller fills it under a
// lock, so the scan's threads may ask at the same time.
bool IsInITunesLibrary(const QString& Path);
bool IsInWMPLibrary(const QString& Path);
void ResetMediaLibraryCache();
// True when the desktop player's library file exists.
bool IsRhythmboxLibraryAvailable();
bool IsITunesLibraryAvailable();
// Any library the duplicate view can mark and synchronise with.
bool IsAnyMediaLibraryAvailable();

// Start-up: the engine's membership lookup and batch synchronisation over these libraries.
void InstallMediaLibraries(const TMediaLibraryPaths& paths = TMediaLibraryPaths::Default());
