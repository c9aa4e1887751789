#pragma once

#include "engine/actions/kvnFileActions.h"

#include <functional>
#include <memory>

class QWidget;
class TfmMediaDialog;

// The question before a file action touches a file of a media library, for one file action: one
// window for the whole action, so that "Do not ask me again" holds for its remaining items only.
class TMediaLibraryQuestion
{
public:
    // The answers of Ask.
    static constexpr int kGo = 1;
    static constexpr int kCancelRest = 2;
    static constexpr int kSkip = 11;

    explicit TMediaLibraryQuestion(QWidget* parent);
    ~TMediaLibraryQuestion();

    // Go on with an item outside the shown libraries. For a library item: the window (unless
    // "Do not ask me again" holds an answer), then Cancel gives kCancelRest, "Uncheck and
    // continue" unticks the item and gives kSkip, "Continue anyway" gives kGo.
    int Ask(PFileItem item, bool isDelete);
    bool Cancelled() const { return fCancelled; }
    // A per-item step that asks first: skipped items are left, and after a Cancel no further
    // item of the action is touched.
    std::function<void(PFileItem, TActionRun&)> Guard(std::function<void(PFileItem, TActionRun&)> step,
                                                      bool isDelete);

    // How the window is shown; a test puts a scripted click in place of the modal loop.
    using TShow = std::function<void(TfmMediaDialog&)>;
    static void SetShowForTests(TShow show);

private:
    QWidget* fParent;
    std::unique_ptr<TfmMediaDialog> fDialog;
    bool fCancelled = false;
};
