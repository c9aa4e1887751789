#pragma once

#include "music/kvnMediaLibPlugin.h"
#include "platform/RhythmboxLibrary.h"

#include <optional>

// The desktop player's library (Rhythmbox on Linux). The player keeps its library in memory and
// writes it back when it ends, so it must not run while we edit: Init asks to close it.
class TWMP_MediaLibPlugin : public IMediaLibraryPlugin
{
public:
    // The name the player's process runs under.
    static constexpr const char* kProcessName = "rhythmbox";

    explicit TWMP_MediaLibPlugin(QString folder, QString processName = QString::fromLatin1(kProcessName));
    bool Init() override;
    void AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists) override;
    void Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected) override;
    void Rename(const QString& AOldFileName, const QString& ANewFileName) override;
    void Done() override;

    // True while a process of this user runs the player.
    bool PlayerRunning() const;

private:
    bool FInitSuccessful = false;
    QString fFolder;
    QString fProcessName;
    std::optional<kvn::platform::RhythmboxLibrary> fLibrary;
};
