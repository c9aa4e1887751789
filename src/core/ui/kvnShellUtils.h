#pragma once

#include <functional>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// Opening files and folders through the desktop. Each verb takes a full path; none blocks on
// the program it starts. Every verb answers whether the desktop took the request.

// Starts a program detached; replaced by tests so that nothing is really launched.
using TShellLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;
void SetShellLauncher(TShellLauncher launcher); // an empty one restores QProcess::startDetached

// A file:// URL of a path, its bytes percent-encoded, so that any file name survives.
QUrl FileUrl(const QString& path);

// Opens a path (or a web address) with its default application; nothing for an empty text.
bool ShellOpen(const QString& path);
// Calls `failed` when no program could open a folder or an address: the user is told so with the
// headline (translated already) and the path, which the message shows as text to select and copy.
std::function<void()> TellNotOpened(const QString& headline, const QString& path);
// Opens a web address (or a file) in its default application, and calls `failed` on the GUI thread
// when the desktop could not: no opener, or one that ended with an error (xdg-open without a
// browser). It does not wait: an opener that is still running once the browser shows has worked.
void OpenWebAddress(const QString& address, QObject* context, std::function<void()> failed);
// The default action; when that fails and openWith is set, the application chooser follows.
bool ShellExecuteFile(const QString& path, bool openWith);
// The desktop portal's application chooser for the file.
bool ShellOpenWith(const QString& path);
// Opens a folder with the desktop's opener; `failed` as for OpenWebAddress (no file manager).
void OpenFolder(const QString& folder, QObject* context, std::function<void()> failed);
// Shows the item selected in the file manager (org.freedesktop.FileManager1), else opens its folder;
// `failed` runs when neither could, as for OpenWebAddress.
void ShowInFolder(const QString& path, QObject* context, std::function<void()> failed);
// The file manager's properties of the item; without one, the program's own properties window.
bool ShellProperties(const QString& path, QWidget* parent = nullptr);
// The user's trash in the file manager, else its folder of trashed files; `failed` as for
// OpenWebAddress.
void OpenRecycleBin(QObject* context, std::function<void()> failed);
