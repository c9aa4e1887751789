#include "core/kvnDialog.h"
#include "sources/kvnScannerPictureIphoto.h"
#include "sources/kvnScannerPicturePhotos.h"
#include "sources/Scanner.Clouds.DropBox.h"
#include "sources/Scanner.Clouds.OAuth.h"
#include "sources/ui/kvnSelectFolderBase.h"
#include "support/FakeDropbox.h"
#include "support/ScriptedDialog.h"
#include "support/ui/ModalDriver.h"

#include <gtest/gtest.h>
#include <map>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrlQuery>

namespace {

class Folder : public TKvnImplements<TKvnInterfacedObject, IVirtualFolder>
{
public:
    explicit Folder(QString path) : path(std::move(path)) {}
    QString DisplayPath() const override { return path; }
    QString DisplayName() const override { return path.section('/', -2, -2); }
    QString path;
};

// Folders by path ("/a/", "/a/B/"); the top is "/".
class Tree : public TKvnImplements<TKvnInterfacedObject, IVirtualFSEnumerator>
{
public:
    explicit Tree(QStringList paths)
    {
        for (const QString& p : paths)
            folders[p] = std::make_shared<Folder>(p);
    }
    bool VirtualFolderExists(const IVirtualFolderRef&) override { return true; }
    bool VirtualFileExists(const IVirtualFileRef&) override { return false; }
    TVirtualFolderList GetVirtualSubFolders(const IVirtualFolderRef& f) override
    {
        const QString parent = f ? f->DisplayPath() : QStringLiteral("/");
        TVirtualFolderList subs;
        for (const auto& [p, folder] : folders)
            if (p.startsWith(parent) && p != parent && p.mid(parent.size()).count('/') == 1)
                subs << folder;
        return subs;
    }
    TVirtualFileList GetVirtualFiles(const IVirtualFolderRef&) override { return {}; }
    IVirtualFolderRef VirtualFolderFromPath(const QString&) override { return nullptr; }
    std::map<QString, std::shared_ptr<Folder>> folders;
};

// Acts on the picker once its first levels have loaded (OK is enabled again).
void WhenLoaded(std::function<void(TfmSelectFolderBase*)> act)
{
    kvntest::WhenModal<TfmSelectFolderBase>([act](TfmSelectFolderBase* w) {
        if (!w) {
            act(nullptr);
            return;
        }
        auto* poll = new QTimer(w);
        QObject::connect(poll, &QTimer::timeout, w, [w, poll, act] {
            if (!w->OkButton()->isEnabled())
                return;
            poll->stop();
            act(w);
        });
        poll->start(10);
    });
}

QStringList texts(QTreeWidgetItem* parent)
{
    QStringList all;
    for (int i = 0; i < parent->childCount(); ++i)
        all << parent->child(i)->text(0);
    return all;
}

// Runs `act` and tells whether a picker window came up meanwhile or shortly after (it is closed).
bool pickerShownDuring(const std::function<void()>& act)
{
    bool shown = false;
    kvntest::WhenModal<TfmSelectFolderBase>(
        [&](TfmSelectFolderBase* w) {
            shown = w != nullptr;
            if (w)
                w->reject();
        },
        300);
    act();
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

TEST(SelectFolder, emptySourceAnswersCancelWithoutAWindow)
{
    auto tree = std::make_shared<Tree>(QStringList{});
    IVirtualFolderRef chosen = std::make_shared<Folder>("/x/");
    EXPECT_FALSE(pickerShownDuring([&] {
        EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolder("t", "p", false, tree.get(), nullptr, chosen),
                  mrCancel);
        EXPECT_EQ(chosen, nullptr);
        EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolderLive("t", "p", false, tree.get(), nullptr, chosen,
                                                               {}, true),
                  mrCancel);
    }));
}

TEST(SelectFolder, completeTreeSortsBelowTheTopAndOkNeedsAFolder)
{
    auto tree = std::make_shared<Tree>(QStringList{"/zeta/", "/Alpha/", "/zeta/b/", "/zeta/C/", "/zeta/a/"});
    bool okKeptWindow = false;
    QStringList top, below;
    kvntest::WhenModal<TfmSelectFolderBase>([&](TfmSelectFolderBase* w) {
        ASSERT_TRUE(w);
        QTreeWidget* t = w->Tree();
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            top << t->topLevelItem(i)->text(0);
        below = texts(t->topLevelItem(1));
        t->clearSelection();
        w->OkButton()->click();
        okKeptWindow = w->isVisible();
        emit t->itemDoubleClicked(t->topLevelItem(1)->child(2), 0);
    });
    IVirtualFolderRef chosen;
    EXPECT_EQ(TfmSelectFolderBase::SelectVirtualFolder("t", "p", false, tree.get(), nullptr, chosen), mrOk);
    EXPECT_EQ(top, (QStringList{"Alpha", "zeta"})) << "the top keeps the source's order";
    EXPECT_EQ(below, (QStringList{"a", "b", "C"}));
    EXPECT_TRUE(okKeptWindow);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->DisplayPath(), "/zeta/C/");
}

// The picker on a library scanner's tree: the libraries as the scanner found them; a scanner
// without any folder gets the warning and no window.
TEST(SelectFolder, libraryTreeShowsItsFoldersOrWarnsThatThereAreNone)
{
    ScopedScriptedDialog dialog;
    kvnScannerBase::TScannerPictureIphoto iPhoto;
    EXPECT_FALSE(pickerShownDuring([&] { EXPECT_EQ(TfmSelectFolderBase::SelectFolder(iPhoto), nullptr); }));
    ASSERT_EQ(dialog->count(), 1u);
    EXPECT_EQ(dialog->last().message, "Cannot get any folders from iPhoto. Please ensure the application is "
                                      "installed properly.   ");
    EXPECT_EQ(dialog->last().type, mtWarning);
    EXPECT_EQ(dialog->last().variant, TDialogRequest::Variant::OpenLog);

    QTemporaryDir pictures;
    for (const char* name : {"A.photoslibrary", "B.photoslibrary"})
        ASSERT_TRUE(QDir(pictures.path()).mkpath(QString::fromLatin1(name) + "/database"));
    kvnScannerBase::TScannerPicturePhotos photos(pictures.path());
    QStringList offered;
    kvntest::WhenModal<TfmSelectFolderBase>([&](TfmSelectFolderBase* w) {
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->RefreshButton()->isVisibleTo(w));
        QTreeWidget* t = w->Tree();
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            offered << QFileInfo(t->topLevelItem(i)->text(0)).fileName();
        t->setCurrentItem(t->topLevelItem(1));
        w->OkButton()->click();
    });
    const auto chosen = TfmSelectFolderBase::SelectFolder(photos);
    offered.sort();
    EXPECT_EQ(offered, (QStringList{"A.photoslibrary", "B.photoslibrary"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen, photos.RootFolder().Childs().at(1));
}

// The live picker on the Dropbox source over loopback HTTP.
class LivePicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addFolder("/Photos");
        server.addFolder("/Photos/Trip");
        server.addFolder("/Photos/Trip/Day 1");
        server.addFolder("/Docs");
        scanner = std::make_shared<Scanner::Clouds::DropBox::TScanner>(
            Scanner::Clouds::DropBox::THosts{server.base(), server.base(), server.base()}, "app-key");
        scanner->Rest().SetAuthCode(server.token);
        TRESTClient::SetSignInPresenter([this](const QUrl& auth, TOAuthLoopback&) {
            ++signIns;
            const QUrlQuery q(auth);
            QNetworkAccessManager nam;
            QNetworkReply* r =
                nam.get(QNetworkRequest(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                                             "?code=the-code&state=" + q.queryItemValue("state"))));
            QEventLoop loop;
            QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            delete r;
        });
        TfmSelectFolderBase::Install();
    }
    void TearDown() override
    {
        TRESTClient::SetSignInPresenter({});
        TDialog::installService(previous);
    }
    int listings() const { return int(server.paths().filter("list_folder").size()); }

    kvntest::FakeDropbox server;
    std::shared_ptr<Scanner::Clouds::DropBox::TScanner> scanner;
    std::shared_ptr<IDialogService> previous;
    int signIns = 0;
};

TEST_F(LivePicker, readsOnlyTheFoldersTheUserOpens)
{
    QStringList underRoot, underPhotos;
    int before = 0, after = 0;
    WhenLoaded([&](TfmSelectFolderBase* w) {
        ASSERT_TRUE(w);
        QTreeWidgetItem* root = w->Tree()->topLevelItem(0);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->text(0), "Dropbox");
        underRoot = texts(root);
        QTreeWidgetItem* photos = root->child(1);
        EXPECT_EQ(photos->childCount(), 1) << "a placeholder gives the expand button";
        before = listings();
        photos->setExpanded(true);
        after = listings();
        underPhotos = texts(photos);
        ASSERT_EQ(photos->childCount(), 1);
        EXPECT_EQ(photos->child(0)->childCount(), 1) << "Trip has its own placeholder";
        w->Tree()->setCurrentItem(photos->child(0));
        w->OkButton()->click();
    });
    IVirtualFolderRef chosen;
    ASSERT_TRUE(
        scanner->SelectVirtualFolder("Include to Scan", "Select folder", false, nullptr, chosen, {}));
    EXPECT_EQ(underRoot, (QStringList{"Docs", "Photos"}));
    EXPECT_EQ(underPhotos, QStringList{"Trip"});
    EXPECT_EQ(after - before, 1) << "one listing per opened folder";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->DisplayPath(), "/Dropbox/photos/trip/");
    EXPECT_EQ(signIns, 0);
}

// Answers the connection error box: Retry after the network is back, or Cancel.
class ConnectionBox : public IDialogService
{
public:
    std::function<int()> answer;
    QStringList messages;
    TDialogAnswer ask(const TDialogRequest& r) override
    {
        messages << r.message;
        return {answer(), false};
    }
};

TEST_F(LivePicker, connectionErrorOffersRetryThatFillsTheTreeOnceTheNetworkIsBack)
{
    auto box = std::make_shared<ConnectionBox>();
    box->answer = [this] {
        server.rawAnswer.clear(); // the network is back
        return int(mrRetry);
    };
    previous = TDialog::installService(box);
    server.rawAnswer = "not http at all\r\n\r\n";
    QStringList top;
    WhenLoaded([&](TfmSelectFolderBase* w) {
        ASSERT_TRUE(w);
        top = texts(w->Tree()->topLevelItem(0));
        w->Tree()->setCurrentItem(w->Tree()->topLevelItem(0)->child(0));
        w->OkButton()->click();
    });
    IVirtualFolderRef chosen;
    ASSERT_TRUE(
        scanner->SelectVirtualFolder("Include to Scan", "Select folder", false, nullptr, chosen, {}));
    ASSERT_EQ(box->messages.size(), 1);
    EXPECT_TRUE(box->messages[0].startsWith("Failed to establish connection with cloud storage:\r\n\""))
        << box->messages[0].toStdString();
    EXPECT_TRUE(box->messages[0].endsWith("\"\r\nPlease check your Internet connection and try again."));
    EXPECT_EQ(signIns, 1) << "the failed connection dropped the token";
    EXPECT_EQ(top, (QStringList{"Docs", "Photos"}));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->DisplayPath(), "/Dropbox/docs/");
}

TEST_F(LivePicker, cancelOnTheConnectionErrorAnswersNothing)
{
    auto box = std::make_shared<ConnectionBox>();
    box->answer = [] { return int(mrCancel); };
    previous = TDialog::installService(box);
    server.rawAnswer = "not http at all\r\n\r\n";
    IVirtualFolderRef chosen;
    EXPECT_FALSE(
        scanner->SelectVirtualFolder("Include to Scan", "Select folder", false, nullptr, chosen, {}));
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(box->messages.size(), 1);
}

} // namespace
