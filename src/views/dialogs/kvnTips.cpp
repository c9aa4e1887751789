/*
 * Shows quick tips in a frameless dialog and remembers the position in Settings.QuickTipIndex.
 * BuildTipList translates the tips and cuts each into a text and a hint, stored as neighbours in
 * one flat list. The buttons and ShowTipsDialog only move the index by one, without a range check;
 * ShowCurrentTip then wraps it and writes it back. The list is rebuilt at each display, so a
 * change of language takes effect on the tip being shown.
 */
#include "views/dialogs/kvnTips.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "views/dialogs/kvnLinkButton.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The English texts of the tips, in their order; the language files translate them whole.
const char* const kTips[] = {
    "Do you have lots of duplicate photos on your computer? Don’t worry, $APP_NAME$ is here to help. To "
    "scan for duplicate photos, select a folder or a whole file system where you want to search for "
    "duplicates.\r\n\r\nThen click on the \"Select...\" button beside \"Include:\" and select the option "
    "for \"Photo Images\". Click \"OK\", then click \"START SCAN\".",
    "Did you know that you can drag and drop a folder, even the top folder of a whole file system, from "
    "your file manager directly into $APP_NAME$? Simply make your selection, and drag and drop the "
    "folders into $APP_NAME$ \"Include to Scan\" or \"Exclude from Scan\" windows.\r\n\r\nHint: by "
    "holding down the Ctrl key you can select and drag multiple folders at once.",
    "To find duplicates, choose the folders you wish to scan or scan a whole file system. Make your "
    "selection and add items to the \"Include to Scan\" window. You can also drag Folders to \"Exclude "
    "from Scan\" if you want to exclude folders.\r\n\r\nHint: Click on \"Add a Folder to Include in the "
    "Scan\" to choose specific folders. Subfolder scanning can be disabled in the program Settings.",
    "When you decide to delete duplicate files, we recommend that you choose to move the files to the "
    "Trash instead of deleting them permanently. If you move files to the Trash, you’ll be able to "
    "restore them afterwards.\r\n\r\nHint: If you want to restore a file you've just moved to the "
    "Trash, simply right-click on the file and choose \"Open Trash\".",
    "Not sure if you should Rename, Move or Delete duplicate files? It's up to you, but the safest option "
    "is to "
    "move the duplicates to another folder or to a backup disk.\r\n\r\nHint: if you decide to move or "
    "rename "
    "duplicate files instead of deleting them, you can exclude the folder that contains them from your "
    "automatic "
    "backups (if you perform backups).",
    "Not sure which files to select? Why not let $APP_NAME$ decide for you. Click on the \"?\" menu and "
    "choose \"Open Assistant\". Then choose the option that works best. You can keep the newest, oldest "
    "or the original files.",
};

} // namespace

// Each tip is translated as a whole and split afterwards, so the split depends on the translated
// tip containing the translated word for "Hint". Where it does not, the whole tip becomes the text
// and the hint stays empty.
QStringList BuildTipList()
{
    QStringList list;
    const QString hintWord = Translate(QStringLiteral("Hint"));
    for (int k = 0; k < int(std::size(kTips)); ++k) {
        QString s = Translate(QString::fromUtf8(kTips[k]));
        // The first tip keeps its blank line; in the others the hint follows straight on.
        if (k >= 1) {
            // Only the first blank line goes, and the 4 is its length in characters: two pairs of
            // carriage return and line feed.
            const qsizetype blank = s.indexOf(QLatin1String("\r\n\r\n"));
            if (blank >= 0)
                s.remove(blank, 4);
        }
        // Searching for an empty word would match at position 0 and leave the tip without text,
        // hence the -1. Otherwise the first match counts, letter case included.
        const qsizetype hint = hintWord.isEmpty() ? -1 : s.indexOf(hintWord);
        list << (hint < 0 ? s : s.left(hint));
        // Past the hint word and the two characters after it (": " in English); a language that
        // sets a blank before its colon (" : " in French) leaves one more blank, which goes too.
        QString hintText = hint < 0 ? QString() : s.mid(hint + hintWord.size() + 2);
        // For "Hint: by holding" with the word at position h, the text ends before h and the hint
        // starts at h + 4 + 2, on "by". The loop has work to do only where more blanks follow.
        while (hintText.startsWith(QLatin1Char(' ')))
            hintText.remove(0, 1);
        // Added even when empty: ShowCurrentTip finds tip k at entries 2k and 2k + 1, so a skipped
        // hint would shift all later tips.
        list << hintText;
    }
    return list;
}

TfrmQTips::TfrmQTips(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
{
    setObjectName(QStringLiteral("frmQTips"));
    setFixedSize(560, 268);
    auto* layout = new QVBoxLayout(this);
    imgClose = new QPushButton(QStringLiteral("×"), this);
    imgClose->setFlat(true);
    imgClose->setFixedSize(24, 24);
    layout->addWidget(imgClose, 0, Qt::AlignRight);

    lblText = new QLabel(this);
    lblText->setWordWrap(true);
    // Plain text keeps Qt from guessing at rich text, so characters such as "<" or "&" in a
    // translation appear as they are.
    lblText->setTextFormat(Qt::PlainText);
    lblText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(lblText, 1);
    auto* hintRow = new QHBoxLayout;
    txtHint = new QLabel(this);
    QFont bold = txtHint->font();
    bold.setBold(true);
    txtHint->setFont(bold);
    txtHint->setStyleSheet(QStringLiteral("color: #0d5aa8;"));
    lblTextHint = new QLabel(this);
    lblTextHint->setFont(bold);
    lblTextHint->setWordWrap(true);
    lblTextHint->setTextFormat(Qt::PlainText);
    hintRow->addWidget(txtHint, 0, Qt::AlignTop);
    hintRow->addWidget(lblTextHint, 1);
    layout->addLayout(hintRow);

    auto* buttons = new QHBoxLayout;
    txtPrevious = new TLinkButton(this);
    txtNext = new TLinkButton(this);
    // The members are declared as QPushButton, so the header needs no TLinkButton; the casts hold
    // because both objects were created as TLinkButton just above.
    static_cast<TLinkButton*>(txtPrevious)->SetHoverUnderline(true);
    static_cast<TLinkButton*>(txtNext)->SetHoverUnderline(true);
    txtGetStarted = new QPushButton(this);
    buttons->addWidget(txtPrevious);
    buttons->addWidget(txtNext);
    buttons->addStretch(1);
    buttons->addWidget(txtGetStarted);
    layout->addLayout(buttons);

    connect(imgClose, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(txtGetStarted, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(txtNext, &QPushButton::clicked, this, [this] {
        // May step past the last tip, as the handler below may step to -1; ShowCurrentTip has to
        // follow at once to bring the index back into range.
        ++Settings.QuickTipIndex;
        ShowCurrentTip();
    });
    connect(txtPrevious, &QPushButton::clicked, this, [this] {
        --Settings.QuickTipIndex;
        ShowCurrentTip();
    });
    // Must come after all controls exist, because it sets their captions and, through
    // ShowCurrentTip, the tip labels as well.
    Retranslate();
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

// Serves both the constructor and a change of language. The caption "Hint:" is a translation key
// of its own, separate from the "Hint" that BuildTipList splits at.
void TfrmQTips::Retranslate()
{
    txtGetStarted->setText(Translate(QStringLiteral("Get Started")));
    txtPrevious->setText(Translate(QStringLiteral("Previous")));
    txtNext->setText(Translate(QStringLiteral("Next")));
    txtHint->setText(Translate(QStringLiteral("Hint:")));
    ShowCurrentTip();
}

void TfrmQTips::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        Retranslate();
    QDialog::changeEvent(event);
}

void TfrmQTips::ShowCurrentTip()
{
    const QStringList tips = BuildTipList();
    const int n = int(tips.size() / 2);
    // Besides having nothing to show, an empty list would make the modulo below divide by zero.
    if (n == 0)
        return;
    // A reference, so the corrected value lands in the settings and the next step starts from a
    // valid tip.
    int& index = Settings.QuickTipIndex;
    // With the 6 tips here, -1 becomes 5, 6 becomes 0 and 8 becomes 2. Every negative value goes
    // to the last tip, however far below zero it is.
    if (index < 0)
        index = n - 1;
    else if (index >= n)
        index %= n;
    // replace() changes the string in place, so it works on a copy of the constant list's entry.
    lblText->setText(QString(tips[2 * index]).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    const QString hint = tips[2 * index + 1];
    // The caption is hidden along with an empty hint, otherwise "Hint:" would stand there alone.
    txtHint->setVisible(!hint.isEmpty());
    lblTextHint->setText(hint);
}

int ShowTipsDialog(QWidget* parent)
{
    if (BuildTipList().isEmpty())
        return mrCancel;
    // Each opening starts at the next tip.
    ++Settings.QuickTipIndex;
    // The constructor already displays a tip, so the index has to be raised before this line;
    // raising it later would open on the previous tip.
    TfrmQTips window(parent ? parent : DialogParent());
    return window.exec();
}
