// The form base: no full screen, the last form made, modal windows keep their designed fonts.
#include "core/ui/kvnFormBase.h"

#include <gtest/gtest.h>
#include <QLabel>

namespace {

TEST(FormBase, fullScreenStaysOffWhateverIsWritten)
{
    TKvnForm form;
    form.SetFullScreen(true);
    form.SetShowFullScreenIcon(true);
    EXPECT_FALSE(form.FullScreen());
    EXPECT_FALSE(form.ShowFullScreenIcon());
}

TEST(FormBase, theLastFormMade_isTheOneWhoseWindowWasMadeLast)
{
    TKvnForm first, second;
    first.show();
    EXPECT_EQ(TKvnForm::LastFormWindow(), &first);
    second.show();
    EXPECT_EQ(TKvnForm::LastFormWindow(), &second);
    first.hide();
    first.show(); // the window exists already: it is not made again
    EXPECT_EQ(TKvnForm::LastFormWindow(), &second);
}

TEST(FormBase, aModalForm_keepsItsDesignedFontSizes)
{
    // Qt scales for the screen already; a second reduction would shrink the text.
    TKvnForm form;
    auto* label = new QLabel(QStringLiteral("text"), &form);
    QFont font = label->font();
    font.setPointSizeF(15);
    label->setFont(font);
    form.setWindowModality(Qt::ApplicationModal);
    form.show();
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 15.0);
    form.hide();
}

TEST(FormBase, forceForeground_restoresAMinimisedWindow)
{
    TKvnForm form;
    form.showMinimized();
    ForceForegroundWindow(&form);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
    ForceForegroundWindow(nullptr);
}

} // namespace
