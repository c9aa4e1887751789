// An mbox folder: its messages one by one, each read again at its offset, and the quoting of "From "
// lines undone and redone.

#include "FuzzInput.h"
#include "platform/stores/MboxFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kvn::mail::TMboxFile folder(kvn::fuzz::inputFile(data, size, "Inbox"));
    folder.LooksLikeMbox();
    folder.Format();
    qint64 previous = -1;
    folder.ForEach(1 << 16, [&](kvn::mail::TMboxMessage&& message) {
        KVN_FUZZ_REQUIRE(message.Offset > previous && message.Offset <= qint64(size));
        KVN_FUZZ_REQUIRE(message.End <= message.Next && message.Next <= qint64(size));
        previous = message.Offset;
        auto again = folder.ReadAt(message.Offset, 1 << 16);
        if (again)
            KVN_FUZZ_REQUIRE(again->Text == message.Text && again->Next == message.Next);
        kvn::mail::TMboxFile::MozillaStatus(message.Text);
        const QByteArray unquoted = kvn::mail::TMboxFile::Unquote(message.Text);
        KVN_FUZZ_REQUIRE(kvn::mail::TMboxFile::Unquote(kvn::mail::TMboxFile::Quote(unquoted)) == unquoted);
        return true;
    });
    return 0;
}
