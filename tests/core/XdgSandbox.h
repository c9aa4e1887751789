#pragma once

#include "core/kvnSettings.h"

#include <gtest/gtest.h>
#include <QByteArray>
#include <QTemporaryDir>

// Points the XDG folders into a fresh temporary folder for one test and puts them back after,
// so that no test reads or writes the user's own settings and logs.
class XdgSandbox
{
public:
    XdgSandbox()
    {
        EXPECT_TRUE(m_dir.isValid());
        for (const char* name : kNames) {
            m_saved.push_back(qgetenv(name));
            m_wasSet.push_back(qEnvironmentVariableIsSet(name));
        }
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_STATE_HOME", (m_dir.path() + QStringLiteral("/state")).toUtf8());
        qputenv("XDG_DATA_HOME", (m_dir.path() + QStringLiteral("/data")).toUtf8());
        Settings.ResetPaths();
        Settings.FreeSettingsIniFile();
    }
    ~XdgSandbox()
    {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (m_wasSet[i])
                qputenv(kNames[i], m_saved[i]);
            else
                qunsetenv(kNames[i]);
        }
        Settings.ResetPaths();
        Settings.FreeSettingsIniFile();
    }
    QString path() const { return m_dir.path(); }

private:
    static constexpr const char* kNames[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"};
    QTemporaryDir m_dir;
    std::vector<QByteArray> m_saved;
    std::vector<bool> m_wasSet;
};
