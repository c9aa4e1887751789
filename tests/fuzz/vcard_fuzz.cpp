// vCard files: every card read, and an address appended to the file and read back.

#include "FuzzInput.h"
#include "platform/stores/VCard.h"

// Parses the input, checks that each property's range lies inside it, then, for a file of exactly
// one card, appends an address and parses the result again. Input that the parser or AppendEmails
// refuses ends the run without failing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = kvn::fuzz::bytes(data, size);
    auto cards = kvn::vcard::ParseVCards(bytes);
    if (!cards)
        return 0;
    for (const auto& card : *cards) {
        card.DisplayName();
        for (const auto& property : card.Properties)
            KVN_FUZZ_REQUIRE(0 <= property.Begin && property.Begin <= property.End &&
                             property.End <= bytes.size());
    }
    if (cards->size() != 1)
        return 0;
    // A constant instead of the clock, so an input that failed once meets the same date when
    // replayed.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    auto appended = kvn::vcard::AppendEmails(bytes, {kvn::vcard::TNewEmail("new@example.org")}, {}, when);
    if (!appended)
        return 0;
    auto again = kvn::vcard::ParseVCards(*appended);
    KVN_FUZZ_REQUIRE(again && again->size() == 1);
    KVN_FUZZ_REQUIRE(again->front().Emails.contains(QStringLiteral("new@example.org")));
    return 0;
}
