#pragma once

#include <QListWidget>
#include <QStringList>

// One folder list of step 1. It takes folders dragged from the file manager (never a reordering
// of its own items), tells a click on the background from a click on an item, and shows the
// delete icon on the selected items, where a click removes the folders.
class TFolderListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit TFolderListBox(QWidget* parent = nullptr);

    // The width of the icon area at the start of a selected item.
    static constexpr int kIconArea = 20;

signals:
    void backgroundClicked();
    void itemClickedOn();
    void deleteIconClicked(int row);
    void itemDoubleClicked();
    void foldersDropped(const QStringList& paths);
    void dragEntered();
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
