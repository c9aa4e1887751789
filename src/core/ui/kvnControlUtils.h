#pragma once

#include <QString>

class QAbstractButton;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QObject;
class QTabWidget;
class QVariant;
class QWidget;

// The widget side of the language controller (core/kvnLanguages.h).

// Makes the controller translate registered windows by walking their widgets: window titles,
// labels, buttons, group boxes, tabs, combo-box items, menu and tool actions, placeholders and
// tool tips. Each text's English source is remembered the first time it is seen, so a switch
// from one language to another never has to guess the English text back; a text the window
// changed itself since becomes the new source. Call once at start-up.
void InstallWidgetTranslation();

// Translates one object and everything below it (what the controller does for registered ones).
void TranslateWidgetTree(QObject* object);

// Show the translation of the English `key` on a control and remember the key with it: a later
// switch of language translates the control again from that key. A window that puts a translated
// text in place itself uses these, since a translation can stand for several English texts
// (French "Annuler" is both "Cancel" and "Undo") and the shown text cannot tell which one it was.
// A text the window sets otherwise is taken, at the next switch, as the English key when the
// language file holds it as one, else as the English text it is the translation of.
void SetTranslatedText(QLabel* label, const QString& key);
void SetTranslatedText(QAbstractButton* button, const QString& key);
void SetTranslatedText(QAction* action, const QString& key);
void SetTranslatedTitle(QWidget* window, const QString& key);
void SetTranslatedTitle(QGroupBox* group, const QString& key);
void SetTranslatedToolTip(QWidget* widget, const QString& key);
void SetTranslatedTabText(QTabWidget* tabs, int index, const QString& key);
void SetTranslatedItemText(QComboBox* comboBox, int index, const QString& key);
// Adds an item showing the translation of `key`, its key remembered as above.
void AddTranslatedItem(QComboBox* comboBox, const QString& key, const QVariant& data = {});

// The language choice of the settings window: "English" first, then every language file found,
// named by its ";LangName" line; the item of `selectedCode` is selected. Each item's data is its code.
void FillLanguageComboBox(QComboBox* comboBox, const QString& selectedCode);
// The code of the selected item; "en" when none is selected.
QString GetLanguageCode(const QComboBox* comboBox);
void ClearLanguageComboBox(QComboBox* comboBox);
