#pragma once

// What the settings ask of the music code, which sits above them: whether the audio library can
// decode songs (fingerprints are made from decoded songs) and which media libraries this machine
// has. The music code installs its answers at start-up (InstallMusicServices); until then, and
// for a question it leaves unanswered, the answer is no.
struct TMusicProbe
{
    bool (*AudioLibraryUsable)() = nullptr;
    bool (*ITunesInstalled)() = nullptr;
    bool (*IPhotoAvailable)() = nullptr;
    bool (*PhotosAvailable)() = nullptr;
};

// Answers the previous probe, for a test that puts it back.
TMusicProbe SetMusicProbe(const TMusicProbe& probe);

namespace KvnMusicProbe {
bool AudioLibraryUsable();
bool ITunesInstalled();
bool IPhotoAvailable();
bool PhotosAvailable();
} // namespace KvnMusicProbe
