#pragma once

#include "music/kvnMediaLibPlugin.h"
#include "platform/stores/ITunesLibraryFile.h"

#include <optional>

// The iTunes library, edited in its library file (there is no iTunes to ask on Linux).
class TiTunes_MediaLibPlugin : public IMediaLibraryPlugin
{
public:
    explicit TiTunes_MediaLibPlugin(QString libraryFile);
    bool Init() override;
    void AddNew(const QString& AFileName, const TPlaylistInfoList* AddToPlayLists) override;
    void Delete(const QString& AFileName, TPlaylistInfoList& PlayListsAffected) override;
    void Rename(const QString& AOldFileName, const QString& ANewFileName) override;
    void Done() override;

private:
    QStringList masterNames() const;

    bool FInitSuccessful = false;
    QString fPath;
    std::optional<kvn::platform::ITunesLibraryFile> fLibrary;
};
