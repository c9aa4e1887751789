#pragma once

// Installs what the layers below the music code ask of it: the settings' questions about the
// audio library and the media libraries, and the engine's comparer of songs by their tags. Called
// once at start-up, before the settings are loaded, and by the test programs before their tests.
void InstallMusicServices();
