/*
 * A list that turns mouse and drag events into signals and leaves acting on them to the receivers:
 * it neither adds dropped folders nor removes clicked ones itself. An accepted drag is announced
 * by dragEntered and closed by dragEnded, whether it leaves or drops.
 */
#include "mainwindow/setup/kvnFolderListBox.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

namespace {

// Local paths of the dropped entries; other URLs (web links, virtual file systems) are no
// folders this program can scan.
QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data)
        return paths;
    // Only the kind of URL is tested, not whether the path is a folder.
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

TFolderListBox::TFolderListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::LinkAction);
    setIconSize(QSize(16, 16));
}

void TFolderListBox::mousePressEvent(QMouseEvent* event)
{
    QListWidgetItem* item = itemAt(event->position().toPoint());
    // The icon area counts only on an item that was selected before this press, so a first click
    // selects and a later one removes. Returning early leaves the selection as it is.
    if (item && item->isSelected() && !item->icon().isNull()) {
        const QRect rect = visualItemRect(item);
        if (event->position().x() < rect.left() + kIconArea) {
            emit deleteIconClicked(row(item));
            return;
        }
    }
    // The base class goes first, so the selection is up to date when the signals go out.
    QListWidget::mousePressEvent(event);
    if (item)
        emit itemClickedOn();
    else
        emit backgroundClicked();
}

void TFolderListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Over an item a double click removes; over the background it is a plain click.
    if (itemAt(event->position().toPoint()))
        emit itemDoubleClicked();
    else
        QListWidget::mouseDoubleClickEvent(event);
}

void TFolderListBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() == this || localPaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // A link, not a move, tells the source that its files stay where they are.
    event->setDropAction(Qt::LinkAction);
    event->accept();
    emit dragEntered();
}

void TFolderListBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() == this) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void TFolderListBox::dragLeaveEvent(QDragLeaveEvent* event)
{
    QListWidget::dragLeaveEvent(event);
    emit dragEnded();
}

void TFolderListBox::dropEvent(QDropEvent* event)
{
    const QStringList paths = localPaths(event->mimeData());
    event->setDropAction(Qt::LinkAction);
    event->accept();
    emit foldersDropped(paths);
    emit dragEnded();
}
