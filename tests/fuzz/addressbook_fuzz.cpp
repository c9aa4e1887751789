// Thunderbird's address book (an SQLite file): every card read from whatever the file holds.

#include "FuzzInput.h"
#include "platform/stores/AddressBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList skipped;
    auto cards =
        kvn::abook::TAddressBook::ReadCards(kvn::fuzz::inputFile(data, size, "abook.sqlite"), skipped);
    (void)cards;
    return 0;
}
