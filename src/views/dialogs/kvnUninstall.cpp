/*
 * Builds a modal reminder whose wording depends on the figures in Settings, and turns the user's
 * choice into a number for the caller. ShowUninstallDialog runs the window; the constructor
 * decides once between a general appeal with "Go Back" and a message with figures and "Delete
 * Duplicates Now". The figures pass through FormatUninstallSize and WithBoldFigures before they
 * reach the label, which takes HTML. Each way out ends in done() with its own code, so exec()
 * hands that code straight back.
 */
#include "views/dialogs/kvnUninstall.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnUtils.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace {

// The message with the first occurrence of each figure in bold.
QString WithBoldFigures(const QString& message, const QStringList& figures)
{
    // Position and length of each figure found in the plain message. A figure that does not occur
    // is left out, and the text then simply has less in bold.
    QList<std::pair<qsizetype, qsizetype>> spans;
    for (const QString& figure : figures) {
        const qsizetype at = message.indexOf(figure);
        if (at >= 0)
            spans.append({at, figure.size()});
    }
    // The loop below walks the message once from left to right, so the spans must ascend by
    // position, whatever order the caller listed the figures in.
    std::sort(spans.begin(), spans.end());
    QString html;
    qsizetype done = 0;
    for (const auto& [at, size] : spans) {
        if (at < done)
            continue; // overlapping figures: the first one is bold already
        // Each piece is escaped on its own, after the search: escaping the whole message first
        // would shift the positions, and escaping afterwards would turn the bold tags into visible
        // text.
        html += message.mid(done, at - done).toHtmlEscaped() + QStringLiteral("<b>") +
                message.mid(at, size).toHtmlEscaped() + QStringLiteral("</b>");
        done = at + size;
    }
    return html + message.mid(done).toHtmlEscaped();
}

} // namespace

QString FormatUninstallSize(qint64 n)
{
    // The decimal point of the user's locale, without thousands separators.
    QLocale locale;
    // Just under 1 GiB the MB branch rounds up to four digits: 1073741823 gives "1024.00 MB" with
    // a decimal point, with no separator after the 1.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    // Whole division drops the remainder: 1536 gives "1 KB" and 1048575 gives "1023 KB".
    if (n < 1048576)
        return QString::number(n / 1024) + QStringLiteral(" KB");
    // Divided as a double to keep the fraction: 1572864 gives 1.50 MB.
    if (n < 1073741824)
        return locale.toString(double(n) / 1048576, 'f', 2) + QStringLiteral(" MB");
    return locale.toString(double(n) / 1073741824, 'f', 2) + QStringLiteral(" GB");
}

int TfmUninstall::ShowUninstallDialog()
{
    TfmUninstall form(DialogParent());
    return form.exec();
}

TfmUninstall::TfmUninstall(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmUninstall"));
    setWindowTitle(QStringLiteral("Korvane"));
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 20);
    auto* top = new QHBoxLayout;
    top->addStretch();
    ltClose = new QPushButton(QStringLiteral("\u2715"), this);
    ltClose->setFlat(true);
    ltClose->setToolTip(Translate(QStringLiteral("Close")));
    ltClose->setAccessibleName(Translate(QStringLiteral("Close")));
    connect(ltClose, &QPushButton::clicked, this, &TfmUninstall::layCloseClick);
    top->addWidget(ltClose);
    column->addLayout(top);

    // The trailing space belongs to the text handed to Translate, so it stays in the literal and
    // is trimmed only from the result.
    txtHeader = new QLabel(Translate(QStringLiteral("Wait! ")).trimmed(), this);
    QFont header = txtHeader->font();
    header.setPointSize(19);
    txtHeader->setFont(header);
    txtHeader->setStyleSheet(QStringLiteral("color: #0D5CAB"));
    column->addWidget(txtHeader);
    txtMessage = new QLabel(this);
    txtMessage->setWordWrap(true);
    // The label reads its text as HTML, so both branches below must escape what they set.
    txtMessage->setTextFormat(Qt::RichText);
    QFont message = txtMessage->font();
    message.setPointSize(13);
    txtMessage->setFont(message);
    column->addWidget(txtMessage, 1);

    imgGoBack = new QPushButton(Translate(QStringLiteral("Go Back")), this);
    imgDeleteDuplicatesNow = new QPushButton(Translate(QStringLiteral("Delete Duplicates Now")), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* button : {imgGoBack, imgDeleteDuplicatesNow}) {
        QFont big = button->font();
        big.setPointSize(16);
        button->setFont(big);
        button->setMinimumHeight(42);
        // Both start hidden; the branch at the end shows exactly one and makes it the default
        // button.
        button->hide();
        buttons->addWidget(button);
    }
    connect(imgGoBack, &QPushButton::clicked, this, &TfmUninstall::layGoBackClick);
    connect(imgDeleteDuplicatesNow, &QPushButton::clicked, this, &TfmUninstall::imgDeleteDuplicatesNowClick);
    buttons->addStretch();
    column->addLayout(buttons);

    // Figures are quoted only with at least one duplicate and at least 20 originals: 5 duplicates
    // among 19 originals still get the general text, among 20 they are named.
    if (Settings.LastDuplicateItems <= 0 || Settings.LastOriginalItemsCount < 20) {
        txtMessage->setText(
            Translate(QStringLiteral("You may have duplicate files occupying your disk space! Go "
                                     "back to run a scan and see how much space you can "
                                     "recover."))
                .toHtmlEscaped());
        imgGoBack->show();
        imgGoBack->setDefault(true);
    } else {
        const QString count = FormatNumberGrouped(Settings.LastDuplicateItems);
        const QString size = FormatUninstallSize(Settings.LastDuplicateSize);
        QString text =
            Translate(QStringLiteral("You still have %s duplicate files occupying %s of your disk "
                                     "space! Delete these duplicates with Korvane right now to "
                                     "recover your disk space!"));
        // The first replacement uses up the first marker, so the same search then finds the
        // second. A translation must therefore keep both markers, the count before the size.
        text.replace(text.indexOf(QLatin1String("%s")), 2, count);
        text.replace(text.indexOf(QLatin1String("%s")), 2, size);
        txtMessage->setText(WithBoldFigures(text, {count, size}));
        imgDeleteDuplicatesNow->show();
        imgDeleteDuplicatesNow->setDefault(true);
    }
    resize(560, 268);
}

void TfmUninstall::layCloseClick()
{
    done(mrNo);
}

void TfmUninstall::layGoBackClick()
{
    done(mrCancel);
}

void TfmUninstall::imgDeleteDuplicatesNowClick()
{
    // The program stays, and opens at once on the duplicates the user was reminded of.
    done(mrYes);
}

// Answers mrNo, so that Escape is not taken for "Go Back", which answers mrCancel.
void TfmUninstall::reject()
{
    // Escape and the window manager's close act as the close mark.
    layCloseClick();
}
