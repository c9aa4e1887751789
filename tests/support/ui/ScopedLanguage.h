#pragma once

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/LanguageFiles.h"
#include "core/ui/kvnControlUtils.h"

#include <QFileInfo>

// A language file in the settings folder's "Languages" and a fresh controller that knows it, with
// the widget translation installed, for the length of a test. Windows made afterwards are
// translated; the program is back in English when this ends.
class ScopedLanguage
{
public:
    ScopedLanguage(const QString& code, const QStringList& lines)
    {
        TLanguageController::Finalize();
        writeLanguageFile(QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages"),
                          code, lines);
        InstallWidgetTranslation();
        TLanguageController::Initialize();
    }
    ~ScopedLanguage()
    {
        if (TLanguageController::Instance())
            TLanguageController::Instance()->SetLanguage(QStringLiteral("en"));
        TLanguageController::Finalize();
        Settings.TranslationLanguageCode = QStringLiteral("en");
    }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;
};
