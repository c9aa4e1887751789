#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Rename selected duplicate files": asks how the ticked items are to be renamed. The main
// window reads the controls after the answer Yes and runs the rename itself.
class TfmRename : public QDialog
{
    Q_OBJECT
public:
    explicit TfmRename(QWidget* parent = nullptr);

    // The live example and the heading follow the text and the prefix/postfix choice.
    void rbPrefixChange();
    // The reason a rename text cannot be used; empty when it can.
    static QString RenameTextProblem(const QString& text);

    void done(int result) override;

    QLabel* lTitle;
    QLineEdit* edPrefix;
    QLabel* lExample;
    QRadioButton* rbPrefix;
    QRadioButton* rbPostfix;
    QCheckBox* chkRenameAsOriginal;
    QLabel* txtWarning;
    QPushButton* Button1; // Yes
    QPushButton* Button2; // No
};
