#include "engine/scan/kvnFileFilters.h"

#include <gtest/gtest.h>

namespace {

// "Protect System Files" goes by the folder a file lies in, not by its name: the names the other
// platform keeps its drivers and libraries under are ordinary files in a user's folders here.
TEST(ProtectSystemFiles, SkipsTheFilesOfSystemFoldersOnly)
{
    const struct
    {
        const char* folder;
        const char* name;
        bool skipped;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu", "libc.so.6", true},
        {"/usr/share/doc/bash", "README", true},
        {"/etc", "passwd", true},
        {"/boot", "vmlinuz", true},
        {"/bin", "ls", true},
        {"/sbin", "init", true},
        {"/lib64", "ld-linux-x86-64.so.2", true},
        {"/opt/tool", "tool.dat", true},
        {"/var/lib/dpkg", "status", true},
        {"/snap/core22/1", "meta.yaml", true},
        {"/run/user/1000", "bus", true},
        {"/run/media/ann/stick", "driver.sys", false},
        {"/home/ann/old-pc", "kernel32.dll", false},
        {"/home/ann/old-pc", "ntoskrnl.sys", false},
        {"/home/ann/old-pc", "comctl.ocx", false},
        {"/home/ann/old-pc", "printer.drv", false},
        {"/home/ann/old-pc", "command.com", false},
        {"/home/ann/game", "save.dat", false},
        {"/home/ann/etc", "notes.txt", false},
        {"/usrdata", "a.txt", false},
        {"/var/library", "b.txt", false},
        {"/var/log", "syslog", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
        const QString folder = QString::fromUtf8(c.folder);
        TFileFilterOptions filter;
        filter.includeMasks = TFileMaskList({QStringLiteral("*")});
        TFileFacts file;
        file.name = QString::fromUtf8(c.name);
        file.size = 10;
        file.systemFolder = IsSystemFilePath(folder);
        EXPECT_EQ(IsSystemFilePath(folder + QLatin1Char('/') + file.name), c.skipped);

        filter.options = {soProtectSystem};
        const char* reason = FileSkipReason(filter, file);
        EXPECT_STREQ(reason, c.skipped ? KvnSkipReason::ProtectFiles : nullptr);
        // Without the option the same file is taken wherever it lies.
        filter.options = {};
        EXPECT_EQ(FileSkipReason(filter, file), nullptr);
    }
}

TEST(ProtectSystemFiles, NoPathIsNoSystemFile)
{
    EXPECT_FALSE(IsSystemFilePath(QString()));
    EXPECT_FALSE(IsSystemFilePath(QStringLiteral("/")));
}

} // namespace

// The boot files of the old systems are left out in any case of their names; a name of another
// length, or the same length and other letters, is not one of them.
TEST(BootFiles, KnownInAnyCaseAndNothingElse)
{
    const struct
    {
        const char* name;
        bool boot;
    } cases[] = {
        {"boot.ini", true},      {"BOOT.INI", true},       {"autoexec.bat", true},  {"Pagefile.Sys", true},
        {"ntldr", true},         {"io.sys", true},         {"boot.ini.bak", false}, {"xboot.ini", false},
        {"boot.inf", false},     {"ntld", false},          {"msdos.sy", false},     {"", false},
        {"NTDETECT.CON", false}, {"pagefile.sys ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBootFileName(QString::fromUtf8(c.name)), c.boot) << c.name;
}
