#include <QCoreApplication>

#include <gtest/gtest.h>

#ifdef KORVANE_TEST_MUSIC_SERVICES
#include "music/kvnMusicServices.h"
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
#ifdef KORVANE_TEST_MUSIC_SERVICES
    // As at the program's start: the engine's song comparer and the settings' answers about the
    // audio and media libraries come from the music code. (The sanitized parser tests carry no
    // music code.)
    InstallMusicServices();
#endif
    return RUN_ALL_TESTS();
}
