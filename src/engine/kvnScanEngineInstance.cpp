#include "engine/kvnScanEngineInstance.h"

#include "engine/kvnFileItem.h"
#include "engine/kvnScanEngineSetup.h"

namespace {

TScanEngine* g_engine = nullptr;

// Ticking a master item asks the user through the engine interface's question.
class TMasterSelectQuestion : public IItemSelectionService
{
public:
    bool MainWindowAvailable() const override { return MainWindowUsable(); }
    bool ConfirmMasterSelect(bool& disableWarning) override
    {
        // The interface procedure answers true for "keep it unticked".
        return !::ConfirmMasterSelect(disableWarning);
    }
};

} // namespace

TScanEngine* ScanEngine()
{
    return g_engine;
}

void SetScanEngine(TScanEngine* engine)
{
    g_engine = engine;
    SetItemSelectionService(engine ? std::make_shared<TMasterSelectQuestion>() : nullptr);
}
