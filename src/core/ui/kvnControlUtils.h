#pragma once

#include <QString>

class QComboBox;
class QObject;

// The widget side of the language controller (core/kvnLanguages.h).

// Makes the controller translate registered windows by walking their widgets: window titles,
// labels, buttons, group boxes, tabs, combo-box items, menu and tool actions, placeholders and
// tool tips. Each text's English source is remembered the first time it is seen, so a switch
// from one language to another never has to guess the English text back; a text the window
// changed itself since becomes the new source. Call once at start-up.
void InstallWidgetTranslation();

// Translates one object and everything below it (what the controller does for registered ones).
void TranslateWidgetTree(QObject* object);

// The language choice of the settings window: "English" first, then every language file found,
// named by its ";LangName" line; the item of `selectedCode` is selected. Each item's data is its code.
void FillLanguageComboBox(QComboBox* comboBox, const QString& selectedCode);
// The code of the selected item; "en" when none is selected.
QString GetLanguageCode(const QComboBox* comboBox);
void ClearLanguageComboBox(QComboBox* comboBox);
