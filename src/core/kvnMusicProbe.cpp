#include "core/kvnMusicProbe.h"

#include <atomic>

namespace {

using TMusicQuestion = bool (*)();

// Asked from the scan thread too (fingerprints); installed once at start-up.
std::atomic<TMusicQuestion> g_audioLibraryUsable{nullptr};
std::atomic<TMusicQuestion> g_iTunesInstalled{nullptr};
std::atomic<TMusicQuestion> g_iPhotoAvailable{nullptr};
std::atomic<TMusicQuestion> g_photosAvailable{nullptr};

bool askMusic(const std::atomic<TMusicQuestion>& question)
{
    const TMusicQuestion answer = question.load();
    return answer && answer();
}

} // namespace

TMusicProbe SetMusicProbe(const TMusicProbe& probe)
{
    TMusicProbe previous;
    previous.AudioLibraryUsable = g_audioLibraryUsable.exchange(probe.AudioLibraryUsable);
    previous.ITunesInstalled = g_iTunesInstalled.exchange(probe.ITunesInstalled);
    previous.IPhotoAvailable = g_iPhotoAvailable.exchange(probe.IPhotoAvailable);
    previous.PhotosAvailable = g_photosAvailable.exchange(probe.PhotosAvailable);
    return previous;
}

namespace KvnMusicProbe {

bool AudioLibraryUsable()
{
    return askMusic(g_audioLibraryUsable);
}

bool ITunesInstalled()
{
    return askMusic(g_iTunesInstalled);
}

bool IPhotoAvailable()
{
    return askMusic(g_iPhotoAvailable);
}

bool PhotosAvailable()
{
    return askMusic(g_photosAvailable);
}

} // namespace KvnMusicProbe
