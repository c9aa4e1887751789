/*
 * Checks the watch that counts open modal windows, keeps the dialog-open flag, brings the main
 * window back and tells the preview to step aside. The fixture installs the watch, a fake main
 * window and two hooks that write to a log. Most cases then run real dialogs through execWith(),
 * record the state from inside and compare it once the dialog has closed. Count, flag, hooks and
 * services belong to the whole process, so TearDown() undoes what SetUp() installed.
 */
#include "core/kvnMainWindowServices.h"
#include "core/ui/kvnModalForms.h"
#include "support/EventWait.h"

#include <functional>
#include <gtest/gtest.h>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

namespace {

// A main window as the modal watch sees it: it says who it is and comes back when asked.
class TFakeMain : public QWidget, public IMainWindowServices
{
public:
    void CheckShellQueue() override {}
    void BringToFront() override
    {
        // Counts every call, even when the window is already up, so a test can tell that it was
        // not asked at all.
        ++fronts;
        if (!isVisible() || isMinimized())
            showNormal();
    }
    bool IsExiting() const override { return exiting; }
    Qt::HANDLE MainThreadId() const override { return nullptr; }

    int fronts = 0;
    bool exiting = false;
};

class kvnModalForms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallModalFormWatch();
        main.setGeometry(100, 100, 500, 400);
        main.show();
        InstallMainWindowServices(&main);
        // The hooks capture this, so TearDown() has to clear them before the log they write to is
        // gone.
        SetModalFormHooks(
            {[this] { log.push_back("hide preview"); }, [this] { log.push_back("update preview"); }});
    }
    void TearDown() override
    {
        SetModalFormHooks({});
        // The services were registered as a plain pointer to a member, so they are withdrawn while
        // main still exists.
        InstallMainWindowServices(nullptr);
        RemoveModalFormWatch();
    }

    // Runs `dialog` modally; `whileOpen` runs inside, once it is up, and then closes it.
    static void execWith(QDialog& dialog, const std::function<void()>& whileOpen)
    {
        // Armed before exec(), because exec() returns only after the dialog closes; the timer
        // fires once its event loop is running. The references stay valid for the same reason.
        // accept() comes after whileOpen() returns, so a dialog nested inside it is finished
        // first.
        QTimer::singleShot(0, &dialog, [&] {
            whileOpen();
            dialog.accept();
        });
        dialog.exec();
    }

    TFakeMain main;
    std::vector<std::string> log;
};

TEST_F(kvnModalForms, ModalDialog_countedFlaggedAndThePreviewStepsAside)
{
    // Starts at a value the count cannot have, so the check fails if the callback never ran.
    int countInside = -1;
    bool flagInside = false;
    std::vector<std::string> logInside;
    {
        QDialog dialog(&main);
        execWith(dialog, [&] {
            countInside = GetModalFormCount();
            flagInside = DialogOpenFlag();
            logInside = log;
        });
        EXPECT_EQ(GetModalFormCount(), 0);
        EXPECT_FALSE(DialogOpenFlag());
    } // the closed dialog is destroyed: that is no second closing
    EXPECT_EQ(countInside, 1);
    EXPECT_TRUE(flagInside);
    EXPECT_EQ(logInside, std::vector<std::string>{"hide preview"});
    EXPECT_EQ(GetModalFormCount(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"hide preview", "update preview"}));
}

TEST_F(kvnModalForms, NestedDialogs_flagStaysUntilTheLastCloses)
{
    QDialog outer(&main);
    QDialog inner(&outer);
    int countInner = -1, countAfterInner = -1;
    bool flagAfterInner = false;
    execWith(outer, [&] {
        // The inner dialog opens and closes within the outer one's callback, so the count goes 1,
        // 2, 1 and then 0 after the outer closes.
        execWith(inner, [&] { countInner = GetModalFormCount(); });
        countAfterInner = GetModalFormCount();
        flagAfterInner = DialogOpenFlag();
    });
    EXPECT_EQ(countInner, 2);
    EXPECT_EQ(countAfterInner, 1);
    EXPECT_TRUE(flagAfterInner);
    EXPECT_EQ(GetModalFormCount(), 0);
    EXPECT_FALSE(DialogOpenFlag());
}

TEST_F(kvnModalForms, MinimisedOrHiddenMain_isBroughtBackBeforeTheDialog)
{
    const struct
    {
        const char* Name;
        std::function<void(QWidget&)> Away;
    } cases[] = {
        {"minimised", [](QWidget& w) { w.showMinimized(); }},
        {"hidden", [](QWidget& w) { w.hide(); }},
    };
    // The first case leaves the main window restored, so the second again starts from a visible
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Away(main);
        QMessageBox box(QMessageBox::Information, QStringLiteral("Title"), QStringLiteral("Text"),
                        QMessageBox::Ok, &main);
        bool mainBackInside = false;
        execWith(box, [&] { mainBackInside = main.isVisible() && !main.isMinimized(); });
        EXPECT_TRUE(mainBackInside);
    }

    // A main window on its way out stays where it is.
    main.hide();
    main.exiting = true;
    // Noted here because the cases above have already raised the counter; only a further call
    // would change it.
    const int fronts = main.fronts;
    QDialog last(&main);
    execWith(last, [] {});
    EXPECT_EQ(main.fronts, fronts);
    EXPECT_FALSE(main.isVisible());
}

TEST_F(kvnModalForms, OnlyModalWindowsOtherThanTheMainWindowCount)
{
    QDialog modeless(&main);
    // show() without a modality blocks no other window, so neither the count nor the flag may
    // move.
    modeless.show();
    EXPECT_EQ(GetModalFormCount(), 0);
    EXPECT_FALSE(DialogOpenFlag());
    modeless.hide();

    QDialog windowModal(&main);
    windowModal.open(); // window-modal, returns at once
    EXPECT_EQ(GetModalFormCount(), 1);
    windowModal.reject();
    EXPECT_EQ(GetModalFormCount(), 0);

    // The main window shown modally (it never is, but it must not count).
    main.hide();
    main.setWindowModality(Qt::ApplicationModal);
    main.show();
    EXPECT_EQ(GetModalFormCount(), 0);
    main.hide();
    main.setWindowModality(Qt::NonModal);
    // The window-modal dialog opened above must have asked the preview to hide, although it never
    // went through exec().
    EXPECT_TRUE(std::find(log.begin(), log.end(), "hide preview") != log.end());
}

TEST_F(kvnModalForms, DialogDestroyedWhileShown_isNoLongerCounted)
{
    auto* dialog = new QDialog(&main);
    // Modal but shown without exec(), so no event loop is running inside the dialog and it can be
    // deleted while open. There is no accept() or reject(), so its destruction alone has to bring
    // the count down.
    dialog->setModal(true);
    dialog->show();
    ASSERT_EQ(GetModalFormCount(), 1);
    delete dialog;
    EXPECT_EQ(GetModalFormCount(), 0);
    EXPECT_FALSE(DialogOpenFlag());
}

TEST_F(kvnModalForms, ClosingAWindowOtherThanTheMain_clearsTheFlag)
{
    QWidget filterWindow; // a modeless tool window that raises the flag itself
    filterWindow.show();
    // Raised by hand with no modal window open, so the flag can be up while the count is 0.
    SetDialogOpenFlag(true);
    // The main window goes first, while the flag is still up; in the other order its closing could
    // not be seen to leave the flag alone.
    main.close();
    EXPECT_TRUE(DialogOpenFlag()) << "closing the main window leaves it";
    filterWindow.close();
    EXPECT_FALSE(DialogOpenFlag());
}

} // namespace
