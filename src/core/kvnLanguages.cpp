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

bool WriteEmbeddedLanguageFile(const QString& code, const QString& folder)
{
    QFile resource(QStringLiteral(":/languages/lang_%1").arg(code));
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    const QByteArray packed = resource.readAll();
    QByteArray text;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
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
    if (rc != Z_STREAM_END || text.isEmpty())
        return false;
    QSaveFile out(QDir(folder).filePath(code + QStringLiteral(".lng")));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush() || !out.commit())
        return false;
    return QFile::exists(out.fileName());
}

void WriteEmbeddedLanguageFiles()
{
    const QString folder = settingsLanguageFolder();
    if (!QDir(folder).exists() && !QDir().mkdir(folder))
        return;
    for (const char* code : kEmbeddedCodes)
        WriteEmbeddedLanguageFile(QString::fromLatin1(code), folder);
}

QStringList GetLanguageFileList()
{
    QStringList files = languageFilesIn(programLanguageFolder());
    if (files.isEmpty())
        files = languageFilesIn(settingsLanguageFolder());
    if (files.isEmpty()) {
        WriteEmbeddedLanguageFiles();
        files = languageFilesIn(settingsLanguageFolder());
    }
    return files;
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
    QString text = KvnDecodeText(*bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

kvn::Status TLanguageController::SetLanguage(const QString& ALanguageCode)
{
    if (ALanguageCode == CurrentLanguageCode())
        return {};
    {
        QWriteLocker lock(&m_lock);
        fCurrentLanguage.clear();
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
            for (const QString& raw : *lines) {
                const QString line = replaceAppName(raw);
                const qsizetype eq = line.indexOf(QLatin1Char('='));
                if (eq < 0)
                    continue;
                const QString key = line.left(eq).toCaseFolded();
                if (!table.contains(key))
                    table.insert(key, line.mid(eq + 1));
            }
            QWriteLocker lock(&m_lock);
            fCurrentLanguage = std::move(table);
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
