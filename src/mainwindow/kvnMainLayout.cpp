// The window's layout after a change of its size: the folder lists, the result page (its preview
// panel and category captions), and the step buttons sized to their captions.
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"

#include <QPushButton>
#include <QScopeGuard>

namespace {

// Around the caption of a step button: the caption's own left margin and the button's.
constexpr int kStepCaptionMargin = 7;
const QString kStepFontFamily = QStringLiteral("HelveticaNeueLT Com 65 Md");

} // namespace

void TfmMain::FormResize()
{
    if (fInFormResize || fExiting)
        return;
    fInFormResize = true;
    const auto done = qScopeGuard([this] { fInFormResize = false; });
    fSetup->ReinitDirectoryControlsView(false);
    if (fResults->PreviewPanel() && fResults->PreviewPanel()->isVisible())
        fResults->AlignPreviewPanel();
    fResults->AlignCategoryButtons();
}

void TfmMain::RefreshStep3Button()
{
    if (!cbStep3)
        return;
    const bool english = Settings.TranslationLanguageCode == QLatin1String("en");
    QFont font = cbStep3->font();
    font.setFamily(kStepFontFamily);
    font.setPixelSize(english ? 20 : 18);
    cbStep3->setFont(font);
    const int caption = QFontMetrics(font).horizontalAdvance(cbStep3->text());
    // Never narrower than the style needs to draw the whole caption.
    cbStep3->setMinimumWidth(0);
    cbStep3->setMaximumWidth(QWIDGETSIZE_MAX);
    cbStep3->setFixedWidth(qMax(caption + 2 * kStepCaptionMargin, cbStep3->sizeHint().width()));
}
