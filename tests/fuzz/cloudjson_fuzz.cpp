// The cloud providers' listing answers: every entry of a page checked as a file or folder.

#include "FuzzInput.h"
#include "sources/Scanner.Clouds.DropBox.Json.h"
#include "sources/Scanner.Clouds.GoogleDrive.Json.h"

#include <QJsonDocument>

// Parses the input once as JSON and hands the same object to the Dropbox readers and then to the
// Google Drive ones, so a single input exercises both. Entries reach a metadata reader only when
// their list was accepted. No result is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(kvn::fuzz::bytes(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject answer = document.object();
    QString error;
    namespace DropBox = Scanner::Clouds::DropBox;
    namespace GoogleDrive = Scanner::Clouds::GoogleDrive;
    DropBox::TResponseListFolder folder;
    if (folder.FromJSon(answer, error)) {
        for (const QJsonObject& entry : folder.entries) {
            DropBox::TResponseMetadata m;
            m.FromJSon(entry, error);
        }
    }
    // The whole answer is read as one entry too, so this reader gets input even when the list was
    // refused.
    DropBox::TResponseMetadata single;
    single.FromJSon(answer, error);
    GoogleDrive::TResponseList list;
    if (list.FromJSon(answer, error)) {
        for (const QJsonObject& item : list.items) {
            GoogleDrive::TResponseMetadata m;
            if (m.FromJSon(item, error)) {
                m.IsNative();
                m.IsFolder();
            }
        }
    }
    return 0;
}
