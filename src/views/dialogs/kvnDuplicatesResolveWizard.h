#pragma once

#include "core/ui/kvnFormBase.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <QDate>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;
class TLinkButton;

enum TResolveMethod
{
    rmDeleteDuplicates,
    rmMoveDuplicates,
    rmRenameDuplicates,
    rmCreateSymbolicLinks
};

// The resolve assistant: which file of each group to keep, what to do with the others, and the
// options of that action. It touches no file and no selection: it answers the two choices and
// stores the options, and the main window then runs the action with them.
class TfmDuplicatesResolveWizard : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmDuplicatesResolveWizard(QWidget* parent = nullptr);
    ~TfmDuplicatesResolveWizard() override;

    // True after "Get Started" (with the checks passed); only then are the two choices set.
    static bool ShowResolveAssistant(TSelectMethod& SelectMethod, TResolveMethod& ResolveMethod);
    // The move folder proposed when none is stored: "KVN" and the date in the documents folder.
    static QString ProposedFolder(const QDate& today);

    void imgNewestClick();
    void imgOldestClick();
    void imgOriginalsClick();
    void imgRemoveClick();
    void imgRenameClick();
    void imgMoveClick();
    void imgBackClick();
    void imgStartOverClick();
    void imgGetStartedClick();
    void imgCloseClick();
    void sbSelectClick();
    void rbPrefixChange();
    void done(int result) override;

    int ActiveStep() const { return fActiveStep; }
    TSelectMethod SelectMethod() const { return FSelectMethod; }
    TResolveMethod ResolveMethod() const { return FResolveMethod; }

    QLabel* lbStep = nullptr;
    QLabel* lbStepCaption = nullptr;
    QToolButton* imgNewest = nullptr;
    QToolButton* imgOldest = nullptr;
    QToolButton* imgOriginals = nullptr;
    QToolButton* imgRemove = nullptr;
    QToolButton* imgRename = nullptr;
    QToolButton* imgMove = nullptr;
    QWidget* layStep3Desc = nullptr;
    QLabel* txtSelectMethod = nullptr;
    QLabel* txtResolveMethod = nullptr;
    QWidget* ltRemoveOptions = nullptr;
    QRadioButton* rbMoveToRecycleBin = nullptr;
    QRadioButton* rbDeletePermanently = nullptr;
    QWidget* ltMoveOptions = nullptr;
    QLineEdit* edFolder = nullptr;
    QPushButton* sbSelect = nullptr;
    QCheckBox* chkKFS = nullptr;
    QWidget* ltRenameOptions = nullptr;
    QRadioButton* rbPostfix = nullptr;
    QRadioButton* rbPrefix = nullptr;
    QLabel* lTitle = nullptr;
    QLineEdit* edPrefix = nullptr;
    QLabel* lExample = nullptr;
    QCheckBox* chkRenameAsOriginal = nullptr;
    QPushButton* imgGetStarted = nullptr;
    QPushButton* layBtnBack = nullptr;
    TLinkButton* layBtnStartOver = nullptr;
    QPushButton* imgClose = nullptr;

private:
    QWidget* BuildOptions();
    void ShowStep1();
    void ShowStep2(TSelectMethod method);
    void ShowStep3(TResolveMethod method);
    void SetStepHeader(int step);
    void ArrangeChoices(std::initializer_list<QToolButton*> choices, bool backVisible);
    void ShowOptions(QWidget* options);
    bool CloseChecksPass();
    void StoreOptions();

    TSelectMethod FSelectMethod = smSelectAllLeaveOldest;
    TResolveMethod FResolveMethod = rmDeleteDuplicates;
    int fActiveStep = 1;
};
