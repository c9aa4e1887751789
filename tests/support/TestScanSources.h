#pragma once

#include "engine/scan/kvnScanSources.h"
#include "support/TestMailScanner.h"
#include "support/TestPictureScanner.h"

#include <memory>

namespace kvntest {

// The scanners the engine makes in the mail, contact and picture-library modes: one test mail
// scanner and one test picture scanner, whatever the mode.
class TestScanSources : public IScanSources
{
public:
    std::shared_ptr<TestMailScanner> scanner = std::make_shared<TestMailScanner>();
    std::shared_ptr<TestPictureScanner> pictures = std::make_shared<TestPictureScanner>();
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return pictures; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8) override { return scanner; }
};

} // namespace kvntest
