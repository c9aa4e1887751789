#pragma once

#include <QString>

// The audio and TLS libraries are packages of the system here: nothing is carried inside the
// program or unpacked. These checks say whether they are present; a missing one answers false
// without a message (its reason goes to the program log once).

// The shared library of that name (e.g. "libavformat.so.59") can be loaded.
bool IsSystemLibraryPresent(const QString& soname);
// The audio decoding libraries (FFmpeg's format, codec and resampling libraries).
bool IsAudioLibraryAvailable();
// Qt's TLS backend found OpenSSL, so that HTTPS works.
bool IsTlsLibraryAvailable();
