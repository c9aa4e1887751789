#include "music/ui/kvnITunesNotice.h"

#include "core/kvnLanguages.h"
#include "core/ui/kvnFormBase.h"
#include "music/kvnITunesXMLfs.h"
#include "music/ui/kvnITunesFolderBrowse.h"
#include "platform/FileName.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfmiTunes::TfmiTunes(const QString& ALibraryFile, QWidget* AParent) : TKvnForm(AParent)
{
    setObjectName(QStringLiteral("fmiTunes"));
    setWindowTitle(Translate(QStringLiteral("iTunes Library")));
    setMinimumSize(560, 268);
    auto* outer = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* imgWarning = new QLabel(this);
    const QIcon warning = QIcon::fromTheme(QStringLiteral("dialog-warning"),
                                           style()->standardIcon(QStyle::SP_MessageBoxWarning));
    imgWarning->setPixmap(warning.pixmap(96, 96).scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    imgWarning->setFixedSize(96, 96);
    top->addWidget(imgWarning, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    Text1 = new QLabel(Translate(QStringLiteral("$APP_NAME$ can not access iTunes media library.")), this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setStyleSheet(QStringLiteral("color: #C00000; font-weight: bold;"));
    Text1->setWordWrap(true);
    // On Linux nothing shares the library: its file is read where iTunes keeps it in the music folder.
    const QString where = ALibraryFile.isEmpty()
                              ? Translate(QStringLiteral("iTunes/iTunes Music Library.xml in your music folder"))
                              : kvn::platform::displayFileName(ALibraryFile);
    Text2 = new QLabel(Translate(QStringLiteral("$APP_NAME$ reads the iTunes library from the file \"%1\". "
                                                "Copy the \"iTunes Music Library.xml\" file of your iTunes "
                                                "library there, then choose the playlists again."))
                           .arg(where),
                       this);
    Text2->setObjectName(QStringLiteral("Text2"));
    Text2->setWordWrap(true);
    Text2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->setSpacing(12);
    texts->addWidget(Text1);
    texts->addWidget(Text2);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    outer->addLayout(top, 1);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    txtContinue = new QPushButton(Translate(QStringLiteral("Continue")), this);
    txtContinue->setObjectName(QStringLiteral("txtContinue"));
    txtContinue->setDefault(true);
    imgClose = new QPushButton(Translate(QStringLiteral("Close")), this);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    bar->addWidget(txtContinue);
    bar->addWidget(imgClose);
    outer->addLayout(bar);
    connect(txtContinue, &QPushButton::clicked, this, [this] { done(1); });
    connect(imgClose, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, 268);
}

void InstallITunesWindows()
{
    RegisterITunesLibrarySource();
    SetITunesPlaylistPicker([](const TITunesPickerRequest& ARequest, IVirtualFolderRef& AUserDir) {
        return TfrITFolderBrowse::ShowPlaylistPicker(ARequest.Title, ARequest.Prompt, ARequest.InitialDir,
                                                     ARequest.Enumerator, AUserDir) == 1;
    });
    SetITunesAccessNotice([](const QString& ALibraryFile) {
        TfmiTunes notice(ALibraryFile, DialogParent());
        notice.exec();
    });
}
