#include "engine/scan/kvnScanEngineInstance.h"

#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnScanEngineSetup.h"

#include <atomic>

namespace {

// Read by EngineStop from any thread, so the reference itself is atomic.
std::atomic<TScanEngine*> g_engine{nullptr};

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
    return g_engine.load();
}

void SetScanEngine(TScanEngine* engine)
{
    g_engine.store(engine);
    SetItemSelectionService(engine ? std::make_shared<TMasterSelectQuestion>() : nullptr);
}
