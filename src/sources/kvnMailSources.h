#pragma once

#include "engine/kvnScanSources.h"

// The scan sources of this build for the mail mode: the Maildir stores first, Thunderbird's "Local
// Folders" when there is no Maildir store; for the contact mode the vCard folders first,
// Thunderbird's address book when there is none. No picture library exists on Linux.
class TKvnMailSources : public IScanSources
{
public:
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8) override { return nullptr; }
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8 mode) override;
};
