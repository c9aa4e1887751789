// The large hints of the empty folder lists, their arrows, and the captions of the add buttons.
#include "core/kvnLanguages.h"
#include "core/kvnMainWindowServices.h"
#include "core/kvnSettings.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/setup/kvnFolderListBox.h"
#include "mainwindow/setup/kvnMainSetup.h"

#include <algorithm>
#include <cmath>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QVariantAnimation>

namespace {

// Room between a hint and its arrow, and the arrow's own run.
constexpr qreal kArrowGap = 10;
// This run counts only in the width that HintFontSize reserves; PlaceArrows positions the arrows
// with kArrowGap alone.
constexpr qreal kArrowSpacing = 30;
// Distance of an arrow from the list's edge while the hint is hidden.
constexpr int kEdgeDistance = 20;
// How far the arrows move towards the hint while a drag is over the list.
constexpr int kArrowSwing = 8;
// One full cycle out and back, so 300 ms each way.
constexpr int kArrowSwingMs = 600;

// Lines are split at '\n' alone, so the text must already have its "\r\n" pairs replaced, as
// SetDropHintTexts does. Empty text gives 0, which HintFontSize takes as nothing to fit.
qreal widestLine(const QFont& font, const QString& text)
{
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The order of the tests matters: Dropbox has its own wording whether or not it takes drops, and
// the master wording is reached only in modes that accept a drop. A list other than 1 gets the
// text of the second list.
QString hintText(int list, bool master, quint8 mode)
{
    const TModeProfile profile = ModeProfileFor(mode);
    const bool noDrop = !profile.FolderDrop();
    if (profile.cloud == TModeProfile::clDropbox)
        return list == 1 ? QStringLiteral("Click to add folders here\r\nto INCLUDE in Dropbox scan")
                         : QStringLiteral("Click to add folders here\r\nto EXCLUDE from the scan");
    if (noDrop)
        return list == 1 ? QStringLiteral("Click here to INCLUDE\r\nfolder in the scan")
                         : QStringLiteral("Click here to EXCLUDE\r\nfolder from the scan");
    if (master)
        return list == 1 ? QStringLiteral("Drop MASTER folders here to scan")
                         : QStringLiteral("Drop folders here to\r\ncompare with the Master Folder");
    return list == 1 ? QStringLiteral("Drop folders here to\r\nINCLUDE in the scan")
                     : QStringLiteral("Drop folders here to\r\nEXCLUDE from the scan");
}

} // namespace

qreal TMainSetup::HintFontSize(qreal areaWidth, qreal arrowWidth, int arrowsPerHint,
                               qreal widestLineAtLargest)
{
    const qreal arrows = (arrowWidth + kArrowGap + kArrowSpacing) * arrowsPerHint;
    if (widestLineAtLargest <= 0 || areaWidth >= arrows + widestLineAtLargest + 5)
        return kHintLargestFont;
    const qreal scaled = (areaWidth - arrows + 5) / widestLineAtLargest * kHintLargestFont;
    // A narrow area would give a size of zero or less, which the font cannot take.
    return std::clamp(scaled, kHintSmallestFont, kHintLargestFont);
}

// The timer is stopped during the refresh and started again only by the last line, so once the
// program is exiting it stays stopped.
void TMainSetup::HideTxtDropFodersTimerTimer()
{
    HideTxtDropFodersTimer.stop();
    if (fContext && fContext->services.IsExiting())
        return;
    // This pass sizes even hidden hints, so that the heights compared next fit the current list
    // size and a hint can come back when its list grows.
    LayoutDropHints(true);
    // One flag serves both lists: if either is too short for its hint, both hints are hidden.
    const bool tooSmall = lbInclude->viewport()->height() < txtInfoInc->height() ||
                          lbExclude->viewport()->height() < txtInfoExc->height();
    const bool noDrop = !CurrentModeProfile().FolderDrop();
    SetDropHintTexts();
    auto refresh = [&](int tag, QListWidget* list, QLabel* hint, QLabel* left, QLabel* right) {
        const bool empty = list->count() == 0;
        hint->setVisible(empty && !tooSmall);
        // The arrows ignore tooSmall: an empty active list without room for its hint still shows
        // them, placed at its edges.
        const bool arrows = empty && fActiveFolderList == tag && !noDrop;
        left->setVisible(arrows);
        right->setVisible(arrows);
    };
    refresh(1, lbInclude, txtInfoInc, layArrowLInc, layArrowRInc);
    refresh(2, lbExclude, txtInfoExc, layArrowLExc, layArrowRExc);
    // The second pass follows the new texts and visibility, which decide both the hint's size and
    // where its arrows go.
    LayoutDropHints(false);
    // Must come after the refresh of the hints, since the master mode caption depends on whether
    // the second hint is visible.
    ReinitDirectoryControlsView(true);
    HideTxtDropFodersTimer.start();
}

void TMainSetup::SetDropHintTexts()
{
    // Set whether shown or not, so that the window's texts do not depend on the refresh's timing.
    const quint8 mode = Settings.ComparisonMode();
    const bool english = Settings.TranslationLanguageCode == QLatin1String("en");
    for (const auto& [tag, hint] : {std::pair{1, txtInfoInc}, std::pair{2, txtInfoExc}}) {
        // Translate gets the text with its "\r\n" intact; replacing the breaks earlier would
        // change the text it is given.
        QString text = Translate(hintText(tag, Settings.IsMasterMode(), mode))
                           .replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // The spaces go before the first line only, and they count in its measured width.
        if (english)
            text.prepend(QLatin1String("  "));
        hint->setText(text);
    }
}

void TMainSetup::LayoutDropHints(bool measureOnly)
{
    const int arrowsPerHint = CurrentModeProfile().cloud == TModeProfile::clDropbox ? 1 : 2;
    auto layout = [&](QLabel* hint, QLabel* left, QLabel* right, QWidget* area) {
        // isVisibleTo ignores whether the window itself is on screen, so the layout is also right
        // before the window is shown.
        if (!hint->isVisibleTo(hint->parentWidget()) && !measureOnly) {
            PlaceArrows(nullptr, left, right, hint->parentWidget());
            return;
        }
        // Measuring restarts from the largest size each time; starting from the label's current
        // font would keep a once reduced hint from growing back.
        QFont font = hint->font();
        font.setPointSizeF(kHintLargestFont);
        const qreal size =
            HintFontSize(area->width(), left->width(), arrowsPerHint, widestLine(font, hint->text()));
        font.setPointSizeF(size);
        hint->setFont(font);
        const QFontMetricsF metrics(font);
        const int width = int(std::ceil(widestLine(font, hint->text()))) + 5;
        // The label draws its lines at the whole-pixel line height, which can be a pixel taller than
        // the fractional one: the lower of two lines would lose its last row of pixels.
        const int lines = int(std::max<qsizetype>(1, hint->text().count('\n') + 1));
        const int height =
            std::max(int(std::ceil(metrics.height() * lines)), QFontMetrics(font).height() * lines);
        const QWidget* viewport = hint->parentWidget();
        hint->setGeometry((viewport->width() - width) / 2, (viewport->height() - height) / 2, width, height);
        // PlaceArrows reads the hint's geometry, so this has to follow setGeometry.
        if (!measureOnly)
            PlaceArrows(hint, left, right, viewport);
    };
    layout(txtInfoInc, layArrowLInc, layArrowRInc, layInclude);
    layout(txtInfoExc, layArrowLExc, layArrowRExc, layExclude);
}

// The left arrow stands at the right side and the right arrow at the left, so both point inwards.
// A null hint puts them at the list's edges: in a list 400 wide with arrows 32 wide, at x = 348
// and x = 20.
void TMainSetup::PlaceArrows(QLabel* hint, QLabel* left, QLabel* right, const QWidget* list)
{
    const QVariantAnimation* swing = fArrowSwing;
    // The offset is zero unless the swing is running, including before AnimateDropArrows has first
    // created it.
    const int offset =
        swing && swing->state() == QAbstractAnimation::Running ? swing->currentValue().toInt() : 0;
    if (!hint) {
        const int y = (list->height() - left->height()) / 2;
        left->move(list->width() - kEdgeDistance - right->width() - offset, y);
        right->move(kEdgeDistance + offset, y);
        return;
    }
    const QRect r = hint->geometry();
    const int y = r.top() + r.height() / 2 - left->height() / 2;
    // QRect::right() is the last pixel inside, hence the + 1. For a hint covering 100 to 299 the
    // arrow rests at 310 and swings to 302, so it never touches the text.
    left->move(r.right() + 1 + int(kArrowGap) - offset, y);
    right->move(r.left() - int(kArrowGap) - right->width() + offset, y);
}

void TMainSetup::AnimateDropArrows(bool animate)
{
    // A reference to the member, so the animation made on the first call is kept and reused; its
    // parent is this object.
    QVariantAnimation*& swing = fArrowSwing;
    if (!swing) {
        swing = new QVariantAnimation(this);
        swing->setObjectName(QStringLiteral("arrowSwing"));
        swing->setStartValue(0);
        // Start and end are both 0 with the peak halfway, so the endless loop repeats without a
        // jump.
        swing->setKeyValueAt(0.5, kArrowSwing);
        swing->setEndValue(0);
        swing->setDuration(kArrowSwingMs);
        swing->setLoopCount(-1);
        connect(swing, &QVariantAnimation::valueChanged, this, [this] { LayoutDropHints(false); });
    }
    const QLabel* arrow = fActiveFolderList == 2 ? layArrowLExc : layArrowLInc;
    // Testing one arrow is enough, as the refresh shows or hides both arrows of a list together.
    if (animate && arrow->isVisibleTo(arrow->parentWidget()))
        swing->start();
    else
        swing->stop();
    // After a stop this puts the arrows back at their resting places, because the offset is then
    // zero.
    LayoutDropHints(false);
}

void TMainSetup::ReinitDirectoryControlsView(bool labelsOnly)
{
    Q_UNUSED(labelsOnly); // the cloud refresh buttons come with the cloud sources
    if (Settings.IsMasterMode()) {
        lbAddFolder->setText(Translate(QStringLiteral("Add Master folder")));
        // The short caption is used while the hint is visible; without the hint, the caption
        // itself has to mention the comparison with the master folder.
        lbAddFolder2->setText(
            txtInfoExc->isVisibleTo(txtInfoExc->parentWidget())
                ? Translate(QStringLiteral("Add Target folder"))
                : Translate(QStringLiteral("Add target folder to compare with the Master folder")));
    } else {
        lbAddFolder->setText(Translate(QStringLiteral("Add a Folder to Include in the Scan")));
        lbAddFolder2->setText(Translate(QStringLiteral("Add a Folder to Exclude from the Scan")));
    }
}
