#include "music/kvnMusicServices.h"

#include "core/kvnMusicProbe.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAvLibrary.h"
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
            // The comparer is made before the walk: the audio library opens meanwhile.
            if (AudioLibraryUsable())
                PreloadAvLibrary();
            auto comparer = std::make_unique<TFileComparerTags>(options);
            comparer->SetPluginFiles(pluginFiles);
            return comparer;
        });
}
