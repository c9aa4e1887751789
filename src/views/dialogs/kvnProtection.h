#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The safety lock: at least one member of every duplicate group stays untouched, and that member
// counts as the group's original. Both checks read the result list through the engine's item
// accessors; the rows they examine are the items the result views show (the engine's visible
// list). GUI thread only.

// Before an action on the ticked items: true when it may run. With allowOverride false the window
// offers no override and the setting DisableSafetyLock is not consulted.
bool CheckGroupSelection(bool AllowOverride, QWidget* parent = nullptr);
// Right after the user ticked the item at Index: true when the tick may stay.
bool CheckItemSelection(int Index, QWidget* parent = nullptr);

// The warning both checks show; it lives only inside one check.
class TfmCheckSelection : public QDialog
{
    Q_OBJECT
public:
    explicit TfmCheckSelection(QWidget* parent = nullptr);

    // Shows or hides the override controls and OK (Cancel always stays).
    void SetOverrideOffered(bool offered);
    // Every change of the box resets the choice to "this time only".
    void chkOverrideChange();

    QLabel* Image;
    QLabel* txtMessage;
    QCheckBox* chkOverride;
    QRadioButton* rbThisTime;
    QRadioButton* rbAlways;
    QLabel* txtWarning;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};
