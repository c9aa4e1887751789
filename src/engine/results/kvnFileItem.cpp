#include "engine/results/kvnFileItem.h"

#include "core/kvnSettings.h"
#include "engine/scan/kvnBlockPool.h"
#include "engine/scan/kvnHash.h"

#include <QMutex>

#include <atomic>

bool MasterSelectWarning = false;

namespace {

std::shared_ptr<IItemSelectionService>& selectionService()
{
    static std::shared_ptr<IItemSelectionService> service;
    return service;
}

TBlockPool& itemPool()
{
    static auto* pool = new TBlockPool(sizeof(TFileItem)); // never destroyed: items may outlive it
    return *pool;
}

// The devices items were found on, by index; index 0 stands for an unknown device. Entries are
// written once under the lock and never change, so a read takes no lock.
class TDeviceTable
{
public:
    static TDeviceTable& Instance()
    {
        static TDeviceTable table;
        return table;
    }
    quint16 Index(quint64 device)
    {
        if (device == 0)
            return 0;
        const quint32 known = m_count.load(std::memory_order_acquire);
        for (quint32 i = 1; i < known; ++i) {
            if (m_devices[i] == device)
                return quint16(i);
        }
        QMutexLocker lock(&m_lock);
        const quint32 count = m_count.load(std::memory_order_relaxed);
        for (quint32 i = known; i < count; ++i) {
            if (m_devices[i] == device)
                return quint16(i);
        }
        // Past the table's end the device stays unknown: an action then takes the file for another
        // one and leaves it alone, the safe side.
        if (count == kMaxDevices)
            return 0;
        m_devices[count] = device;
        m_count.store(count + 1, std::memory_order_release);
        return quint16(count);
    }
    quint64 Device(quint16 index) const { return m_devices[index]; }

private:
    static constexpr quint32 kMaxDevices = 1u << 16;
    QMutex m_lock;
    std::atomic<quint32> m_count{1};
    quint64 m_devices[kMaxDevices] = {};
};

const QString& emptyText()
{
    static const QString empty;
    return empty;
}

} // namespace

void SetItemSelectionService(std::shared_ptr<IItemSelectionService> service)
{
    selectionService() = std::move(service);
}

TFileItem::TFileItem() = default;
TFileItem::~TFileItem() = default;

// A million items take a megabyte for every byte of one.
static_assert(sizeof(TFileItem) <= 64, "a result item grew past 64 bytes");

void* TFileItem::operator new(std::size_t bytes)
{
    Q_ASSERT(bytes == sizeof(TFileItem));
    return itemPool().Take();
}

void TFileItem::operator delete(void* item)
{
    itemPool().Give(item);
}

TBlockPool& TFileItem::TSide::Pool()
{
    static auto* pool = new TBlockPool(sizeof(TSide)); // never destroyed, as the items' pool
    return *pool;
}

void* TFileItem::TSide::operator new(std::size_t bytes)
{
    Q_ASSERT(bytes == sizeof(TSide));
    return Pool().Take();
}

void TFileItem::TSide::operator delete(void* side)
{
    Pool().Give(side);
}

TFileItem::TSide& TFileItem::Side()
{
    if (!fSide)
        fSide = std::make_unique<TSide>();
    return *fSide;
}

void TFileItem::SetActionGroup(qint32 group)
{
    if (group != 0 || fSide)
        Side().actionGroup = group;
}

void TFileItem::SetActionType(quint8 type)
{
    if (type != kNoFileItemAction || fSide)
        Side().actionType = type;
}

quint64 TFileItem::Device() const
{
    return TDeviceTable::Instance().Device(fDevice);
}

void TFileItem::SetDevice(quint64 device)
{
    fDevice = TDeviceTable::Instance().Index(device);
}

QString TFileItem::FullPath() const
{
    // Made in one piece: this runs for every file a scan reads.
    const QString& folder = Path();
    const QStringView name = Name.View();
    const bool slash = !folder.endsWith(QLatin1Char('/'));
    QString path;
    path.reserve(folder.size() + (slash ? 1 : 0) + name.size());
    path.append(folder);
    if (slash)
        path.append(QLatin1Char('/'));
    path.append(name);
    return path;
}

QDateTime TFileItem::ModifiedDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(ModifiedMSecs());
}

TKvnHash& TFileItem::Hash()
{
    TSide& side = Side();
    if (!side.hash)
        side.hash = std::make_unique<TKvnHash>();
    return *side.hash;
}

TFileItemExtra& TFileItem::Extra()
{
    TSide& side = Side();
    if (!side.extra)
        side.extra = std::make_unique<TFileItemExtra>();
    return *side.extra;
}

const QString& TFileItem::TargetPath() const
{
    return ExtraPtr() ? ExtraPtr()->fTargetPath : emptyText();
}

void TFileItem::SetSelected(TFileItem* item, bool value)
{
    IItemSelectionService* service = selectionService().get();
    if (service && !service->MainWindowAvailable())
        return;
    if (item->fSelected == value)
        return;
    if (value && item->Master && MasterSelectWarning && service) {
        bool disableWarning = false;
        const bool yes = service->ConfirmMasterSelect(disableWarning);
        MasterSelectWarning = !disableWarning;
        if (!yes) {
            item->fSelected = false;
            return;
        }
    }
    item->fSelected = value;
}

void TFileItem::SetProcessed(TFileItem* item, bool value)
{
    item->fProcessed = value;
    if (value)
        SetSelected(item, false);
}

void TFileItem::SetTargetPath(TFileItem* item, const QString& path)
{
    // No "\\?\" long-path form on Linux: the path is kept as given. An empty path on an item
    // without the extra block needs no block.
    if (path.isEmpty() && !item->ExtraPtr())
        return;
    item->Extra().fTargetPath = path;
}

bool TFileItem::HasRequiredTags(const TFileItem* item)
{
    const TMusicTagsInfo* tags = item->MusicTags();
    if (!tags)
        return false;
    const TMusicTagsOptions options = Settings.MusicTagsOptions;
    const struct
    {
        TMusicTagsOption option;
        const QString* text;
    } required[] = {{mtTitle, &tags->Title}, {mtArtist, &tags->Artist},     {mtAlbum, &tags->Album},
                    {mtTrack, &tags->Track}, {mtYear, &tags->Year},         {mtGenre, &tags->Genre},
                    {mtDuration, &tags->Duration}, {mtBitRate, &tags->BitRate}};
    for (const auto& r : required) {
        if (options.contains(r.option) && r.text->isEmpty())
            return false;
    }
    return !(options.contains(mtTrack) && tags->Track == QLatin1String("0"));
}
