#pragma once

#include "core/kvnText.h"
#include "platform/Result.h"

#include <functional>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVector>

// Every text the program shows is English in the code and translated right before display.
// A language file ("de.lng", UTF-16LE with byte-order mark) holds "English=translation" lines;
// "\n" in either side stands for a line break and "$APP_NAME$" for the product name.

// The translation hook: "$APP_NAME$" in any letter case becomes the product name, then the
// current language translates the text. Safe from any thread.
QString Translate(const QString& text);

// The language used when the settings file names none: "en" unless the install setting names
// another known code (build setting KORVANE_DEFAULT_LANG, or "DefaultLang" in
// the install file, GetInstallConfigFile(), which wins).
QString GetDefaultLanguage();
// The rule itself: an install value that is no known code falls back to the user's language.
QString GetDefaultLanguageFrom(const QString& installValue, const QString& userLanguage,
                               bool partnerEdition);
// The ISO 639 name of the user's language ("de" for de_AT).
QString GetUserLanguageName();
bool IsKnownLanguageCode(const QString& code);

// Full paths of the language files: the "Languages" folder beside the program, else the one in
// the settings folder; when both hold none, the embedded files are written to the latter first.
QStringList GetLanguageFileList();
void WriteEmbeddedLanguageFiles();
bool WriteEmbeddedLanguageFile(const QString& code, const QString& folder);
// The shipped file of a language as the program carries it; empty for an unknown code.
QByteArray ShippedLanguageFileBytes(const QString& code);
// Brings the copies of the shipped files in `folder` up to date: a copy the program wrote and
// nobody edited since becomes the shipped file again, an edited one is kept, a language new to
// this version is added. What was written is recorded in the folder ("copies.state"). With
// `firstFill`, the folder holds no copy yet and gets all of them.
void RefreshLanguageCopies(const QString& folder, bool firstFill);
// Whether the file is a copy the program wrote that was edited since (or one it found there
// already that differs from the shipped file): its missing texts come from the shipped file.
bool IsEditedLanguageCopy(const QString& path);

struct TLanguageChoice
{
    QString name; // ";LangName" of the file, or the code when it has none
    QString code;
};

class TLanguageController : public QObject
{
    Q_OBJECT
public:
    explicit TLanguageController(QObject* parent = nullptr);
    ~TLanguageController() override;

    // Creates the one controller (once) and switches to Settings.TranslationLanguageCode; a
    // failure to load the file is logged and the program stays in English.
    static void Initialize();
    // Destroys the one controller (end of the program; tests).
    static void Finalize();
    static TLanguageController* Instance();

    // Switches the language and retranslates every registered window. A code without a file
    // leaves the program in English; a file that cannot be read is an error.
    kvn::Status SetLanguage(const QString& ALanguageCode);
    QString Translate(const QString& AText) const;
    // The English text the current language (else the one before the last switch) translates to
    // AText, the first in the file when several do; letter case counts only when several texts
    // match. A null string when AText is no translation. A window that set a translated text
    // itself is translated again from this source after a switch.
    QString SourceOf(const QString& AText) const;
    // Whether the current language's file (else the one before the last switch) holds AText as
    // an English key: a text a window shows that is one is English, not a translation.
    bool IsKey(const QString& AText) const;
    QString CurrentLanguageCode() const;
    // The locale of the current language (pt_BR for "br", ja_JP for "jp"...), for its letter case.
    QLocale CurrentLocale() const;

    // The window is translated now and again after every switch, until it is destroyed.
    void AddToTranslateList(QObject* AObject);
    int TranslateListCount() const;

    // English first, then one entry per readable language file, in the order they were found.
    QVector<TLanguageChoice> LanguageChoices() const;
    // (code, path) of every language file found when the controller was made.
    QVector<QPair<QString, QString>> LanguagesList() const { return fLanguagesList; }

    // How a registered object is translated: the widget layer installs a walker of its texts.
    // Without one, the object only gets the QEvent::LanguageChange that follows in any case.
    using TObjectTranslator = std::function<void(QObject*)>;
    static void SetObjectTranslator(TObjectTranslator translator);

private:
    void translateRegistered();
    static kvn::Result<QStringList> readLanguageFile(const QString& path);

    mutable QReadWriteLock m_lock;            // the table is read by workers that log translated texts
    QHash<QString, QString> fCurrentLanguage; // case-folded key -> translation, first one wins
    QHash<QString, QString> fPreviousLanguage; // the same of the language before the last switch
    struct TSources
    {
        QHash<QString, QString> exact;  // translation -> its key as written, first one wins
        QHash<QString, QString> folded; // the same, by the case-folded translation
    };
    TSources fSources;
    TSources fPreviousSources; // the language before the last switch: texts still shown in it
    QString fCurrentLanguageCode = QStringLiteral("en");
    QVector<QPair<QString, QString>> fLanguagesList;
    QVector<QPointer<QObject>> fManualTranslateList;
};
