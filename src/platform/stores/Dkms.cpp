#include "platform/stores/Dkms.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace kvn::dkms {

namespace {

// No status line comes near this; a longer one is not DKMS output.
constexpr qsizetype kMaxLineLength = 4096;

const QStringList& stateWords()
{
    static const QStringList words = {QStringLiteral("added"), QStringLiteral("built"),
                                      QStringLiteral("installed"), QStringLiteral("installed-weak")};
    return words;
}

bool isWarning(const QString& line)
{
    return line.startsWith(QLatin1String("warning"), Qt::CaseInsensitive) ||
           line.startsWith(QLatin1String("deprecated feature"), Qt::CaseInsensitive);
}

// A name that is safe as one path component under the DKMS folder.
bool isPlainField(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    for (QChar c : text) {
        if (c.isSpace() || c == QLatin1Char(',') || c == QLatin1Char('/') ||
            c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The state word that follows a ": " of the line, or empty. The word ends at a blank or at the
// bracket of a note written straight after it.
QString stateAfter(const QString& line, qsizetype colon)
{
    const QStringView rest = QStringView(line).mid(colon + 2);
    qsizetype end = 0;
    while (end < rest.size() && !rest[end].isSpace() && rest[end] != QLatin1Char('('))
        ++end;
    const QString word = rest.left(end).toString();
    return stateWords().contains(word) ? word : QString();
}

std::optional<StatusLine> parseLine(const QString& line)
{
    // The first ": " that is followed by a state word ends the name part; a version may hold a
    // colon of its own (an epoch), a kernel name never does.
    qsizetype colon = line.indexOf(QLatin1String(": "));
    QString state;
    while (colon > 0) {
        state = stateAfter(line, colon);
        if (!state.isEmpty())
            break;
        colon = line.indexOf(QLatin1String(": "), colon + 1);
    }
    if (state.isEmpty())
        return std::nullopt;

    const QStringList parts = line.left(colon).split(QLatin1String(", "));
    StatusLine result;
    result.state = state;
    result.note = line.mid(colon + 2 + state.size()).trimmed();
    qsizetype kernelAt = 0;
    const qsizetype slash = parts[0].indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (parts.size() != 1 && parts.size() != 3)
            return std::nullopt;
        result.module = parts[0].left(slash);
        result.version = parts[0].mid(slash + 1);
        kernelAt = 1;
    } else {
        if (parts.size() != 2 && parts.size() != 4)
            return std::nullopt;
        result.module = parts[0];
        result.version = parts[1];
        kernelAt = 2;
    }
    const bool hasKernel = parts.size() > kernelAt;
    if (hasKernel) {
        result.kernel = parts[kernelAt];
        result.arch = parts[kernelAt + 1];
    }
    // "added" names no kernel; every other state names one.
    if (hasKernel != (state != QLatin1String("added")))
        return std::nullopt;
    for (const QString* field : {&result.module, &result.version})
        if (!isPlainField(*field))
            return std::nullopt;
    if (hasKernel && (!isPlainField(result.kernel) || !isPlainField(result.arch)))
        return std::nullopt;
    return result;
}

QString unquoted(const QString& value)
{
    if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) {
        const qsizetype end = value.indexOf(value[0], 1);
        return end < 0 ? QString() : value.mid(1, end - 1);
    }
    qsizetype end = 0;
    while (end < value.size() && !value[end].isSpace() && value[end] != QLatin1Char(';') &&
           value[end] != QLatin1Char('#'))
        ++end;
    return value.left(end);
}

} // namespace

std::optional<QVector<StatusLine>> parseStatus(const QByteArray& output)
{
    QVector<StatusLine> lines;
    for (const QByteArray& raw : output.split('\n')) {
        if (raw.size() > kMaxLineLength)
            return std::nullopt;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || isWarning(line))
            continue;
        std::optional<StatusLine> parsed = parseLine(line);
        if (!parsed)
            return std::nullopt;
        lines.append(*parsed);
    }
    return lines;
}

QString packageNameFromConf(const QByteArray& conf)
{
    static const QLatin1String key("PACKAGE_NAME");
    for (const QByteArray& raw : conf.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(key))
            continue;
        const QString rest = line.mid(key.size()).trimmed();
        if (rest.startsWith(QLatin1Char('=')))
            return unquoted(rest.mid(1).trimmed());
    }
    return QString();
}

ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs, qint64 maxBytes)
{
    ToolRun run;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return run;
    run.started = true;

    // Drained in slices, so that a limit is noticed while the tool is still writing.
    constexpr int kSliceMs = 100;
    QElapsedTimer clock;
    clock.start();
    const auto drain = [&] {
        run.output += process.readAllStandardOutput();
        run.errors += process.readAllStandardError();
        if (run.output.size() > maxBytes || run.errors.size() > maxBytes)
            run.tooMuchOutput = true;
    };
    while (process.state() != QProcess::NotRunning) {
        // Wakes as soon as the tool writes, so that a flood is stopped after one read, not after a
        // slice's worth of buffering.
        if (!process.waitForReadyRead(kSliceMs))
            process.waitForFinished(0);
        drain();
        if (run.tooMuchOutput || (timeoutMs >= 0 && clock.elapsed() > timeoutMs)) {
            process.kill();
            process.waitForFinished(-1);
            return run;
        }
    }
    drain();
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? process.exitCode() : -1;
    return run;
}

QString findDkmsProgram()
{
    const QString name = QStringLiteral("dkms");
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

} // namespace kvn::dkms
