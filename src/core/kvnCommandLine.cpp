#include "core/kvnCommandLine.h"

#include <QDir>

namespace {

// Shell namespace paths hold "::"; they never name a folder on disk and are not handed over.
bool isNamespacePath(const QString& argument)
{
    return argument.contains(QLatin1String("::"));
}

bool isWaitSwitch(const QString& argument)
{
    return argument.compare(QLatin1String("-wait"), Qt::CaseInsensitive) == 0
           || argument.compare(QLatin1String("/wait"), Qt::CaseInsensitive) == 0;
}

} // namespace

TStartupPlan ParseCommandLine(const QStringList& args)
{
    TStartupPlan plan;
    if (args.size() == 1 && args.first() == QLatin1String("-uninstall")) {
        plan.uninstall = true;
        return plan;
    }

    // The switch needs a value after it, so it is never the last argument.
    if (args.size() >= 2) {
        for (qsizetype i = 0; i + 1 < args.size(); ++i) {
            if (!isWaitSwitch(args[i]))
                continue;
            bool ok = false;
            const int seconds = args[i + 1].toInt(&ok, 10);
            if (ok) {
                plan.startedAfterWait = true;
                plan.waitSeconds = qMax(0, seconds);
            }
            break;
        }
    }

    plan.allowMulti = !args.isEmpty() && args.first() == QLatin1String("-allowmulti");

    // Switches are queued too: the reader drops whatever is not an existing folder.
    for (const QString& argument : args) {
        if (!isNamespacePath(argument))
            plan.queued.append(argument);
    }
    return plan;
}

QString MakeArgumentAbsolute(const QString& argument, const QString& workingDirectory)
{
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('/')))
        return argument;
    const QString joined = workingDirectory + QLatin1Char('/') + argument;
    // The kernel resolves ".." after a symbolic link to the link target's parent, which text
    // cannot know. The working directory (getcwd) holds no links, so leading ".." steps are safe
    // to fold; a ".." further in is left for the kernel and names the same folder for any reader.
    bool leading = true;
    for (const QString& part : argument.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part != QLatin1String(".."))
            leading = false;
        else if (!leading)
            return joined;
    }
    return QDir::cleanPath(joined);
}
