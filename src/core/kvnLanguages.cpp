#include "core/kvnLanguages.h"

#include "core/kvnIniFile.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/WinUtils.h"
#include "platform/WholeFile.h"

#include <atomic>
#include <memory>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QMap>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTranslator>
#include <zlib.h>

namespace {

const QString kProductName = QStringLiteral("Korvane");
const QString kKnownCodes = QStringLiteral(",br,ch,de,en,es,fr,it,jp,pt,ru,tr,ua,");
const char* const kEmbeddedCodes[] = {"br", "ch", "de", "es", "fr", "it", "jp", "pt", "ru", "tr", "ua"};
const QString kEscapedBreak = QStringLiteral("\\n");
// A language file holds about 1,200 lines of UTF-16 text, some 150 KB; a file of many times that is
// no language file, and is refused before it is read into memory.
constexpr qint64 kMaxLanguageFileBytes = qint64(16) << 20;
// The install file holds a handful of "key=value" lines.
constexpr qint64 kMaxInstallConfigBytes = qint64(1) << 20;

std::unique_ptr<TLanguageController> g_controller;
std::atomic<TLanguageController*> g_instance{nullptr};
TLanguageController::TObjectTranslator g_objectTranslator;

QString replaceAppName(QString text)
{
    static const QRegularExpression appName(QStringLiteral("\\$APP_NAME\\$"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (text.contains(QLatin1Char('$')))
        text.replace(appName, kProductName);
    return text;
}

// Hands Qt's own texts (tr() of the toolkit's standard buttons and of our windows) to the same
// table, and makes Qt send QEvent::LanguageChange to every widget when it is installed again.
class TKvnQtTranslator : public QTranslator
{
public:
    QString translate(const char*, const char* sourceText, const char* = nullptr, int = -1) const override
    {
        const QString source = QString::fromUtf8(sourceText);
        const QString translated = ::Translate(source);
        // An empty answer tells Qt to keep its own text.
        return translated == source ? QString() : translated;
    }
    bool isEmpty() const override { return false; }
};

TKvnQtTranslator* g_qtTranslator = nullptr;
// The toolkit's own translation of its dialogs (file dialogs, standard buttons) for the current
// language, from the system's Qt translations; asked when our files hold no text for them.
QTranslator* g_toolkitTranslator = nullptr;

// The locale whose Qt translation serves a language code of ours.
QLocale toolkitLocale(const QString& code)
{
    static const QHash<QString, QString> kOwnCodes = {{QStringLiteral("br"), QStringLiteral("pt_BR")},
                                                      {QStringLiteral("ch"), QStringLiteral("zh_CN")},
                                                      {QStringLiteral("jp"), QStringLiteral("ja_JP")},
                                                      {QStringLiteral("pt"), QStringLiteral("pt_PT")},
                                                      {QStringLiteral("ua"), QStringLiteral("uk_UA")}};
    return QLocale(kOwnCodes.value(code, code));
}

void reinstallQtTranslator(const QString& code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !g_qtTranslator)
        return;
    if (g_toolkitTranslator) {
        QCoreApplication::removeTranslator(g_toolkitTranslator);
        delete g_toolkitTranslator;
        g_toolkitTranslator = nullptr;
    }
    if (code != QLatin1String("en")) {
        auto* toolkit = new QTranslator(app);
        if (toolkit->load(toolkitLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(toolkit);
            g_toolkitTranslator = toolkit;
        } else {
            delete toolkit;
        }
    }
    // Installed last, asked first: our files' texts win over the toolkit's.
    QCoreApplication::removeTranslator(g_qtTranslator);
    QCoreApplication::installTranslator(g_qtTranslator);
}

// A "key=value" line of the install file, in any section or none; null when absent.
QString installConfValue(const QString& key)
{
    auto bytes = kvn::fs::readRegularFile(GetInstallConfigFile(), kMaxInstallConfigBytes);
    if (!bytes)
        return {};
    QString text = KvnDecodeText(*bytes);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1Char(';')) && !line.startsWith(QLatin1Char('#')) &&
            line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            const QString value = line.mid(eq + 1).trimmed();
            return value.isEmpty() ? QStringLiteral("") : value; // present but empty is not absent
        }
    }
    return {};
}

QStringList languageFilesIn(const QString& folder)
{
    QStringList files;
    QDir dir(folder);
    if (!dir.exists())
        return files;
    for (const QFileInfo& info :
         dir.entryInfoList({QStringLiteral("*.lng")}, QDir::Files | QDir::Hidden, QDir::Unsorted))
        files << info.filePath();
    return files;
}

QString programLanguageFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Languages");
}

QString settingsLanguageFolder()
{
    return QFileInfo(Settings.GetSettingsFileName()).path() + QStringLiteral("/Languages");
}

QStringList splitLanguageText(const QByteArray& bytes)
{
    QString text = KvnDecodeText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

QString codeOfPath(const QString& path)
{
    return QFileInfo(path).completeBaseName().toLower();
}

} // namespace

QString Translate(const QString& text)
{
    const QString named = replaceAppName(text);
    TLanguageController* controller = g_instance.load();
    return controller ? controller->Translate(named) : named;
}

bool IsKnownLanguageCode(const QString& code)
{
    // Whole codes only: a fragment such as "e" is no language.
    return !code.isEmpty() && !code.contains(QLatin1Char(',')) &&
           kKnownCodes.contains(QLatin1Char(',') + code + QLatin1Char(','));
}

QString GetUserLanguageName()
{
    return QLocale::system().name().section(QLatin1Char('_'), 0, 0).toLower();
}

QString GetDefaultLanguageFrom(const QString& installValue, const QString& userLanguage, bool partnerEdition)
{
    if (partnerEdition)
        return QStringLiteral("de");
    QString code = installValue.trimmed().toLower();
    // The user's language is asked only when the installer named something unknown.
    if (!installValue.isNull() && !IsKnownLanguageCode(code))
        code = userLanguage.toLower();
    return IsKnownLanguageCode(code) ? code : QStringLiteral("en");
}

QString GetDefaultLanguage()
{
    QString installValue = installConfValue(QStringLiteral("DefaultLang"));
    if (installValue.isNull() && !QStringLiteral(KORVANE_DEFAULT_LANG).isEmpty())
        installValue = QStringLiteral(KORVANE_DEFAULT_LANG);
    // No partner tags are configured in this build, so no build is a partner edition.
    return GetDefaultLanguageFrom(installValue, GetUserLanguageName(), false);
}

QByteArray ShippedLanguageFileBytes(const QString& code)
{
    QFile resource(QStringLiteral(":/languages/lang_%1").arg(code));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    const QByteArray packed = resource.readAll();
    QByteArray text;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    int rc = Z_OK;
    char buffer[65535]; // the reads of up to 65535 bytes the file format was made with
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        text.append(buffer, qsizetype(sizeof(buffer) - zs.avail_out));
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return {};
    return text;
}

namespace {

bool writeLanguageCopy(const QString& path, const QByteArray& text)
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush() || !out.commit())
        return false;
    return QFile::exists(path);
}

// The copies of the shipped files the program wrote to a folder, with the digest of what each
// held then: a copy that still has it was not edited and may follow the shipped file.
const QString kCopiesStateName = QStringLiteral("copies.state");
// Written in place of a digest for a copy that was there before the state was kept and differs
// from the shipped file: it may hold the user's own texts, so it is kept as it is.
const QByteArray kKeptCopy = QByteArrayLiteral("kept");

QByteArray copyDigest(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QMap<QString, QByteArray> readCopiesState(const QString& folder)
{
    QMap<QString, QByteArray> state;
    auto bytes = kvn::fs::readRegularFile(QDir(folder).filePath(kCopiesStateName), kMaxInstallConfigBytes);
    if (!bytes)
        return state;
    for (const QByteArray& line : bytes->split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            state.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).trimmed());
    }
    return state;
}

bool writeCopiesState(const QString& folder, const QMap<QString, QByteArray>& state)
{
    QByteArray text;
    for (auto it = state.constBegin(); it != state.constEnd(); ++it)
        text += it.key().toLatin1() + '=' + it.value() + '\n';
    return writeLanguageCopy(QDir(folder).filePath(kCopiesStateName), text);
}

} // namespace

bool WriteEmbeddedLanguageFile(const QString& code, const QString& folder)
{
    const QByteArray text = ShippedLanguageFileBytes(code);
    return !text.isEmpty() && writeLanguageCopy(QDir(folder).filePath(code + QStringLiteral(".lng")), text);
}

void WriteEmbeddedLanguageFiles()
{
    RefreshLanguageCopies(settingsLanguageFolder(), true);
}

void RefreshLanguageCopies(const QString& folder, bool firstFill)
{
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        return;
    const bool hadState = QFileInfo::exists(QDir(folder).filePath(kCopiesStateName));
    QMap<QString, QByteArray> state = readCopiesState(folder);
    const QMap<QString, QByteArray> before = state;
    // An earlier version wrote all the shipped files at once and kept no state: such a folder
    // holds every one of them. A folder holding only some was filled by hand.
    bool earlierCopies = !hadState && !firstFill;
    for (const char* code : kEmbeddedCodes)
        earlierCopies = earlierCopies && QFileInfo::exists(QDir(folder).filePath(QLatin1String(code) + ".lng"));
    if (!hadState && !firstFill && !earlierCopies)
        return;
    for (const char* c : kEmbeddedCodes) {
        const QString code = QString::fromLatin1(c);
        const QString path = QDir(folder).filePath(code + QStringLiteral(".lng"));
        const QByteArray shipped = ShippedLanguageFileBytes(code);
        if (shipped.isEmpty())
            continue;
        if (!QFileInfo::exists(path)) {
            // A language new to this version is added; a copy the user removed stays removed.
            if (!state.contains(code) && writeLanguageCopy(path, shipped))
                state.insert(code, copyDigest(shipped));
            continue;
        }
        const auto copy = kvn::fs::readRegularFile(path, kMaxLanguageFileBytes);
        if (!copy)
            continue;
        const QByteArray digest = copyDigest(*copy);
        if (*copy == shipped) {
            if (state.value(code) != kKeptCopy)
                state.insert(code, digest);
        } else if (state.value(code) == digest) {
            // Written by the program and never edited: the shipped file's texts replace it.
            if (writeLanguageCopy(path, shipped))
                state.insert(code, copyDigest(shipped));
        } else if (!state.contains(code)) {
            state.insert(code, kKeptCopy);
        }
    }
    if (state != before && !writeCopiesState(folder, state))
        Logger().WriteLog(QStringLiteral("Cannot write ") + QDir(folder).filePath(kCopiesStateName), lsvError);
}

bool IsEditedLanguageCopy(const QString& path)
{
    const QMap<QString, QByteArray> state = readCopiesState(QFileInfo(path).path());
    const auto it = state.constFind(codeOfPath(path));
    if (it == state.constEnd())
        return false;
    if (*it == kKeptCopy)
        return true;
    const auto copy = kvn::fs::readRegularFile(path, kMaxLanguageFileBytes);
    return copy && copyDigest(*copy) != *it;
}

QStringList GetLanguageFileList()
{
    QStringList files = languageFilesIn(programLanguageFolder());
    if (!files.isEmpty())
        return files;
    // The copies in the settings folder follow the shipped files unless the user edited them.
    RefreshLanguageCopies(settingsLanguageFolder(), languageFilesIn(settingsLanguageFolder()).isEmpty());
    return languageFilesIn(settingsLanguageFolder());
}

TLanguageController::TLanguageController(QObject* parent) : QObject(parent)
{
    for (const QString& path : GetLanguageFileList())
        fLanguagesList.push_back({codeOfPath(path), path});
}

TLanguageController::~TLanguageController()
{
    TLanguageController* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void TLanguageController::Initialize()
{
    if (g_controller)
        return;
    if (!g_qtTranslator && QCoreApplication::instance()) {
        g_qtTranslator = new TKvnQtTranslator;
        g_qtTranslator->setParent(QCoreApplication::instance());
        QCoreApplication::installTranslator(g_qtTranslator);
    }
    g_controller = std::make_unique<TLanguageController>();
    g_instance.store(g_controller.get());
    Settings.SettingsCS_Acquire();
    const QString code = Settings.TranslationLanguageCode;
    Settings.SettingsCS_Release();
    const kvn::Status status = g_controller->SetLanguage(code);
    if (!status.ok())
        Logger().WriteLog(status.error().message, lsvError);
}

void TLanguageController::Finalize()
{
    reinstallQtTranslator(QStringLiteral("en")); // the toolkit's dialogs are English again
    g_instance.store(nullptr);
    g_controller.reset();
}

TLanguageController* TLanguageController::Instance()
{
    return g_instance.load();
}

void TLanguageController::SetObjectTranslator(TObjectTranslator translator)
{
    g_objectTranslator = std::move(translator);
}

kvn::Result<QStringList> TLanguageController::readLanguageFile(const QString& path)
{
    auto bytes = kvn::fs::readRegularFile(path, kMaxLanguageFileBytes);
    if (!bytes)
        return bytes.error();
    return splitLanguageText(*bytes);
}

kvn::Status TLanguageController::SetLanguage(const QString& ALanguageCode)
{
    if (ALanguageCode == CurrentLanguageCode())
        return {};
    {
        QWriteLocker lock(&m_lock);
        fPreviousLanguage = std::move(fCurrentLanguage);
        fCurrentLanguage = {};
        fPreviousSources = std::move(fSources);
        fSources = {};
        fCurrentLanguageCode = QStringLiteral("en");
    }
    kvn::Status status;
    QString path;
    for (const auto& [code, file] : fLanguagesList) {
        if (code.compare(ALanguageCode, Qt::CaseInsensitive) == 0) {
            path = file;
            break;
        }
    }
    if (ALanguageCode != QLatin1String("en") && !path.isEmpty() && QFile::exists(path)) {
        const auto lines = readLanguageFile(path);
        if (lines.ok()) {
            QHash<QString, QString> table;
            TSources sources;
            const auto addLines = [&table, &sources](const QStringList& fileLines) {
                for (const QString& raw : fileLines) {
                    const QString line = replaceAppName(raw);
                    const qsizetype eq = line.indexOf(QLatin1Char('='));
                    if (eq < 0)
                        continue;
                    const QString key = line.left(eq).toCaseFolded();
                    if (table.contains(key))
                        continue;
                    table.insert(key, line.mid(eq + 1));
                    const QString translation = line.mid(eq + 1);
                    if (translation.trimmed().isEmpty() || line.startsWith(QLatin1Char(';')))
                        continue;
                    if (!sources.exact.contains(translation))
                        sources.exact.insert(translation, line.left(eq));
                    if (!sources.folded.contains(translation.toCaseFolded()))
                        sources.folded.insert(translation.toCaseFolded(), line.left(eq));
                }
            };
            addLines(*lines);
            // A copy the user edited keeps their texts; what it lacks comes from the shipped file.
            if (IsEditedLanguageCopy(path))
                addLines(splitLanguageText(ShippedLanguageFileBytes(codeOfPath(path))));
            QWriteLocker lock(&m_lock);
            fCurrentLanguage = std::move(table);
            fSources = std::move(sources);
            fCurrentLanguageCode = ALanguageCode;
        } else {
            status = lines.error();
        }
    }
    translateRegistered();
    return status;
}

QString TLanguageController::CurrentLanguageCode() const
{
    QReadLocker lock(&m_lock);
    return fCurrentLanguageCode;
}

QLocale TLanguageController::CurrentLocale() const
{
    return toolkitLocale(CurrentLanguageCode());
}

QString TLanguageController::Translate(const QString& AText) const
{
    QReadLocker lock(&m_lock);
    if (fCurrentLanguage.isEmpty())
        return AText;
    // Our sources break lines with LF, the files' keys with CR LF written as "\n": both match,
    // and the answer breaks its lines the way the text did.
    const bool lfOnly = AText.contains(QLatin1Char('\n')) && !AText.contains(QStringLiteral("\r\n"));
    QString key = AText;
    key.replace(QStringLiteral("\r\n"), kEscapedBreak);
    key.replace(QLatin1Char('\n'), kEscapedBreak);
    const auto it = fCurrentLanguage.constFind(key.toCaseFolded());
    if (it == fCurrentLanguage.constEnd() || it->trimmed().isEmpty())
        return AText;
    QString answer = *it;
    answer.replace(kEscapedBreak, lfOnly ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    return answer;
}

QString TLanguageController::SourceOf(const QString& AText) const
{
    QReadLocker lock(&m_lock);
    const bool lfOnly = AText.contains(QLatin1Char('\n')) && !AText.contains(QStringLiteral("\r\n"));
    QString key = AText;
    key.replace(QStringLiteral("\r\n"), kEscapedBreak);
    key.replace(QLatin1Char('\n'), kEscapedBreak);
    QString source;
    for (const TSources* sources : {&fSources, &fPreviousSources})
        if (source.isNull())
            source = sources->exact.value(key);
    const QString folded = key.toCaseFolded();
    for (const TSources* sources : {&fSources, &fPreviousSources})
        if (source.isNull())
            source = sources->folded.value(folded);
    if (source.isNull())
        return {};
    source.replace(kEscapedBreak, lfOnly ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    return source;
}

bool TLanguageController::IsKey(const QString& AText) const
{
    QString key = AText;
    key.replace(QStringLiteral("\r\n"), kEscapedBreak);
    key.replace(QLatin1Char('\n'), kEscapedBreak);
    key = key.toCaseFolded();
    QReadLocker lock(&m_lock);
    const QHash<QString, QString>& table = fCurrentLanguage.isEmpty() ? fPreviousLanguage : fCurrentLanguage;
    return table.contains(key);
}

void TLanguageController::AddToTranslateList(QObject* AObject)
{
    if (!AObject)
        return;
    fManualTranslateList.removeIf([](const QPointer<QObject>& p) { return p.isNull(); });
    fManualTranslateList.push_back(AObject);
    if (g_objectTranslator)
        g_objectTranslator(AObject);
}

int TLanguageController::TranslateListCount() const
{
    return int(std::count_if(fManualTranslateList.begin(), fManualTranslateList.end(),
                             [](const QPointer<QObject>& p) { return !p.isNull(); }));
}

void TLanguageController::translateRegistered()
{
    fManualTranslateList.removeIf([](const QPointer<QObject>& p) { return p.isNull(); });
    if (g_objectTranslator) {
        for (const QPointer<QObject>& object : std::as_const(fManualTranslateList)) {
            if (object)
                g_objectTranslator(object);
        }
    }
    reinstallQtTranslator(CurrentLanguageCode());
}

QVector<TLanguageChoice> TLanguageController::LanguageChoices() const
{
    QVector<TLanguageChoice> choices{{QStringLiteral("English"), QStringLiteral("en")}};
    for (const auto& [code, path] : fLanguagesList) {
        if (!QFile::exists(path))
            continue;
        const auto lines = readLanguageFile(path);
        if (!lines.ok())
            continue;
        QString name;
        for (const QString& line : *lines) {
            if (line.startsWith(QLatin1String(";LangName="))) {
                name = line.mid(10);
                break;
            }
        }
        choices.push_back({name.isEmpty() ? code : name, code});
    }
    return choices;
}
