// A settings file: decoded, parsed, every value read in every form, and written back out; the text
// written parses to the same sections and values.

#include "core/kvnIniFile.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    const QString text = KvnDecodeText(bytes);
    TMemIniFile ini;
    ini.SetText(bytes);
    const QStringList sections = ini.ReadSections();
    for (const QString& section : sections) {
        for (const QString& key : ini.ReadSection(section)) {
            ini.ReadInteger(section, key, 0);
            ini.ReadBool(section, key, false);
            ini.ReadFloat(section, key, 0);
            ini.ReadBinaryStream(section, key);
        }
        ini.ReadSectionValues(section);
    }
    // The file is written as UTF-8: text that UTF-8 cannot hold (a lone half of a UTF-16 pair)
    // comes back replaced.
    if (QString::fromUtf8(text.toUtf8()) != text)
        return 0;
    TMemIniFile again;
    again.SetText(ini.GetBytes());
    KVN_FUZZ_REQUIRE(again.ReadSections() == sections);
    for (const QString& section : sections) {
        for (const QString& key : ini.ReadSection(section))
            KVN_FUZZ_REQUIRE(again.ReadString(section, key, QString()) ==
                             ini.ReadString(section, key, QString()));
    }
    return 0;
}
