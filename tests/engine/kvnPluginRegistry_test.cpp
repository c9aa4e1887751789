/*
 * Checks the registry that finds a scanner plugin by comparison mode: the first plugin of a mode
 * stays, and a mode without one answers null. The first four tests each use a registry of their
 * own. The last one goes through the process-wide functions, which take the mode from Settings, so
 * it has to empty that registry and set the mode to 0 before it ends.
 */
#include "core/kvnSettings.h"
#include "engine/plugins/kvnPluginRegistry.h"

#include <atomic>
#include <gtest/gtest.h>
#include <QThread>

namespace {

// Answers with the values it was made with. Registration is given no mode, so ScannerType is what
// ties a plugin to its mode.
class ModePlugin : public TScannerPlugin
{
public:
    ModePlugin(quint8 mode, bool virtualFiles) : m_mode(mode), m_virtual(virtualFiles) {}
    quint8 ScannerType() override { return m_mode; }
    bool SupportsVirtualFiles() override { return m_virtual; }

private:
    quint8 m_mode;
    bool m_virtual;
};

// Virtual files are on by default, so a "no" for a mode without a plugin cannot come from one of
// these.
IScannerPluginRef plugin(quint8 mode, bool virtualFiles = true)
{
    return std::make_shared<ModePlugin>(mode, virtualFiles);
}

TEST(KvnPluginRegistry, registersOnePluginPerMode)
{
    TScannerPluginRegistry r;
    const IScannerPluginRef dropbox = plugin(11);
    EXPECT_TRUE(r.RegisterScannerPlugin(dropbox));
    EXPECT_EQ(r.FindScannerPlugin(11), dropbox);

    // Same mode but another object, so comparing pointers tells which of the two was kept.
    const IScannerPluginRef second = plugin(11);
    EXPECT_FALSE(r.RegisterScannerPlugin(second));
    EXPECT_EQ(r.FindScannerPlugin(11), dropbox) << "the first stays";
    EXPECT_FALSE(r.RegisterScannerPlugin(nullptr));
}

TEST(KvnPluginRegistry, modesWithoutPluginAnswerEmpty)
{
    TScannerPluginRegistry r;
    for (quint8 mode : {7, 11, 9, 14})
        ASSERT_TRUE(r.RegisterScannerPlugin(plugin(mode)));
    for (quint8 mode : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 13}) {
        // The cast makes the message show a number; a quint8 would print as a character.
        EXPECT_EQ(r.GetCurrentScannerPlugin(mode), nullptr) << int(mode);
        EXPECT_FALSE(r.CurrentPluginSupportsVirtualFiles(mode)) << int(mode);
    }
    for (quint8 mode : {7, 11, 9, 14}) {
        ASSERT_NE(r.GetCurrentScannerPlugin(mode), nullptr) << int(mode);
        EXPECT_EQ(r.GetCurrentScannerPlugin(mode)->ScannerType(), mode);
    }
}

TEST(KvnPluginRegistry, answerFollowsModeChanges)
{
    TScannerPluginRegistry r;
    const IScannerPluginRef drive = plugin(9);
    const IScannerPluginRef dropbox = plugin(11);
    const IScannerPluginRef local = plugin(7, false);
    r.RegisterScannerPlugin(local);
    r.RegisterScannerPlugin(dropbox);
    r.RegisterScannerPlugin(drive);
    // The mode goes 11, 9, 0 and back to 11, so an answer remembered from the call before, even an
    // empty one, would be caught.
    EXPECT_EQ(r.GetCurrentScannerPlugin(11), dropbox);
    EXPECT_EQ(r.GetCurrentScannerPlugin(9), drive);
    EXPECT_EQ(r.GetCurrentScannerPlugin(0), nullptr);
    EXPECT_EQ(r.GetCurrentScannerPlugin(11), dropbox);
    EXPECT_TRUE(r.CurrentPluginSupportsVirtualFiles(9));
    EXPECT_FALSE(r.CurrentPluginSupportsVirtualFiles(7));
}

TEST(KvnPluginRegistry, scanThreadAndGuiThreadEachGetTheirModesPlugin)
{
    TScannerPluginRegistry r;
    const IScannerPluginRef drive = plugin(9);
    const IScannerPluginRef dropbox = plugin(11);
    r.RegisterScannerPlugin(drive);
    r.RegisterScannerPlugin(dropbox);

    std::atomic_int wrong{0};
    // Counts wrong answers from both threads, hence the atomic, and leaves the one check for after
    // the other thread has ended.
    auto ask = [&](quint8 mode, const IScannerPluginRef& expected) {
        for (int i = 0; i < 20000; ++i)
            if (r.GetCurrentScannerPlugin(mode) != expected)
                ++wrong;
    };
    std::unique_ptr<QThread> other(QThread::create([&] { ask(9, drive); }));
    other->start();
    ask(11, dropbox);
    ASSERT_TRUE(other->wait(10000));
    EXPECT_EQ(wrong.load(), 0);
}

TEST(KvnPluginRegistry, processRegistryUsesSettingsModeAndReleasesAtEnd)
{
    // Watches the plugin without keeping it alive. Once the block below ends, only the registry
    // side still owns it.
    std::weak_ptr<IScannerPlugin> weak;
    {
        const IScannerPluginRef empty = plugin(14, false);
        weak = empty;
        ASSERT_TRUE(RegisterScannerPlugin(empty));
        EXPECT_FALSE(RegisterScannerPlugin(plugin(14)));
    }
    Settings.FComparisonMode = 14;
    EXPECT_EQ(GetCurrentScannerPlugin(), weak.lock());
    EXPECT_FALSE(CurrentPluginSupportsVirtualFiles());
    Settings.FComparisonMode = 0;
    EXPECT_EQ(GetCurrentScannerPlugin(), nullptr);
    // Looking up by number does not depend on the mode in Settings, which is 0 here.
    EXPECT_EQ(FindScannerPlugin(14), weak.lock());

    Settings.FComparisonMode = 14;
    GetCurrentScannerPlugin(); // the cache holds it too
    ClearScannerPlugins();
    EXPECT_TRUE(weak.expired());
    // The mode is still 14, so the null comes from the emptied registry and not from the mode.
    EXPECT_EQ(GetCurrentScannerPlugin(), nullptr);
    Settings.FComparisonMode = 0;
}

} // namespace
