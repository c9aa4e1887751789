#include "music/kvnMusicServices.h"

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv)
{
    // Widget tests never need a display; test discovery at build time runs without one too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // As at the program's start: the engine's song comparer and the settings' answers about the
    // audio and media libraries come from the music code.
    InstallMusicServices();
    return RUN_ALL_TESTS();
}
