#include "views/dialogs/kvnSelectCustomFolder.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

TfmSelectCustomFolder* fmSelectCustomFolder = nullptr;

namespace {

// Room for a short folder name before the list elides; 30 characters fit "/home/user/Pictures".
constexpr int kMinimumFolderChars = 30;
// The window takes at most this share of the screen's width, so that OK and Cancel stay on it.
constexpr double kScreenShare = 0.9;
// The frame, the drop-down arrow and the window's margins around a folder text.
constexpr int kTextMargin = 60;

} // namespace

TfmSelectCustomFolder::TfmSelectCustomFolder(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(Translate(QStringLiteral("Please Select Folder")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    cbFolderList = new QComboBox(this);
    cbFolderList->setObjectName(QStringLiteral("cbFolderList"));
    // The list's width comes from the window, not from its longest folder (see InitFolderList).
    cbFolderList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFolderList->setMinimumContentsLength(kMinimumFolderChars);
    chkSubfoldes = new QCheckBox(Translate(QStringLiteral("Include Subfolders")), this);
    chkSubfoldes->setObjectName(QStringLiteral("chkSubfoldes"));
    bOk = new QPushButton(Translate(QStringLiteral("OK")), this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    Cancel = new QPushButton(Translate(QStringLiteral("Cancel")), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(chkSubfoldes);
    buttons->addStretch();
    buttons->addWidget(bOk);
    buttons->addWidget(Cancel);
    layout->addWidget(cbFolderList);
    layout->addLayout(buttons);
    resize(307, 84);
    connect(bOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

void TfmSelectCustomFolder::InitFolderList(const QStringList& AFolderList)
{
    FOriginalFolderList.clear();
    cbFolderList->clear();
    // Room for the longest folder, yet never wider than the screen, nor than the window that asks
    // when it is wider than this one already is.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    int limit = screen ? int(screen->availableGeometry().width() * kScreenShare) : QWIDGETSIZE_MAX;
    if (parentWidget() && parentWidget()->width() > width())
        limit = std::min(limit, parentWidget()->width());
    limit = std::max(limit, width());
    const QFontMetrics metrics(cbFolderList->font());
    const int textRoom = limit - kTextMargin;
    int widest = 0;
    for (const QString& folder : AFolderList) {
        FOriginalFolderList << folder;
        const QString shown = RemoveLongPathPrefix(folder);
        // A deep folder keeps its start and its own name; the whole path is its tip.
        const QString text = metrics.horizontalAdvance(shown) > textRoom
                                 ? metrics.elidedText(shown, Qt::ElideMiddle, textRoom)
                                 : shown;
        cbFolderList->addItem(text);
        cbFolderList->setItemData(cbFolderList->count() - 1, shown, Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    cbFolderList->setCurrentIndex(FOriginalFolderList.isEmpty() ? -1 : 0);
    setMaximumWidth(limit);
    resize(std::clamp(widest + kTextMargin, width(), limit), height());
}

QString TfmSelectCustomFolder::SelectedFolder() const
{
    const int at = cbFolderList->currentIndex();
    return at >= 0 && at < FOriginalFolderList.size() ? FOriginalFolderList[at] : QString();
}

void TfmSelectCustomFolder::SetSelectedFolder(const QString& folder)
{
    const qsizetype at = FOriginalFolderList.indexOf(folder, 0);
    if (at >= 0) {
        cbFolderList->setCurrentIndex(int(at));
        return;
    }
    for (qsizetype i = 0; i < FOriginalFolderList.size(); ++i) {
        if (FOriginalFolderList[i].compare(folder, Qt::CaseInsensitive) == 0) {
            cbFolderList->setCurrentIndex(int(i));
            return;
        }
    }
}

QStringList TfmSelectCustomFolder::WithAncestorFolders(const QStringList& folders)
{
    QSet<QString> all;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        all.insert(folder);
        // The ancestors are written as the folder is: with or without the closing slash.
        const bool slash = folder.size() > 1 && folder.endsWith(QLatin1Char('/'));
        QString path = slash ? folder.chopped(1) : folder;
        for (qsizetype cut = path.lastIndexOf(QLatin1Char('/')); cut >= 0;
             cut = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(cut);
            all.insert(path.isEmpty() ? QStringLiteral("/") : slash ? path + QLatin1Char('/') : path);
            if (path.isEmpty())
                break;
        }
    }
    QStringList sorted(all.cbegin(), all.cend());
    sorted.sort();
    return sorted;
}

bool TfmSelectCustomFolder::IncludeSubfolder() const
{
    return chkSubfoldes->isChecked();
}
