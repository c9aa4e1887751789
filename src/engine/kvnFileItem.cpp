#include "engine/kvnFileItem.h"

#include "core/kvnSettings.h"
#include "engine/kvnHash.h"

bool MasterSelectWarning = false;

namespace {

std::shared_ptr<IItemSelectionService>& selectionService()
{
    static std::shared_ptr<IItemSelectionService> service;
    return service;
}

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

QString TFileItem::FullPath() const
{
    const QString& folder = Path();
    if (folder.endsWith(QLatin1Char('/')))
        return folder + Name;
    return folder + QLatin1Char('/') + Name;
}

QDateTime TFileItem::ModifiedDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(ModifiedMSecs());
}

TKvnHash& TFileItem::Hash()
{
    if (!fHash)
        fHash = std::make_unique<TKvnHash>();
    return *fHash;
}

TFileItemExtra& TFileItem::Extra()
{
    if (!fExtra)
        fExtra = std::make_unique<TFileItemExtra>();
    return *fExtra;
}

const QString& TFileItem::TargetPath() const
{
    return fExtra ? fExtra->fTargetPath : emptyText();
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
    if (path.isEmpty() && !item->fExtra)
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
