#pragma once

#include <functional>
#include <optional>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// Measuring and shortening texts, folder dialogs and the keyboard state, for the windows.

// The width of the text in that font, unwrapped and untrimmed; a size above 0 replaces the font's.
qreal FitTextWidth(const QFont& font, const QString& text, QWidget* parent = nullptr, qreal size = 0);
qreal TextHeightForWidth(const QFont& font, const QString& text);
// The text, or, when it is at least `width` wide, its middle replaced by "..." until it fits.
QString ShortenTextMiddle(const QFont& font, const QString& text, qreal width);
// Gives a label or button the font it was made with, made smaller (down to `smallest` points)
// only as far as its text needs to fit the width it has: translations run longer than the English
// captions that fixed rooms were made for. A caption already fitted to its text and width is
// left alone.
void FitCaptionFont(QWidget* caption, qreal smallest = 9);
// Fits the captions again whenever their parent lays them out anew (a text changed, the parent
// was resized), for as long as the parent lives.
void FitCaptionFontsOnLayout(QWidget* parent, const QList<QWidget*>& captions, qreal smallest = 9);
// The icon as one picture that fills `size`: QIcon never scales a picture up, so without an icon
// theme the style's 16- and 32-pixel pictures would stand beside 48-pixel ones.
QIcon IconFilling(const QIcon& icon, const QSize& size);
// The label's height and its top and bottom margins; 0 for none.
int GetLabelOuterHeight(const QLabel* label);

// Asks for one folder (nullopt when cancelled). Tests install their own answers; an empty
// function restores the toolkit's dialog.
using TFolderDialog = std::function<std::optional<QStringList>(const QString& caption, bool multiple)>;
void SetFolderDialog(TFolderDialog dialog);

// A folder from the dialog; unless allowExcluded, it must pass the permanent exclusions (the
// settings say why it does not). The folder is stored only on success.
bool SelectFolderChecked(const QString& caption, QString& folder, bool allowExcluded);
// Several folders at once; false when cancelled.
bool SelectFolders(const QString& caption, QStringList& list);
// The folder a file or folder dialog opens in, never the working directory: `remembered` while
// it is a folder, else the folder the program's dialogs were last left in, else the home folder.
QString FileDialogStartFolder(const QString& remembered = QString());
// Notes the folder a dialog was left in, for the next dialog without a folder of its own.
void RememberFileDialogFolder(const QString& folder);

bool IsShiftKeyDown();
bool IsCtrlKeyDown();
