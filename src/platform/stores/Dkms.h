#pragma once

#include <optional>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The DKMS command-line tool: running it with its output captured, and reading what it prints and
// the dkms.conf files it keeps. Knows nothing of windows or of how the program shows modules.
namespace kvn::dkms {

// One line of `dkms status`: a module version and, for a built or installed one, the kernel and
// architecture it was built for. State is "added", "built", "installed" or "installed-weak": the
// word right after the colon. What follows it ("(WARNING! Diff between built and installed
// module!)", "(original_module exists)", "from <kernel>") is kept as it stands in `note`.
struct StatusLine
{
    QString module;
    QString version;
    QString kernel; // empty for "added"
    QString arch;   // empty for "added"
    QString state;
    QString note; // empty when the state word ends the line

    bool operator==(const StatusLine&) const = default;
};

// Reads the whole standard output of `dkms status`, in both the layout of DKMS 3 ("name/version,
// kernel, arch: state") and the older one ("name, version, kernel, arch: state"). Empty lines and
// warning lines are skipped. Any other line that is not a status line makes the whole reading
// fail (nullopt): a list with a line missing would be wrong without saying so.
std::optional<QVector<StatusLine>> parseStatus(const QByteArray& output);

// The value of the first PACKAGE_NAME assignment of a dkms.conf text, its quotes removed; empty
// when there is none. The file is a shell script, but only plain assignments are read.
QString packageNameFromConf(const QByteArray& conf);

// What a finished run of the tool left behind.
struct ToolRun
{
    bool started = false;
    bool finished = false; // ended by itself, not killed for a limit
    int exitCode = -1;
    bool tooMuchOutput = false;
    QByteArray output; // standard output
    QByteArray errors; // standard error

    bool ok() const { return started && finished && exitCode == 0 && !tooMuchOutput; }
};

// Runs a program with an empty standard input and the C locale, collecting standard output and
// standard error separately. More than maxBytes on either channel, or a run longer than timeoutMs
// (negative: no limit), ends the process. Blocks the calling thread; safe on any thread.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs, qint64 maxBytes);

// The dkms executable: found on PATH or in the system folders that a user's PATH often lacks
// (/usr/sbin, /sbin, /usr/local/sbin); empty when there is none.
QString findDkmsProgram();

} // namespace kvn::dkms
