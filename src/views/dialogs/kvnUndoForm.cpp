#include "views/dialogs/kvnUndoForm.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"
#include "engine/actions/kvnUndo.h"

#include <algorithm>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>

namespace {

// The undo's view of the window.
class TUndoErrorWindow : public IUndoErrorWindow
{
public:
    bool ShowUndoErrors(const QString& statusText, const QStringList& errors) override
    {
        return TfmUndo::ShowUndoErrors(statusText, errors);
    }
};

// The status text comes from the engine in English, sentence by sentence: each line and each
// sentence is translated on its own, the numbers are kept.
QString TranslatedStatus(const QString& text)
{
    // The engine's sentences with counts, as keys with the counts left out.
    constexpr qsizetype kCountsLeftOut = 9; // "%d of %d "
    static const char* const kCounted[] = {
        KVN_TEXT("%d of %d items were not restored."),
        KVN_TEXT("%d of %d items were not moved back."),
        KVN_TEXT("%d of %d items were not renamed."),
    };
    static const QRegularExpression sentence(QStringLiteral("^(\\d+) of (\\d+) (items were not [a-z ]+\\.) "));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    for (QString& line : lines) {
        const QRegularExpressionMatch match = sentence.match(line);
        const auto counted = std::find_if(std::begin(kCounted), std::end(kCounted), [&](const auto& entry) {
            return match.hasMatch() && match.captured(3) == QLatin1String(entry).mid(kCountsLeftOut);
        });
        if (counted == std::end(kCounted)) {
            line = Translate(line);
            continue;
        }
        QString filled = Translate(QLatin1String(*counted));
        // The counts grouped as the language groups digits.
        for (int count : {1, 2})
            filled.replace(filled.indexOf(QLatin1String("%d")), 2,
                           FormatNumberGrouped(match.captured(count).toLongLong()));
        line = filled + QLatin1Char(' ') + Translate(line.mid(match.capturedLength()));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TfmUndo::TfmUndo(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmUndo"));
    setWindowTitle(Translate(QStringLiteral("UNDO error log")));
    auto* column = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    StatusImage = new QLabel(this);
    StatusImage->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    StatusImage->setAlignment(Qt::AlignTop);
    StatusText = new QLabel(this);
    StatusText->setWordWrap(true);
    top->addWidget(StatusImage);
    top->addWidget(StatusText, 1);
    column->addLayout(top);
    FErrorLogMemo = new QPlainTextEdit(this);
    FErrorLogMemo->setReadOnly(true);
    // One item a line; a long path wraps rather than hiding its reason off to the right.
    FErrorLogMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(FErrorLogMemo, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button2 = new QPushButton(Translate(QStringLiteral("Retry")), this);
    Button3 = new QPushButton(Translate(QStringLiteral("OK")), this);
    Button3->setDefault(true);
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrRetry); });
    connect(Button3, &QPushButton::clicked, this, [this] { done(mrOk); });
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    column->addLayout(buttons);
    resize(560, 320);
}

bool TfmUndo::ShowUndoErrors(const QString& statusText, const QStringList& errors)
{
    TfmUndo form(DialogParent());
    form.StatusText->setText(TranslatedStatus(statusText));
    QStringList shown;
    for (const QString& line : errors)
        shown << TranslateUndoError(line);
    form.FErrorLogMemo->setPlainText(shown.join(QLatin1Char('\n')));
    return form.exec() == mrRetry;
}

void TfmUndo::Install()
{
    SetUndoErrorWindow(std::make_shared<TUndoErrorWindow>());
}
