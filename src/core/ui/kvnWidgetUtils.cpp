#include "core/ui/kvnWidgetUtils.h"

#include "core/kvnSettings.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMutex>
#include <QTreeView>

namespace {

QMutex dialogLock;
TFolderDialog folderDialog;
QString lastDialogFolder; // under dialogLock

std::optional<QStringList> ToolkitFolderDialog(const QString& caption, bool multiple)
{
    // The next folder dialog opens beside the folder chosen now.
    auto remember = [](const QString& folder) { RememberFileDialogFolder(kvn::fs::parentPath(folder)); };
    if (!multiple) {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, caption, FileDialogStartFolder());
        if (folder.isEmpty())
            return std::nullopt;
        remember(folder);
        return QStringList{folder};
    }
    // The native folder dialog picks one folder; Qt's own dialog with extended selection picks several.
    QFileDialog dialog(nullptr, caption, FileDialogStartFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    remember(dialog.selectedFiles().constFirst());
    return dialog.selectedFiles();
}

std::optional<QStringList> AskFolders(const QString& caption, bool multiple)
{
    TFolderDialog current;
    {
        QMutexLocker lock(&dialogLock);
        current = folderDialog;
    }
    return current ? current(caption, multiple) : ToolkitFolderDialog(caption, multiple);
}

} // namespace

qreal FitTextWidth(const QFont& font, const QString& text, QWidget* parent, qreal size)
{
    Q_UNUSED(parent);
    QFont measured = font;
    if (size > 0)
        measured.setPointSizeF(size);
    return QFontMetricsF(measured).size(0, text).width();
}

qreal TextHeightForWidth(const QFont& font, const QString& text)
{
    return QFontMetricsF(font).size(0, text).height();
}

QString ShortenTextMiddle(const QFont& font, const QString& text, qreal width)
{
    if (FitTextWidth(font, text) < width)
        return text;
    const QString ellipsis = QStringLiteral("...");
    QString left = text.left(text.size() / 2);
    // The right part starts at the left part's last character, as the measuring loop expects.
    QString right = left.isEmpty() ? text : text.mid(left.size() - 1);
    while (!left.isEmpty() || !right.isEmpty()) {
        left.chop(1);
        if (FitTextWidth(font, left + ellipsis + right) < width)
            return left + ellipsis + right;
        right.remove(0, 1);
        if (FitTextWidth(font, left + ellipsis + right) < width)
            return left + ellipsis + right;
    }
    return {};
}

int GetLabelOuterHeight(const QLabel* label)
{
    if (!label)
        return 0;
    const QMargins margins = label->contentsMargins();
    return label->height() + margins.top() + margins.bottom();
}

void SetFolderDialog(TFolderDialog dialog)
{
    QMutexLocker lock(&dialogLock);
    folderDialog = std::move(dialog);
}

bool SelectFolderChecked(const QString& caption, QString& folder, bool allowExcluded)
{
    const auto chosen = AskFolders(caption, false);
    if (!chosen || chosen->isEmpty())
        return false;
    if (!allowExcluded && !Settings.CheckExclusionFolder(chosen->front(), false))
        return false;
    folder = chosen->front();
    return true;
}

QString FileDialogStartFolder(const QString& remembered)
{
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    QString last;
    {
        QMutexLocker lock(&dialogLock);
        last = lastDialogFolder;
    }
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void RememberFileDialogFolder(const QString& folder)
{
    QMutexLocker lock(&dialogLock);
    lastDialogFolder = folder;
}

bool SelectFolders(const QString& caption, QStringList& list)
{
    const auto chosen = AskFolders(caption, true);
    if (!chosen)
        return false;
    list = *chosen;
    return true;
}

bool IsShiftKeyDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool IsCtrlKeyDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}
