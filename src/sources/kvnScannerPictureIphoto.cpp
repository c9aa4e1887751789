#include "sources/kvnScannerPictureIphoto.h"

namespace kvnScannerBase {

namespace {

// Reads nothing: there is no library to read.
class TScanThreadPictureIphoto : public TScanThreadPictureBase
{
protected:
    void ScanFolder(const std::shared_ptr<TFolderBase>&) override {}
};

} // namespace

std::unique_ptr<TScanThreadBase> TScannerPictureIphoto::MakeScanThread()
{
    return std::make_unique<TScanThreadPictureIphoto>();
}

} // namespace kvnScannerBase
