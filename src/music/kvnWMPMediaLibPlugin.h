#pragma once

#include "music/kvnMediaLibPlugin.h"
#include "platform/stores/RhythmboxLibrary.h"

#include <optional>

// The desktop player's library (Rhythmbox on Linux). The player keeps its library in memory and
// writes it back when it ends, so it must not run while we edit: Init asks to close it.
class TWMP_MediaLibPlugin : public IMediaLibraryPlugin
{
public:
    // The name the player's process runs under, its media-player bus name and its application id.
    static constexpr const char* kProcessName = "rhythmbox";
    static constexpr const char* kBusName = "rhythmbox";
    static constexpr const char* kApplicationId = "org.gnome.Rhythmbox3";
    // How long a player asked to quit is given to write its library and end.
    static constexpr int kQuitWaitMs = 10000;

    explicit TWMP_MediaLibPlugin(QString folder, QString processName = QString::fromLatin1(kProcessName),
                                 QString busName = QString::fromLatin1(kBusName),
                                 QString applicationId = QString::fromLatin1(kApplicationId));
    bool Init() override;
    bool Declined() const override { return fDeclined; }
    void AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists) override;
    void Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected) override;
    void Rename(const QString& AOldFileName, const QString& ANewFileName) override;
    void Done() override;

    // True while a process of this user runs the player.
    bool PlayerRunning() const;

private:
    // Waits, with the wait window shown and events handled, until no player runs; false when one
    // still runs after the time.
    bool WaitUntilPlayerEnded(int timeoutMs) const;

    bool FInitSuccessful = false;
    bool fDeclined = false;
    QString fFolder;
    QString fProcessName;
    QString fBusName;
    QString fApplicationId;
    std::optional<kvn::platform::RhythmboxLibrary> fLibrary;
};
