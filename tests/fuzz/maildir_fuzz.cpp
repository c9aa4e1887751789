// The names in a Maildir store: a message file's unique name and delivery time, and a folder's name.

#include "FuzzInput.h"
#include "platform/stores/MaildirStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString name = QString::fromUtf8(kvn::fuzz::bytes(data, size));
    using kvn::mail::TMaildirStore;
    const QString unique = TMaildirStore::UniqueName(name);
    KVN_FUZZ_REQUIRE(name.startsWith(unique));
    TMaildirStore::DeliveryTime(unique);
    TMaildirStore::DecodeFolderName(name);
    TMaildirStore::IsTrashName(name);
    return 0;
}
