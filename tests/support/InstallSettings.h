/*
 * Writes a settings file into a temporary folder and points XDG_CONFIG_DIRS there while the object
 * lives, then puts the variable back.
 */
#pragma once

#include "support/WriteFile.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace kvntest {

// Install settings of a test: XDG_CONFIG_DIRS points at a folder of its own.
class InstallSettings
{
public:
    explicit InstallSettings(const QByteArray& content)
    {
        m_saved = qgetenv("XDG_CONFIG_DIRS");
        // Kept apart from the value, because qgetenv gives an empty array both for an unset
        // variable and for one set to nothing.
        m_wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_DIRS");
        QDir(m_dir.path()).mkpath(QStringLiteral("Korvane"));
        kvntest::WriteFile(m_dir.filePath(QStringLiteral("Korvane/install.conf")), "[General]\n" + content);
        qputenv("XDG_CONFIG_DIRS", (QStringLiteral("/nonexistent/xdg:") + m_dir.path()).toUtf8());
    }
    ~InstallSettings()
    {
        if (m_wasSet)
            qputenv("XDG_CONFIG_DIRS", m_saved);
        else
            qunsetenv("XDG_CONFIG_DIRS");
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_wasSet = false;
};

} // namespace kvntest
