#pragma once

#include "core/ui/kvnFormBase.h"

#include <functional>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

enum TMaskType
{
    mtFileMask,
    mtFolderMask
};

// The editor of one mask and its description (the mask selector, the ignore list's folder masks).
class TfmFileMaskEditor : public TKvnForm
{
    Q_OBJECT

public:
    explicit TfmFileMaskEditor(QWidget* parent = nullptr);

    // The characters a mask of the type may not hold, in code order: the characters that are not
    // allowed in a file name (or a path), without the wildcards and the control characters.
    static QString ForbiddenCharacters(TMaskType type);

    // OK is refused, with a warning, while the mask holds a forbidden character.
    void accept() override;

    TMaskType MaskType = mtFileMask;
    QLabel* Label1 = nullptr;
    QLineEdit* edMask = nullptr;
    QLabel* lDescription = nullptr;
    QLineEdit* edDescription = nullptr;
    QPushButton* bOK = nullptr;
    QPushButton* bCancel = nullptr;
};

// The mask selector: the stored mask groups with tick boxes, for the include or the exclude
// masks of the main window.
class TfmFileMask : public TKvnForm
{
    Q_OBJECT

public:
    TfmFileMask(bool include, QWidget* parent = nullptr);

    // Fills the list for the current scan mode and ticks every group whose masks occur in the
    // field's text (a plain substring test, so the field may close its masks with ";" or not).
    void Prepare(const QString& currentMasks);
    // The masks of the ticked groups in list order, each closed by ";".
    QString TickedMasks() const;
    // Outside the music mode the list as shown goes back into the settings, which are saved.
    void StoreList() const;
    bool IsInclude() const { return fInclude; }

    void bAddMaskClick();
    void bEditMaskClick();
    void bDeleteClick();
    void bSelectAllClick();
    void bUnselectAllClick();
    void bReverseClick();
    void bRestoreDefaultsClick();

    QListWidget* lbFileMask = nullptr;
    QPushButton* bAddMask = nullptr;
    QPushButton* bEditMask = nullptr;
    QPushButton* bDelete = nullptr;
    QPushButton* bSelectAll = nullptr;
    QPushButton* bReverse = nullptr;
    QPushButton* bUnselectAll = nullptr;
    QPushButton* bRestoreDefaults = nullptr;
    QPushButton* btnOK = nullptr;

    // How the selector and its editor are shown; tests install a runner that answers.
    using TRunner = std::function<int(QDialog&)>;
    static void SetRunner(TRunner runner);
    static int Run(QDialog& dialog);

private:
    void Fill(const QString& commaText, bool tickAll);
    void AddEntry(const QString& entry, bool ticked);
    void lbFileMaskChangeCheck(QListWidgetItem* item);
    void SetAllChecks(const std::function<bool(bool)>& newState);
    bool IsMusicMode() const;

    bool fInclude = true;
    bool fInCheckHandler = false;
};

// Run the selector for the include or the exclude field; the field's new text, or the old one
// when the selector was not closed with OK.
QString ShowIncludeFileMaskDialog(const QString& currentMasks);
QString ShowExcludeFileMaskDialog(const QString& currentMasks);
