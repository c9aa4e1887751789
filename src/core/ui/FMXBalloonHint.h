#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QToolButton;

enum TBalloonArrowType
{
    atAuto,
    atLeftTop,
    atRightTop,
    atLeftBottom,
    atRightBottom
};
enum TArrowAlign
{
    alLeft,
    alCenter,
    alRight
};
enum TBalloonType
{
    btInfo,
    btWarning,
    btError,
    btConfirmation
};

// A balloon that points at a spot of a window or control: a title, a body text, an icon and a close
// button on an orange field with an arrow whose tip is the spot. It is a borderless top-level window
// that never takes focus, placed over the target window and moved with it. One exists per process;
// windows reach it through ShowBalloonHint, ShowPersistentBalloonHint and HideBalloonHint.
class TfmBalloonHint : public QWidget
{
    Q_OBJECT

public:
    TfmBalloonHint();
    ~TfmBalloonHint() override;

    // Binds the balloon to a window, or to a control inside one.
    void Attach(QWidget* target);
    // Whether `target` differs from the one the balloon is bound to (see the .cpp for the rule).
    bool isChangeControl(const QObject* target) const;
    bool HasTarget() const { return !fFormDest.isNull(); }

    // Shows the balloon with its tip at `aDestArr` (in the target's coordinates). `aLayInfo` replaces
    // the default content while shown (null: none). A pause above 0 hides it after that many ms (once
    // the pointer is off it, if it is on it then); 0 keeps it until it is closed.
    void ShowBalloon(QPointF aDestArr, QWidget* aLayInfo, unsigned aHintHidePause);
    // Hides the balloon, gives a replaced content back and forgets the target.
    void HideBalloon();
    // The pointer left the control the balloon speaks of. The balloon hides, unless the pointer
    // went on to it: then it stays while the pointer is over it or its control, so that the close
    // button can be reached and clicked.
    void PointerLeftTarget();
    // Where a window of `box` goes so that it lies inside `area` as far as it fits: moved in from
    // the side it crosses, its top-left corner kept inside when it is larger than the area.
    static QPoint InsideArea(const QRect& box, const QRect& area);

    void SetAutoArrowType(bool value) { fAutoArrowType = value; }
    void SetArrowType(TBalloonArrowType value);
    TBalloonArrowType ArrowType() const { return fArrowType; }
    void SetArrowAllign(TArrowAlign value);
    TArrowAlign ArrowAllign() const { return fArrowAlign; }
    void SetBalloonTitle(const QString& value);
    QString BalloonTitle() const { return fBalloonTitle; }
    void SetBalloonBody(const QString& value);
    QString BalloonBody() const { return fBalloonBody; }
    void SetBalloonType(TBalloonType value);
    TBalloonType BalloonType() const { return fBalloonType; }

    // The arrow's tip in this window's coordinates.
    QPoint ArrowTip() const;
    const QLabel* TitleLabel() const { return lbTitleBalloon; }
    const QLabel* BodyLabel() const { return lbBodyBalloon; }
    const QLabel* QuestionImage() const { return imgBallQuest; }
    const QLabel* WarningImage() const { return imgBalloonWarn; }
    QToolButton* CloseButton() const { return imgClose; }
    // Whether the balloon is out of sight for a while: a menu is open, or another window (of this
    // program) has the focus in front of its window. It comes back when that ends.
    bool IsCovered() const { return fCovered; }
    // The pause after which the shown balloon hides by itself; 0 while none is pending.
    int HidePauseMs() const { return timerHideBallon.isActive() ? timerHideBallon.interval() : 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Places the balloon for a tip at `point` in the target window's coordinates.
    void SetArrowDest(QPointF point);
    void Place();
    void SetDefaults();
    void ReleaseTarget();
    bool ArrowOnTop() const;
    // Whether the pointer is over the balloon, or with `withTarget` also over its control.
    bool PointerWithin(bool withTarget) const;
    // Hides the balloon once the pointer is out of the area PointerWithin(fStayWithTarget) names.
    void FollowPointer(bool withTarget);
    QRect BodyRect() const;
    // Takes the balloon out of sight while something covers its window, and back after.
    void SetCovered(bool covered);
    // Whether a window other than the balloon's own (and the balloon) has the focus, or a menu is open.
    bool WindowCovered() const;
    void NoteFocusWindow();
    QPolygon ArrowPolygon() const;

    QWidget* layBalloon = nullptr;     // the field; holds the content and the close button
    QWidget* layBaseBalloon = nullptr; // the default content: icon, title, body
    QLabel* lbTitleBalloon = nullptr;
    QLabel* lbBodyBalloon = nullptr;
    QLabel* imgBallQuest = nullptr;
    QLabel* imgBalloonWarn = nullptr;
    QToolButton* imgClose = nullptr;
    QTimer timerHideBallon;
    QTimer timerPointer; // checks the pointer while the balloon stays for it
    bool fStayWithTarget = false;

    QPointer<QWidget> fFormDest;   // the window the balloon points into
    QPointer<QWidget> fControlObj; // the target control, or null for a window target
    QPointF fDestInTarget;         // the tip in the target's coordinates, kept to follow moves
    bool fIsControlTarget = false;
    TBalloonArrowType fArrowType = atRightTop;
    TBalloonArrowType fActiveArrow = atRightTop; // the arrow shown; atAuto keeps the previous one
    TArrowAlign fArrowAlign = alLeft;
    int fArrowX = 0; // the arrow's left edge inside the balloon
    int fArrPaddingLeft = 0;
    int fArrPaddingRigth = 0;
    QPointer<QWidget> fLayInfo;
    QPointer<QWidget> fLayInfoOldParent;
    TBalloonType fBalloonType = btInfo;
    QString fBalloonTitle;
    QString fBalloonBody;
    bool fAutoArrowType = true;
    bool fCovered = false;
    bool fOtherWindowInFront = false; // the last window to take the focus was not the balloon's
    QObject* fMenuWatch = nullptr; // sees every menu of the program open and close
};

// How long a balloon with these texts stays up so that it can be read to its end: a moment to
// notice it, then a slow reader's pace over the characters.
unsigned BalloonReadingTimeMs(const QString& title, const QString& body);

// Shows the balloon for `target` (a window or a control) with its tip at `point` in the target's
// coordinates; a pause of 0 keeps it until it is closed. A pause above 0 is lengthened to the
// reading time of the texts when that is longer; the balloon also stays while the pointer is over
// it. Anything that is not a widget is ignored.
// Callable from any thread: the work is done on the GUI thread.
void ShowBalloonHint(QObject* target, QPointF point, const QString& title, unsigned hidePauseMs,
                     TBalloonType balloonType, TBalloonArrowType arrowType, const QString& body);
void ShowPersistentBalloonHint(QObject* target, QPointF point, const QString& title,
                               TBalloonType balloonType, TBalloonArrowType arrowType, const QString& body);
void HideBalloonHint();
// For a control whose balloon shows while the pointer is over it: the pointer has left it. The
// balloon hides, or stays while the pointer is on its way to it or over it (PointerLeftTarget).
void HideBalloonHintOnLeave();
// The balloon while it exists, else null.
TfmBalloonHint* BalloonHintWindow();
