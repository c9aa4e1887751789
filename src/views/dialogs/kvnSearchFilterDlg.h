#pragma once

#include "core/kvnSearchFilter.h"
#include "core/ui/kvnFormBase.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Searches the result list from AStartFrom on for the next item the filter accepts; on a find it
// shows the item, sets AStartFrom just after it and answers true.
using TKvnFilterCallBack = std::function<bool(int& AStartFrom, const TSearchFilterFiles& filter)>;

// "Search / Filter Duplicates": edits CurrentSearchFilter, searches with it, or asks for the list
// to be filtered by it.
class TfmSearchFilterDlg : public TKvnForm
{
    Q_OBJECT
public:
    explicit TfmSearchFilterDlg(QWidget* parent = nullptr);

    void SetSearchCallback(TKvnFilterCallBack callback) { FOnSearchButtonClick = std::move(callback); }
    void SetLastSearchPosition(int position) { FLastSearchPosition = position; }
    int LastSearchPosition() const { return FLastSearchPosition; }

    void LoadSettingsFromFilter();
    // Stores the controls into CurrentSearchFilter; any changed criterion restarts the search at
    // the top.
    void SaveSettingsToFilter();
    void btnSearchClick();

    // Controls, for the main window's tests and the translation.
    QLineEdit* edtFileNamePattern;
    QCheckBox* cbFileDate;
    QDateEdit* ceStartDate;
    QLabel* txtAnd;
    QDateEdit* ceEndDate;
    QCheckBox* cbFileSize;
    QComboBox* cbSizeCompare;
    QDoubleSpinBox* nbFileSize;
    QComboBox* cbSizeMeasure;
    QCheckBox* cbDupGroup;
    QLineEdit* edtDupGroupPattern;
    QLabel* tDupGroupHint;
    QPushButton* btnSearch;
    QPushButton* btnFilter;
    QPushButton* btnCancel;

    // mrYes ("Filter Duplicate List") and mrOk store the controls first.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateEnabled();
    void CleanGroupPatternText();

    TKvnFilterCallBack FOnSearchButtonClick;
    int FLastSearchPosition = 0;
};

// Shows the window modally from AStartFrom, then saves the settings. 1 when the user asked for
// the list to be filtered ("Filter Duplicate List"), 0 for OK, 2 otherwise.
int ShowSearchFilterDialog(int AStartFrom, TKvnFilterCallBack ACallback, QWidget* parent = nullptr);
