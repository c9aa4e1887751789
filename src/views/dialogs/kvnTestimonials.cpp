/*
 * Rotates press quotes through the labels of a panel. LoadTestimonials turns a JSON array into
 * entries, the constructor shows one at once, and ShowNext then re-arms a single-shot timer that
 * calls it again. The position is kept in g_nextIndex, outside the object, so a rotator made later
 * carries on where the last one stopped. CreateTestimonials and FreeTestimonials manage the
 * instance that Testimonials hands out, which is null outside that span.
 */
#include "views/dialogs/kvnTestimonials.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/ui/kvnWidgetUtils.h"

#include <cmath>
#include <memory>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>

// The quotes live in the widget library, which the linker would drop without this reference;
// Q_INIT_RESOURCE cannot stand inside a namespace.
static void initTestimonialResources()
{
    Q_INIT_RESOURCE(testimonials);
}

namespace {

int g_nextIndex = 0;
std::unique_ptr<TTestimonials> g_instance;

// A quotes list is a few lines; anything much larger is not one.
constexpr qint64 kMaxListBytes = 256 * 1024;

} // namespace

QVector<TTestimInfo> TTestimonials::LoadTestimonials(const QString& fileName)
{
    QVector<TTestimInfo> entries;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxListBytes)
        return entries;
    // Malformed text gives a null document, and array() is empty for that as well as for a
    // top-level object, so the loop simply does not run. A field that is absent or not a string
    // becomes an empty string below.
    const QJsonArray list = QJsonDocument::fromJson(file.read(kMaxListBytes)).array();
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        TTestimInfo info{entry.value(QLatin1String("Logo")).toString(),
                         entry.value(QLatin1String("Testim")).toString(),
                         entry.value(QLatin1String("Sign")).toString()};
        if (!info.Testim.trimmed().isEmpty())
            entries.append(info);
    }
    return entries;
}

QVector<TTestimInfo> TTestimonials::LoadTestimonials()
{
    initTestimonialResources();
    return LoadTestimonials(QStringLiteral(":/testimonials/testimonials.json"));
}

int TTestimonials::NextIndex()
{
    return g_nextIndex;
}

void TTestimonials::SetNextIndex(int index)
{
    g_nextIndex = index;
}

TTestimonials::TTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign,
                             QVector<TTestimInfo> entries)
    : fTestims(std::move(entries)), flayTestim(layTestim), fImgLogo(ImgLogo), fLbTestimonials(LbTestim),
      fLbSign(LbSign)
{
    // The assertion stops a debug build. In a release build the branch below empties the list
    // instead, which sends the constructor down the same path as having no quotes: the panel is
    // hidden and the timer is not started.
    Q_ASSERT_X(layTestim && ImgLogo && LbTestim, "TTestimonials", "One of the parameters is nil");
    if (!layTestim || !ImgLogo || !LbTestim) {
        Logger().WriteLog(QStringLiteral("TTestimonials.Create:  One of the parameters is nil"), lsvError);
        fTestims.clear();
    }
    if (fImgLogo)
        fImgLogo->clear();
    if (fLbTestimonials)
        fLbTestimonials->clear();
    if (fLbSign)
        fLbSign->clear();
    fTimer.setInterval(kIntervalMs);
    fTimer.setSingleShot(true);
    connect(&fTimer, &QTimer::timeout, this, &TTestimonials::ShowNext);
    if (fTestims.isEmpty()) {
        if (flayTestim)
            flayTestim->hide();
        return;
    }
    // The labels are filled before the panel is shown, so it does not appear empty.
    ShowNext();
    flayTestim->show();
}

TTestimonials::~TTestimonials()
{
    fTimer.stop();
    // The controls belong to others and may already be destroyed; QPointer has then turned null,
    // and this test skips them.
    if (flayTestim)
        flayTestim->hide();
}

void TTestimonials::ShowNext()
{
    fTimer.stop();
    if (fTestims.isEmpty() || !fLbTestimonials)
        return;
    // SetNextIndex stores any number, and the index may come from a rotator with a longer list, so
    // the range is checked here, right before use.
    if (g_nextIndex < 0 || g_nextIndex >= fTestims.size())
        g_nextIndex = 0;
    const TTestimInfo& entry = fTestims[g_nextIndex];
    if (fImgLogo) {
        initTestimonialResources();
        const QPixmap logo(QStringLiteral(":/testimonials/") + entry.Logo);
        fImgLogo->setPixmap(logo); // a missing picture leaves the place empty
    }
    const QString quote = QLatin1Char('"') + Translate(entry.Testim) + QLatin1Char('"');
    fLbTestimonials->setText(quote);
    fLbTestimonials->setWordWrap(true);
    // As many lines as the quote needs at the label's width.
    const qreal oneLine = FitTextWidth(fLbTestimonials->font(), quote, fLbTestimonials->parentWidget());
    const int width = qMax(1, fLbTestimonials->width());
    // Rounded up, so a started line gets its full height: a quote 950 pixels long in a 400 pixel
    // label gives 2.375, thus 3 lines. The lower bounds of 1 avoid a division by zero and a label
    // without height.
    const int lines = qMax(1, int(std::ceil(oneLine / width)));
    fLbTestimonials->setFixedHeight(lines * fLbTestimonials->fontMetrics().height());
    if (fLbSign)
        fLbSign->setText(QStringLiteral("......") + entry.Sign);
    // Advanced after showing, so the index names the quote still to come. With 3 entries, 2 is
    // followed by 0; a single entry is shown again and again.
    g_nextIndex = (g_nextIndex + 1) % fTestims.size();
    fTimer.start();
}

void CreateTestimonials(QWidget* layTestim, QLabel* ImgLogo, QLabel* LbTestim, QLabel* LbSign)
{
    // While an instance exists, the controls passed in are ignored and the list is not read;
    // FreeTestimonials must come first to move the rotator to other controls.
    if (!g_instance)
        g_instance = std::make_unique<TTestimonials>(layTestim, ImgLogo, LbTestim, LbSign,
                                                     TTestimonials::LoadTestimonials());
}

void FreeTestimonials()
{
    g_instance.reset();
}

TTestimonials* Testimonials()
{
    return g_instance.get();
}
