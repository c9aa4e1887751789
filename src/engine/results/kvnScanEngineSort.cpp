#include "engine/results/kvnScanEngineSort.h"

#include "engine/scan/kvnScanEngine.h"

#include <algorithm>

namespace {

template <typename T>
int threeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareText(QStringView a, QStringView b)
{
    return threeWay(a.compare(b, Qt::CaseSensitive), 0);
}

// Whole numbers when both texts are whole numbers, else the texts themselves: "320 kbps" is text.
int compareTagNumber(const QString& a, const QString& b)
{
    bool okA = false, okB = false;
    const qint64 x = a.toLongLong(&okA);
    const qint64 y = b.toLongLong(&okB);
    return okA && okB ? threeWay(x, y) : compareText(a, b);
}

// Decimal numbers are written with "." whatever the user's locale.
int compareTagDecimal(const QString& a, const QString& b)
{
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA);
    const double y = b.toDouble(&okB);
    return okA && okB ? threeWay(x, y) : compareText(a, b);
}

const TEmailInfo& emailOf(const TFileItem* item)
{
    static const TEmailInfo none;
    const TEmailInfo* info = item->Emails();
    return info ? *info : none;
}

int compareDate(const QDateTime& a, const QDateTime& b)
{
    return threeWay(a.isValid() ? a.toMSecsSinceEpoch() : LLONG_MIN, b.isValid() ? b.toMSecsSinceEpoch() : LLONG_MIN);
}

// A name with its first code units packed into numbers that compare as the units do, so that most
// comparisons of a sort touch neither the item nor its text.
struct TNameKey
{
    static constexpr qsizetype kUnits = 12;
    quint64 head[kUnits / 4];
    const QChar* text;
    quint32 size;
    quint32 index; // place in the list before the sort: equal names keep their order

    // The name must outlive the key: the key points into its text.
    TNameKey(QStringView name, quint32 at)
        : head{}, text(name.constData()), size(quint32(name.size())), index(at)
    {
        for (qsizetype i = 0; i < std::min(name.size(), kUnits); ++i)
            head[i / 4] |= quint64(name[i].unicode()) << (48 - 16 * (i % 4));
    }

    // Code-unit order, as compareText.
    int compare(const TNameKey& other) const
    {
        for (size_t w = 0; w < std::size(head); ++w)
            if (head[w] != other.head[w])
                return head[w] < other.head[w] ? -1 : 1;
        // Equal heads: a name that ends within them is a prefix of the other (padding is zero).
        const QStringView rest = size > kUnits ? QStringView(text + kUnits, size - kUnits) : QStringView();
        const QStringView otherRest =
            other.size > kUnits ? QStringView(other.text + kUnits, other.size - kUnits) : QStringView();
        if (rest.isEmpty() || otherRest.isEmpty())
            return threeWay(size, other.size);
        return threeWay(rest.compare(otherRest, Qt::CaseSensitive), 0);
    }
};

// The stable sort by name: indexes ordered by the packed keys, then the list put in that order.
void sortByName(TFileItemList& files, TColumnSortOrder order)
{
    std::vector<TNameKey> keys;
    keys.reserve(size_t(files.Count()));
    quint32 at = 0;
    for (PFileItem item : files)
        keys.emplace_back(item->Name.View(), at++);
    const bool descending = order == soDesc;
    std::sort(keys.begin(), keys.end(), [descending](const TNameKey& a, const TNameKey& b) {
        const int c = a.compare(b);
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.index < b.index;
    });
    std::vector<quint32> places(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        places[i] = keys[i].index;
    keys = {};
    files.Permute(places);
}

} // namespace

int TColumnComparer::Compare(const TFileItem* Left, const TFileItem* Right) const
{
    if (fIndex >= 5 && fIndex <= 12) {
        // Items without tags come first in both directions.
        const bool hasLeft = Left->MusicTags() != nullptr;
        const bool hasRight = Right->MusicTags() != nullptr;
        if (!hasLeft || !hasRight)
            return int(hasLeft) - int(hasRight);
    }
    const int result = CompareColumn(Left, Right);
    return fOrder == soDesc ? -result : result;
}

int TColumnComparer::CompareColumn(const TFileItem* Left, const TFileItem* Right) const
{
    const TMusicTagsInfo* tl = Left->MusicTags();
    const TMusicTagsInfo* tr = Right->MusicTags();
    switch (fIndex) {
    case 0:
    case 24:
        return compareText(Left->Name.View(), Right->Name.View());
    case 1:
    case 13:
    case 20:
        return Left->PathId == Right->PathId ? 0 : compareText(Left->Path(), Right->Path());
    case 2:
    case 14:
    case 21:
        return threeWay(Left->Size, Right->Size);
    case 3:
    case 15:
    case 22:
        return threeWay(Left->DupGroup, Right->DupGroup);
    case 4:
    case 23:
        return threeWay(Left->Modified, Right->Modified);
    case 5: return compareText(tl->Title, tr->Title);
    case 6: return compareText(tl->Artist, tr->Artist);
    case 7: return compareText(tl->Album, tr->Album);
    case 8: return compareTagNumber(tl->Track, tr->Track);
    case 9: return compareTagNumber(tl->Year, tr->Year);
    case 10: return compareText(tl->Genre, tr->Genre);
    case 11: return compareTagDecimal(tl->Duration, tr->Duration);
    case 12: return compareTagNumber(tl->BitRate, tr->BitRate);
    case 16: return compareText(emailOf(Left).From, emailOf(Right).From);
    case 17: return compareText(emailOf(Left).To_, emailOf(Right).To_);
    case 18: return compareText(emailOf(Left).Subject, emailOf(Right).Subject);
    case 19: return compareDate(emailOf(Left).ReceivedDate, emailOf(Right).ReceivedDate);
    case 25: return compareText(emailOf(Left).Address1, emailOf(Right).Address1);
    case 26: return compareText(emailOf(Left).Address2, emailOf(Right).Address2);
    case 27: return compareText(emailOf(Left).Address3, emailOf(Right).Address3);
    case 28: return threeWay(Left->MediaInfo & 1, Right->MediaInfo & 1);
    case 29: return threeWay(Left->MediaInfo & 4, Right->MediaInfo & 4);
    case 30: return threeWay(int(Left->Master), int(Right->Master));
    default: return 0;
    }
}

kvn::Status TScanEngine::SortResults(int AColIndex, TColumnSortOrder ASortOrder)
{
    if (!TColumnComparer::ValidColumn(AColIndex))
        return kvn::Error{0, QStringLiteral("Invalid column index")};
    const TColumnComparer comparer(AColIndex, ASortOrder);
    // The tag-number order is not transitive ("9" < "10" < "2/12" < "9"), which std::sort does not
    // allow; the merge sort stays within the list whatever the comparer says.
    if (AColIndex == 0 || AColIndex == 24)
        sortByName(fFiles, ASortOrder);
    else
        fFiles.StableSort([&](PFileItem a, PFileItem b) { return comparer.Compare(a, b) < 0; });
    // Number the runs of equal groups for row shading: sorted by group, each group is one run.
    quint32 run = 0, previous = 0;
    for (PFileItem item : fFiles) {
        if (item->DupGroup != previous)
            ++run;
        previous = item->DupGroup;
        item->SortGroup = run;
    }
    return {};
}
