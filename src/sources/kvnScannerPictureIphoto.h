#pragma once

#include "sources/kvnScannerPictureBase.h"

namespace kvnScannerBase {

// The scanner of mode 6: the frame of a library scanner that finds no library and no picture.
class TScannerPictureIphoto : public TScannerPictureBase
{
public:
    TScannerPictureIphoto() { Create(); }
    ~TScannerPictureIphoto() override { StopAndWait(); }

protected:
    void PopulateFolders(TFolderRoot&) override {}
    std::unique_ptr<TScanThreadBase> MakeScanThread() override;
};

} // namespace kvnScannerBase
