#pragma once

#include "engine/scan/kvnScanSources.h"

// The scan sources of this build for the mail mode: the Maildir stores first, Thunderbird's "Local
// Folders" when there is no Maildir store; for the contact mode the vCard folders first,
// Thunderbird's address book when there is none. The picture-library scanners are made for modes 6
// and 8, which the windows do not offer.
class TKvnMailSources : public IScanSources
{
public:
    std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8 mode) override;
    std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8 mode) override;
};
