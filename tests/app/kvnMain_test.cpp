#include "core/kvnDialog.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnSettings.h"
#include "core/kvnShellQueue.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnStartupHost.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class RecordingDialog : public IDialogService
{
public:
    TDialogAnswer ask(const TDialogRequest& request) override
    {
        requests.append(request);
        return {mrOk, false};
    }
    QList<TDialogRequest> requests;
};

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && folders.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        Settings.SetComparisonMode(0);
        previousDialog = TDialog::installService(dialog);
        QDir(folders.path()).mkpath("a");
        QDir(folders.path()).mkpath("b");
        a = folders.filePath("a");
        b = folders.filePath("b");
    }
    void TearDown() override
    {
        TDialog::installService(previousDialog);
        Settings.SetComparisonMode(0);
    }

    QTemporaryDir runtime;
    QTemporaryDir folders;
    QString a;
    QString b;
    std::shared_ptr<RecordingDialog> dialog = std::make_shared<RecordingDialog>();
    std::shared_ptr<IDialogService> previousDialog;
};

TEST_F(MainWindowTest, checkShellQueue_addsExistingFoldersOnceInOrder)
{
    TfmMain window;
    ASSERT_TRUE(TShellQueue::Write({b, folders.filePath("missing"), "-wait", a}).ok());
    ASSERT_TRUE(TShellQueue::Write({b + "/", a}).ok());

    window.CheckShellQueue();

    EXPECT_EQ(window.IncludeFolders(), (QStringList{b + "/", a + "/"}));
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
    EXPECT_TRUE(dialog->requests.isEmpty());
}

TEST_F(MainWindowTest, checkShellQueue_outsideFileModes_showsMessageAndTakesQueue)
{
    TfmMain window;
    Settings.SetComparisonMode(11);
    ASSERT_TRUE(TShellQueue::Write({a}).ok());

    window.CheckShellQueue();

    EXPECT_TRUE(window.IncludeFolders().isEmpty());
    ASSERT_EQ(dialog->requests.size(), 1);
    EXPECT_EQ(dialog->requests[0].message,
              "Cannot add folders from shell when current mode is E-mails or Contacts. "
              "Please choose another mode and try again.");
    EXPECT_EQ(dialog->requests[0].type, mtInformation);
    EXPECT_EQ(dialog->requests[0].buttons, TMsgDlgButtons({mbOK}));
    EXPECT_TRUE(TShellQueue::TakeAll().isEmpty());
}

TEST_F(MainWindowTest, emptyQueue_showsNothingInAnyMode)
{
    TfmMain window;
    Settings.SetComparisonMode(11);
    window.CheckShellQueue();
    EXPECT_TRUE(dialog->requests.isEmpty());
}

TEST_F(MainWindowTest, queuedBeforeCreation_isListedShortlyAfter)
{
    ASSERT_TRUE(TShellQueue::Write({a}).ok());
    TfmMain window;
    window.show();
    QDeadlineTimer deadline(10000);
    while (window.IncludeFolders().isEmpty() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(window.IncludeFolders(), QStringList{a + "/"});
}

TEST_F(MainWindowTest, servicesInstalledOnlyWhileWindowExists)
{
    EXPECT_EQ(MainWindowServices(), nullptr);
    {
        TfmMain window;
        EXPECT_EQ(MainWindowServices(), static_cast<IMainWindowServices*>(&window));
        EXPECT_EQ(fmMain, &window);
        EXPECT_FALSE(window.IsExiting());
        window.show();
        window.close();
        EXPECT_TRUE(window.IsExiting());
    }
    EXPECT_EQ(MainWindowServices(), nullptr);
    EXPECT_EQ(fmMain, nullptr);
}

TEST(GraphicsSubsystem, imageRoundTripWorksAndAMissingEncoderFails)
{
    EXPECT_TRUE(CheckGraphicsSubsystem());
    EXPECT_FALSE(CheckGraphicsSubsystem("no-such-format"));
}

} // namespace
