#pragma once

#include "core/ui/kvnFormBase.h"

#include <QPointer>

class QLabel;
class QWidget;

enum TranspMsgType
{
    ShowML,
    DaDDisable
};

// A see-through overlay of the main window's size with one fixed message on a panel; a click
// on the backdrop or on the panel's cross closes it. At most one is open at a time.
class TfmTransparentMsg : public TKvnForm
{
    Q_OBJECT
public:
    // Without a main window nothing is shown and the answer is 2 (cancel). A modal overlay is
    // freed when it closes and its modal result is the answer; otherwise it stays the current
    // overlay and the answer is 2.
    static int ExecuteTransparentMsg(TranspMsgType aTypeMsg, bool aModal);
    // The overlay still open from the last non-modal request, else null.
    static TfmTransparentMsg* Current();

    explicit TfmTransparentMsg(QWidget* parent = nullptr);

    QLabel* imgBkGroundClik = nullptr;
    QLabel* imgBackground = nullptr;
    QLabel* imgClose = nullptr;
    QWidget* layContent = nullptr;
    QWidget* layShowMLMsg = nullptr;
    QLabel* labShowML_Title = nullptr;
    QLabel* labShowML_Body1 = nullptr;
    QLabel* labShowML_Body2 = nullptr;
    QWidget* layDaDDisable = nullptr;
    QLabel* labDaDDisableTitle = nullptr;
    QLabel* labDaDDisable_Body1 = nullptr;
    QLabel* labDaDDisable_Body_2 = nullptr;
    QLabel* imgGreenArrow = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormResize();
    void imgCloseClick();
    void labShowML_TitleApplyStyleLookup(QLabel* label);
    void labShowML_Body1ApplyStyleLookup(QLabel* label);
    QWidget* BuildMessage(const QString& name, QLabel*& title, QLabel*& body1, QLabel*& body2);

    static QPointer<TfmTransparentMsg> fCurrent;
};
