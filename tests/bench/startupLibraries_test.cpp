// Which shared libraries a program loads at start: the dynamic loader lists them and exits when
// LD_TRACE_LOADED_OBJECTS is set, as ldd does.

#include <gtest/gtest.h>
#include <QProcess>

namespace {

struct TStartupLibrariesCase
{
    const char* name;
    const char* program;
    bool needsLld; // only lld leaves out a library that the linked code no longer calls
    QList<QByteArray> loaded;
    QList<QByteArray> notLoaded;
};

QByteArray startupLibrariesOf(const char* program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QString::fromUtf8(program), {});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

class StartupLibraries : public ::testing::TestWithParam<TStartupLibrariesCase>
{
};

TEST_P(StartupLibraries, OnlyWhatTheStartCalls)
{
    const TStartupLibrariesCase& c = GetParam();
#ifndef KORVANE_WITH_LLD
    if (c.needsLld)
        GTEST_SKIP() << "built without lld";
#endif
    const QByteArray list = startupLibrariesOf(c.program);
    for (const QByteArray& library : c.loaded)
        EXPECT_TRUE(list.contains(library)) << library.constData() << " missing from:\n" << list.constData();
    for (const QByteArray& library : c.notLoaded)
        EXPECT_FALSE(list.contains(library)) << library.constData() << " loaded:\n" << list.constData();
}

// gmime (with GObject, GIO, GPGME) is opened when the first mail is parsed, libcurl with the first
// cloud request, libcrypto with the first digest; the scan needs neither the network, the session
// bus, the databases nor the workbooks.
INSTANTIATE_TEST_SUITE_P(Programs, StartupLibraries,
                         ::testing::Values(TStartupLibrariesCase{"program",
                                                                 KORVANE_BINARY,
                                                                 false,
                                                                 {"libQt6Widgets.so", "libQt6Core.so"},
                                                                 {"libgmime", "libgpgme", "libgio-2.0",
                                                                  "libavformat", "libavcodec", "libcurl"}},
                                           TStartupLibrariesCase{"scanBench",
                                                                 KORVANE_SCAN_BENCH,
                                                                 true,
                                                                 {"libQt6Core.so"},
                                                                 {"libgmime", "libQt6Network", "libQt6DBus",
                                                                  "libsqlite3", "libxlsxwriter", "libfreexl",
                                                                  "libminizip", "libavformat", "libcrypto"}}),
                         [](const ::testing::TestParamInfo<TStartupLibrariesCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
