#include "music/ui/kvnMediaDialog.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfmMediaDialog::TfmMediaDialog(QWidget* parent) : TKvnForm(parent)
{
    setWindowTitle(Translate(QStringLiteral("Select an action for this media file")));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The window's designed width; its height follows the text.
    setMinimumWidth(528);

    Image1 = new QLabel;
    const QIcon icon = QIcon::fromTheme(QStringLiteral("audio-x-generic"),
                                        QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    Image1->setPixmap(icon.pixmap(50, 50));
    Image1->setAlignment(Qt::AlignTop);
    Text1 = new QLabel;
    Text1->setWordWrap(true);
    Text1->setTextFormat(Qt::PlainText);
    QFont big = Text1->font();
    big.setPointSize(13);
    Text1->setFont(big);
    // The text's designed width beside the picture.
    Text1->setFixedWidth(422);
    chkAllPath = new QCheckBox(
        Translate(QStringLiteral("Select and delete all associated iPhoto files (previews, etc.)")));
    chkAllPath->setChecked(true);
    chkNotAsk = new QCheckBox(Translate(QStringLiteral("Do not ask me again")));
    btnCanselExecution = new QPushButton(Translate(QStringLiteral("Cancel")));
    btnUncheck = new QPushButton(Translate(QStringLiteral("Uncheck and continue")));
    btnContinue = new QPushButton(Translate(QStringLiteral("Continue anyway")));
    for (QPushButton* button : {btnCanselExecution, btnUncheck, btnContinue})
        button->setMinimumSize(160, 22);
    connect(btnCanselExecution, &QPushButton::clicked, this, [this] { done(kCancel); });
    connect(btnUncheck, &QPushButton::clicked, this, [this] { done(kUncheck); });
    connect(btnContinue, &QPushButton::clicked, this, [this] { done(kContinue); });

    auto* text = new QVBoxLayout;
    text->addWidget(Text1);
    text->addWidget(chkAllPath);
    text->addWidget(chkNotAsk);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCanselExecution);
    buttons->addStretch(1);
    buttons->addWidget(btnUncheck);
    buttons->addWidget(btnContinue);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setTabOrder(btnCanselExecution, btnContinue);
    setTabOrder(btnContinue, btnUncheck);
    setTabOrder(btnUncheck, chkNotAsk);

    if (!Settings.ShowConfMessages) {
        // Confirmations are off: every library file goes on without a question.
        chkNotAsk->setChecked(true);
        CheckButton = kContinue;
    }
}

void TfmMediaDialog::SetInfo(const QString& FileName, quint8 MediaInfo, bool ShowIpCheckB)
{
    fFileName = FileName;
    fMediaInfo = MediaInfo;
    fShowIPCheckB = ShowIpCheckB;
}

QString TfmMediaDialog::MessageText() const
{
    QStringList names;
    if (fMediaInfo & 1)
        names << QStringLiteral("iTunes");
    if (fMediaInfo & 2)
        names << QStringLiteral("iPhoto");
    if (fMediaInfo & 4)
        names << QStringLiteral("Rhythmbox");
    // The two "%s" of the text in order: the file name, then the libraries. A "%s" inside the
    // file name itself stays as it is.
    QString text =
        Translate(QStringLiteral("Attention! File \"%s\" was found in the following media libraries: %s."));
    const QString values[] = {fFileName, names.join(QStringLiteral(", "))};
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

bool TfmMediaDialog::ShowsIPhotoBox() const
{
    return fShowIPCheckB && (fMediaInfo & 2);
}

void TfmMediaDialog::showEvent(QShowEvent* event)
{
    CheckButton = kNoAnswer;
    chkAllPath->setVisible(ShowsIPhotoBox());
    Text1->setText(MessageText());
    // A wrapped label does not tell the window how tall it gets at its width: ask it, so that a
    // long file name pushes the buttons down instead of being cut off.
    Text1->setMinimumHeight(Text1->heightForWidth(Text1->width()));
    adjustSize();
    TKvnForm::showEvent(event);
}

void TfmMediaDialog::done(int r)
{
    // The close box and Escape reject the window: that is the Cancel answer.
    CheckButton = (r == kUncheck || r == kContinue) ? r : kCancel;
    TKvnForm::done(CheckButton);
}
