// The settings ask the music code, which sits above them, through the answers it installs.
#include "core/kvnMusicProbe.h"
#include "core/kvnSettings.h"

#include <gtest/gtest.h>

namespace {

bool musicProbeSaysYes()
{
    return true;
}

class MusicProbeSeam : public ::testing::Test
{
protected:
    void TearDown() override { SetMusicProbe(saved); }

    TMusicProbe saved = SetMusicProbe({});
};

TEST_F(MusicProbeSeam, theSettingsAnswerWithWhatTheMusicCodeInstalled)
{
    // Nothing installed: no fingerprints, no library mode; the file modes stay.
    EXPECT_FALSE(TKvnSettings::CanUseFingerprint());
    EXPECT_FALSE(TKvnSettings::IsModeOffered(7));
    EXPECT_TRUE(TKvnSettings::IsModeOffered(3));

    TMusicProbe probe;
    probe.AudioLibraryUsable = &musicProbeSaysYes;
    SetMusicProbe(probe);
    EXPECT_TRUE(TKvnSettings::CanUseFingerprint());
    EXPECT_FALSE(TKvnSettings::IsModeOffered(7)) << "the audio library is no media library";

    probe.ITunesInstalled = &musicProbeSaysYes;
    const TMusicProbe replaced = SetMusicProbe(probe);
    EXPECT_EQ(replaced.AudioLibraryUsable, &musicProbeSaysYes);
    EXPECT_EQ(replaced.ITunesInstalled, nullptr);
    EXPECT_TRUE(TKvnSettings::IsModeOffered(7));
}

} // namespace
