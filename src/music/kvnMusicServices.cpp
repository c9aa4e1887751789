#include "music/kvnMusicServices.h"

#include "core/kvnMusicProbe.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnFileComparerTags.h"
#include "music/kvnMLAvailability.h"

void InstallMusicServices()
{
    TMusicProbe probe;
    probe.AudioLibraryUsable = &AudioLibraryUsable;
    probe.ITunesInstalled = &IsITunesInstalled;
    probe.IPhotoAvailable = &IsIPhotoAvailable;
    probe.PhotosAvailable = &IsPhotosAvailable;
    SetMusicProbe(probe);
    SetMusicComparerMaker(
        [](TKvnCompareOptions options, bool pluginFiles) -> std::unique_ptr<TFileComparerClass> {
            // The audio library is not opened here: the tag stage opens it once it meets a song
            // that the program's own readers do not read (kvnFileComparerTags.cpp).
            auto comparer = std::make_unique<TFileComparerTags>(options);
            comparer->SetPluginFiles(pluginFiles);
            return comparer;
        });
}
