// The file masks and size limits of step 1.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/dialogs/kvnFileMask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>

QString TMainSetup::InvalidMaskCharacters()
{
    // The characters a file name may not hold, wildcards aside, in code order. Control
    // characters are not among them: they cannot be typed into the field.
    return QStringLiteral("\"/:<>\\|");
}

QString TMainSetup::DefaultMusicMasks()
{
    return QStringLiteral("*.M4A;*.M4P;*.MP2;*.AAC;*.AIFF;*.APE;*.AU;*.FLAC;*.MID;*.MP3;*.OGG;*.WAV;*.WMA;"
                          "*.MP3PRO;*.RM;*.RA");
}

void TMainSetup::bIncFileTypesClick()
{
    const QString chosen = ShowIncludeFileMaskDialog(edIncFileTypes->text());
    if (!chosen.isEmpty())
        edIncFileTypes->setText(chosen);
    else if (edIncFileTypes->text().isEmpty())
        edIncFileTypes->setText(CurrentModeProfile().musicTags ? DefaultMusicMasks() : QStringLiteral("*.*;"));
    edIncFileTypes->setCursorPosition(0);
}

void TMainSetup::bExcFileTypesClick()
{
    edExcFileTypes->setText(ShowExcludeFileMaskDialog(edExcFileTypes->text()));
    edExcFileTypes->setCursorPosition(0);
}

void TMainSetup::MaskTextChanged(QLineEdit* field)
{
    const QString invalid = InvalidMaskCharacters();
    QString text = field->text();
    qsizetype position = -1;
    for (qsizetype i = text.size() - 1; i >= 0 && position < 0; --i) {
        if (invalid.contains(text[i]))
            position = i;
    }
    if (position < 0)
        return;
    TDialog::MessageOpenLog(Translate(QStringLiteral("The following symbols are invalid for the mask:")) +
                                QLatin1Char(' ') + invalid,
                            mtWarning, {mbOK});
    const int cursor = field->cursorPosition();
    field->setText(text.remove(position, 1));
    field->setCursorPosition(cursor > position ? cursor - 1 : cursor);
}

void TMainSetup::ApplySizeControls(QCheckBox* check, QDoubleSpinBox* number, QComboBox* unit)
{
    const bool on = check->isChecked();
    number->setEnabled(on);
    unit->setEnabled(on);
    // The value stays when a limit is switched off: it is still stored with the step-1 state.
    number->setStyleSheet(on ? QStringLiteral("color: #009BFD;") : QStringLiteral("color: #909090;"));
}

void TMainSetup::SizeCheckChanged()
{
    ApplySizeControls(chkMinSize, nbMinSize, cbMinSize);
    ApplySizeControls(chkMaxSize, nbMaxSize, cbMaxSize);
}

qint64 TMainSetup::SizeLimitBytes(double value, int unitIndex)
{
    qint64 bytes = qint64(value);
    for (int step = 0; step < unitIndex; ++step)
        bytes *= 1024;
    return bytes;
}
