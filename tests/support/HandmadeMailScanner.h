#pragma once

#include "sources/kvnMailScannerBase.h"

#include <memory>

namespace kvntest {

// A mail scanner of no store: its result is what the test puts there, its folders are paths.
class HandmadeMailScanner : public TMailScannerBase
{
public:
    bool IsFallbackStore() const override { return false; }
    void DisplayItem(int) override {}
    void DisplayFolder(int) override {}
    void DisplayDeletedItemsFolder() override {}
    QStringList folders; // offered by the picker

    static TOlFolderRef folder(const QString& path)
    {
        struct Named : TOlFolder
        {
            explicit Named(const QString& p) { FFolderPath = p; }
        };
        return std::make_shared<Named>(path);
    }

protected:
    QVector<TStoreFolder> ListFolders() const override
    {
        QVector<TStoreFolder> out;
        for (const QString& path : folders)
            out.push_back({folder(path), -1});
        return out;
    }
    void ReadFolder(const TOlFolderRef&, const std::function<bool(TMailRecord&&)>&,
                    const std::atomic<bool>&) override
    {}
    kvn::Status MoveItem(TMailRecord&, const TOlFolderRef&) override { return {}; }
};

} // namespace kvntest
