/*
 * Measures and shortens texts, fits caption fonts, scales icons and asks for folders. Both folder
 * selectors go through one question, answered by an installed function if there is one and by Qt's
 * dialog otherwise. That dialog starts in a remembered folder and updates it, under the same mutex
 * that guards the installed function. Caption fitting keeps its state in dynamic properties on
 * each caption, and an event filter on the parent repeats it on layout, resize and show events.
 */
#include "core/ui/kvnWidgetUtils.h"

#include "core/kvnSettings.h"
#include "core/ui/kvnFormBase.h"
#include "platform/PathText.h"

#include <algorithm>
#include <QAbstractButton>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPixmap>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPointer>
#include <QVariant>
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
    // Over the window that asks (the wizard's "Add"), and raised over it once shown.
    QFileDialog dialog(DialogParent(), caption, FileDialogStartFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The native folder dialog picks one folder; Qt's own dialog with extended selection picks several.
    if (multiple) {
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    RaiseOnceShown(&dialog);
    const int answer = dialog.exec();
    if (QWidget* owner = dialog.parentWidget())
        RaiseOnceShown(owner->window());
    // A cancelled dialog returns before the remembered folder is touched, so the next one starts
    // where this one did.
    if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    remember(dialog.selectedFiles().constFirst());
    return dialog.selectedFiles();
}

std::optional<QStringList> AskFolders(const QString& caption, bool multiple)
{
    TFolderDialog current;
    {
        // Copied under the lock but called outside it: the toolkit's dialog reads and stores the
        // remembered folder under this same non-recursive mutex, and would deadlock if it were
        // still held.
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
    // Line breaks in the text count, so a text of several lines gives the width of its widest one.
    return QFontMetricsF(measured).size(0, text).width();
}

qreal TextHeightForWidth(const QFont& font, const QString& text)
{
    return QFontMetricsF(font).size(0, text).height();
}

// Trims one character at a time, left part first, then right. "abcdef" tries "ab...cdef",
// "ab...def", "a...def", "a...ef" and so on; the result must be narrower than `width`, not equal
// to it. When even "..." alone is too wide, the answer is an empty string.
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

QIcon IconFilling(const QIcon& icon, const QSize& size)
{
    QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull() || pixmap.deviceIndependentSize().toSize() == size)
        return icon;
    // Scaling works in device pixels: for a size of 48 at ratio 2, a 16-unit picture (32 pixels)
    // grows to 96 pixels, and setting the ratio again makes that 48 units. A picture that is not
    // square keeps its shape and fills one side only.
    const qreal ratio = pixmap.devicePixelRatio();
    pixmap = pixmap.scaled(size * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return QIcon(pixmap);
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
    // An installed dialog may answer with an empty list, on which front() would be undefined.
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
        // The lock covers just the copy, so the disk check below, which may be slow, holds up no
        // other caller.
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

// Replaces the whole list rather than adding to it, and leaves it alone on cancel. No exclusion
// check is made here, unlike in SelectFolderChecked.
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
    // Asks the window system for the keys held now; keyboardModifiers() would give the state as of
    // the last event received.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool IsCtrlKeyDown()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

void FitCaptionFont(QWidget* caption, qreal smallestPointSize)
{
    // Without a width there is nothing to fit to yet.
    if (!caption || caption->width() <= 0)
        return;
    // Fitting changes the font, which asks for room again: a caption already fitted to its text,
    // width and font is left alone, or the two would never end. A font the window gave it since
    // is the one it is fitted from.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(caption))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(caption))
        text = button->text();
    const QVariant fitted = caption->property("kvnFittedFont");
    const bool fontKept = fitted.isValid() && fitted.value<QFont>() == caption->font();
    const QString fittedFor = text + QLatin1Char('\n') + QString::number(caption->width());
    if (fontKept && caption->property("kvnFittedFor").toString() == fittedFor)
        return;
    caption->setProperty("kvnFittedFor", fittedFor);
    // Saved only when the current font is not one that fitting left behind. A shrunken font thus
    // never becomes the starting point, and a shorter text gets its larger font back.
    if (!fontKept)
        caption->setProperty("kvnDesignFont", caption->font());
    QFont font = caption->property("kvnDesignFont").value<QFont>();
    // sizeHint() measures with the widget's own font, so the design font must be set before the
    // loop.
    if (caption->font() != font)
        caption->setFont(font);
    // Fonts given in pixels shrink in pixels, down to the same size at 96 dots an inch.
    const bool inPixels = font.pointSizeF() <= 0;
    auto size = [&] { return inPixels ? qreal(font.pixelSize()) : font.pointSizeF(); };
    // 9 points become 12 pixels. A 10-point caption that is too wide tries 9.5, then 9, and stops
    // there even if the text still does not fit.
    const qreal smallest = inPixels ? smallestPointSize * 4 / 3 : smallestPointSize;
    const qreal step = inPixels ? 1 : 0.5;
    while (caption->sizeHint().width() > caption->width() && size() > smallest) {
        if (inPixels)
            font.setPixelSize(int(std::max(smallest, size() - step)));
        else
            font.setPointSizeF(std::max(smallest, size() - step));
        caption->setFont(font);
    }
    // Read back from the caption, since the next call compares this with what the caption's font()
    // returns.
    caption->setProperty("kvnFittedFont", caption->font());
}

namespace {

class TCaptionFitter : public QObject
{
public:
    TCaptionFitter(QWidget* parent, const QList<QWidget*>& captions, qreal smallest)
        : QObject(parent), m_smallest(smallest)
    {
        // Held as QPointer: a caption deleted before the parent turns null, and FitCaptionFont
        // returns at once for it.
        for (QWidget* caption : captions)
            m_captions.append(caption);
        parent->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
                                    event->type() == QEvent::Show)) {
            // The parent's layout places the captions first; they are fitted to where they landed.
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->layout())
                w->layout()->activate();
            for (const QPointer<QWidget>& caption : std::as_const(m_captions))
                FitCaptionFont(caption, m_smallest);
        }
        // The event is only observed; the parent must still handle it itself.
        return false;
    }

private:
    QList<QPointer<QWidget>> m_captions;
    qreal m_smallest;
};

} // namespace

void FitCaptionFontsOnLayout(QWidget* parent, const QList<QWidget*>& captions, qreal smallest)
{
    // Owned by `parent` through QObject and deleted with it, so `parent` must not be null.
    new TCaptionFitter(parent, captions, smallest);
}
