// The settings window's Music Tags, Contacts and Emails, and Tools tabs.
#include "core/kvnMainWindowServices.h"
#include "core/kvnSettings.h"
#include "core/uWdsWrap.h"
#include "tools/kvnHashCalc.h"
#include "music/kvnMLAvailability.h"
#include "views/settings/kvnSettingsForm.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The fingerprint sensitivity, in percent.
constexpr int kMinSensitivity = 50;
constexpr int kMaxSensitivity = 100;

// Makes a wrapped label for explanatory text. A null colour leaves the normal text colour, while
// "darkred" gives the style "color: darkred;". The label has no parent yet, so the caller must add
// it to a layout.
QLabel* note(const char* name, const char* text, const char* colour)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    if (colour)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

} // namespace

// Builds the tag boxes and the two comparison modes, which all keep their state in the one set
// Settings.MusicTagsOptions, and the sensitivity slider that belongs to the fingerprint mode.
// Which of them can be used depends on the scan mode and is decided in ApplyMediaPagesEnabled.
QWidget* TfmSettings::CreateMusicTagsPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabMusicTags"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(
        note("Text1",
             "Most digital audio files have tags - small bits of information contained in the file. "
             "These tags describe various characteristics of an audio file. You can use these tags "
             "to compare audio files.",
             nullptr));
    // The media-player library mode does not exist here, so the note names the one mode that uses these.
    column->addWidget(note("txtWarnMusic",
                           "Note: \"Music Scan\" mode should be enabled to use these options.", "darkred"));

    // The caption also yields the object name, so changing a caption here renames the widget as
    // well.
    const std::pair<const char*, TMusicTagsOption> tags[] = {
        {"Title", mtTitle}, {"Artist", mtArtist}, {"Album", mtAlbum},       {"Track", mtTrack},
        {"Year", mtYear},   {"Genre", mtGenre},   {"Duration", mtDuration}, {"Bit Rate", mtBitRate},
    };
    for (const auto& [text, option] : tags) {
        // "Bit Rate" becomes chkBitRate. The array is kept in a variable because AddSetBox
        // receives a bare pointer into it, which has to stay valid during the call.
        const QByteArray name = "chk" + QByteArray(text).replace(' ', "");
        // FTagBoxes lets the enabling code reach these boxes as a group. The two mode boxes stay
        // out of it, as they are switched separately.
        FTagBoxes.push_back(AddSetBox(column, name.constData(), QString::fromLatin1(text), QString(),
                                      Settings.MusicTagsOptions, option, &TfmSettings::SetMusicTagsOption));
    }
    chkCombined = AddSetBox(column, "chkCombined",
                            QStringLiteral("Use combined comparison mode (Music Tags + SHA256)"), QString(),
                            Settings.MusicTagsOptions, mtCombined, &TfmSettings::SetMusicTagsOption);
    column->addWidget(
        note("Text2",
             "Note: Files that do not have selected tags will not be processed. Select this option "
             "to process these files.",
             "darkred"));
    // Uses AddBox instead of AddSetBox because the tick depends on more than membership of the
    // set.
    chkFingerprint = AddBox(
        column, "chkFingerprint", QStringLiteral("Use fingerprint comparison mode (slow)"), QString(),
        [] {
            // Where fingerprints cannot be used, the box shows unticked even if the option is
            // stored; reading it does not remove the option from the set.
            return Settings.MusicTagsOptions.contains(mtFingerprint) && TKvnSettings::CanUseFingerprint();
        },
        [](bool on) { SetMusicTagsOption(mtFingerprint, on); });
    // At most one of the two modes; each unticks the other, whose own handler then runs.
    connect(chkCombined, &QCheckBox::toggled, this, [this](bool on) {
        // Acting only on a tick ends the exchange after one step: unticking the other box runs its
        // handler with false, which does not come back to this one. It also allows both modes to
        // be off.
        if (on)
            chkFingerprint->setChecked(false);
    });
    connect(chkFingerprint, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chkCombined->setChecked(false);
        // Outside the if, so it runs for both states. Ticking chkCombined unticks the fingerprint
        // box, which brings control here with false and disables the slider.
        trkSensitivity->setEnabled(on);
    });

    auto* sensitivityRow = new QHBoxLayout;
    txtSensitivity = new QLabel(QStringLiteral("Sensitivity:"));
    txtSensitivity->setObjectName(QStringLiteral("txtSensitivity"));
    trkSensitivity = new QSlider(Qt::Horizontal);
    trkSensitivity->setObjectName(QStringLiteral("trkSensitivity"));
    trkSensitivity->setRange(kMinSensitivity, kMaxSensitivity);
    // The slider is connected only further down, so this call does not update the label, and the
    // matching 80% is written by hand.
    trkSensitivity->setValue(80);
    txtSensitivityValue = new QLabel(QStringLiteral("80%"));
    txtSensitivityValue->setObjectName(QStringLiteral("txtSensitivityValue"));
    connect(trkSensitivity, &QSlider::valueChanged, this, &TfmSettings::trkSensitivityChange);
    sensitivityRow->addWidget(txtSensitivity);
    sensitivityRow->addWidget(trkSensitivity, 1);
    sensitivityRow->addWidget(txtSensitivityValue);
    column->addLayout(sensitivityRow);
    column->addStretch(1);
    return page;
}

// Builds both groups from one table. Emails and contacts share the set Settings.OutlookOptions,
// and the mode decides in ApplyMediaPagesEnabled which group can be used.
QWidget* TfmSettings::CreateOutlookPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabOutlook"));
    auto* column = new QVBoxLayout(page);
    auto* panels = new QHBoxLayout;
    rctEmails = new QGroupBox(QStringLiteral("Emails"));
    rctEmails->setObjectName(QStringLiteral("rctEmails"));
    rctContacts = new QGroupBox(QStringLiteral("Contacts"));
    rctContacts->setObjectName(QStringLiteral("rctContacts"));
    panels->addWidget(rctEmails);
    panels->addWidget(rctContacts);
    column->addLayout(panels);
    column->addWidget(note("txtWarnOutlook",
                           "\"Emails\" or \"Contacts\" mode should be enabled to use these options.",
                           "darkred"));
    column->addStretch(1);

    // The contact flag chooses the group a box goes into; the other fields are passed on to
    // AddSetBox.
    struct Option
    {
        const char* name;
        const char* text;
        const char* hint;
        TOutlookOption option;
        bool contact;
    };
    // "Subfolders" appears once for each group. The two rows need different object names and
    // different options, because both options live in the same set.
    const Option options[] = {
        {"chkBodySize", "Body Size", "Compare emails by body size", olBodySize, false},
        {"chkCaseSensitive", "Case Sensitive", "The search is case sensitive", olCaseSensitive, false},
        {"chkContent", "Content", "Compare emails by content", olContent, false},
        {"chkFrom", "From", "Compare emails by sender", olFrom, false},
        {"chkReceivedDate", "Received Date", "Compare emails by received date", olReceivedDate, false},
        {"chkSubfolders", "Subfolders", "Include subfolders in the scan", olSubfolders, false},
        {"chkSubject", "Subject", "Compare emails by subject", olSubject, false},
        {"chkTo", "To", "Compare emails by recipient", olTo, false},
        {"chkAttachments", "Attachments", "Compare emails by attachment", olAttachments, false},
        {"chkSentDate", "Sent Date", "Compare emails by sent date", olSentDate, false},
        {"chkEmail", "Email", "Compare contacts by Email", olContactEmail, true},
        {"chkName", "Name", "Compare contacts by Name", olContactName, true},
        {"chkContactSubfolders", "Subfolders", "Include subfolders in the scan", olContactSubfolders, true},
    };
    // Each layout belongs to its group, so the boxes placed in it become the group's children and
    // are enabled or disabled along with it.
    auto* emails = new QVBoxLayout(rctEmails);
    auto* contacts = new QVBoxLayout(rctContacts);
    for (const Option& o : options) {
        QCheckBox* box = AddSetBox(o.contact ? contacts : emails, o.name, QString::fromLatin1(o.text),
                                   QString::fromLatin1(o.hint), Settings.OutlookOptions, o.option,
                                   &TfmSettings::SetOutlookOption);
        // Three boxes are kept for later: attachments depend on a narrower mode than the rest of
        // their group, and the two dates exclude each other.
        if (o.option == olAttachments)
            chkAttachments = box;
        else if (o.option == olReceivedDate)
            chkReceivedDate = box;
        else if (o.option == olSentDate)
            chkSentDate = box;
    }
    // At most one of the two dates is compared: ticking one quietly unticks the other.
    auto exclusive = [this](QCheckBox* other, TOutlookOption otherOption) {
        // The returned handler outlives this call, so it holds the box and the option by value.
        return [other, otherOption](bool on) {
            if (!on)
                return;
            // As the other box is unticked quietly, its option has to be removed from the set
            // separately. With Received Date ticked, ticking Sent Date unticks chkReceivedDate
            // here, and the next line takes out olReceivedDate.
            SetBoxState(other, false);
            SetOutlookOption(otherOption, false);
        };
    };
    // The box pointers are copied into the handlers at this point, so the loop above must already
    // have assigned both.
    connect(chkReceivedDate, &QCheckBox::toggled, this, exclusive(chkSentDate, olSentDate));
    connect(chkSentDate, &QCheckBox::toggled, this, exclusive(chkReceivedDate, olReceivedDate));
    return page;
}

QWidget* TfmSettings::CreateToolsPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabTools"));
    auto* column = new QVBoxLayout(page);
    column->addWidget(
        note("Label1", "These tools help you diagnose file composition and other activities", nullptr));
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    auto* row = new QHBoxLayout;
    bCRCCalc = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                               QStringLiteral("SHA256 Calculator"));
    bCRCCalc->setObjectName(QStringLiteral("bCRCCalc"));
    row->addWidget(bCRCCalc);
    row->addWidget(note("Label2", "Use this utility to display file checksum values", nullptr), 1);
    column->addLayout(row);
    connect(bCRCCalc, &QPushButton::clicked, this, &TfmSettings::bCRCCalcClick);
    // Both row builders measure bCRCCalc for their button width, so they may be called only after
    // it has been created.
    column->addLayout(CreateCleanerRow());
    column->addLayout(CreateWdsToolRow());
    column->addStretch(1);
    return page;
}

// Returns a row without a parent; adding it to the page's column passes the row and its widgets to
// the page.
QBoxLayout* TfmSettings::CreateCleanerRow()
{
    auto* row = new QHBoxLayout;
    bCleaner = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Track Cleaner"));
    bCleaner->setObjectName(QStringLiteral("bCleaner"));
    // Takes the preferred width of the calculator button, so the descriptions in the rows line up.
    bCleaner->setMinimumWidth(bCRCCalc->sizeHint().width());
    row->addWidget(bCleaner);
    // Kept in a member so that ApplyToolsVisibility can hide the text along with its button.
    Label4 = note("Label4", "Use this utility to delete invalid track references from iTunes", nullptr);
    row->addWidget(Label4, 1);
    connect(bCleaner, &QPushButton::clicked, this, &TfmSettings::bCleanerClick);
    return row;
}

// Stacks two texts beside the button. All three widgets are members, since ApplyToolsVisibility
// shows or hides them together.
QBoxLayout* TfmSettings::CreateWdsToolRow()
{
    auto* row = new QHBoxLayout;
    bWdsTools =
        new QPushButton(style()->standardIcon(QStyle::SP_DriveHDIcon), QStringLiteral("DKMS Clean Tool"));
    bWdsTools->setObjectName(QStringLiteral("bWdsTools"));
    // As wide as the button above, so that the texts beside both start at one edge.
    bWdsTools->setMinimumWidth(bCRCCalc->sizeHint().width());
    row->addWidget(bWdsTools);
    auto* texts = new QVBoxLayout;
    lbWdsTools = note("lbWdsTools", "Use this utility to remove old versions of kernel modules kept by DKMS",
                      nullptr);
    txtWdsInfo = note("txtWdsInfo", "NOTE: you need root privileges to remove module versions", "red");
    texts->addWidget(lbWdsTools);
    texts->addWidget(txtWdsInfo);
    row->addLayout(texts, 1);
    connect(bWdsTools, &QPushButton::clicked, this, &TfmSettings::bWdsToolsClick);
    return row;
}

// Shows the stored sensitivity. With signals blocked, the label is updated once, by the direct
// call at the end, which also covers a stored value equal to the current one, where setValue would
// send no signal.
void TfmSettings::FillMusicTagsPage()
{
    trkSensitivity->blockSignals(true);
    trkSensitivity->setValue(Settings.FingerprintSensitivity);
    trkSensitivity->blockSignals(false);
    // Passes the slider's own value and not the setting, because the slider limits it to its
    // range: a stored 30 shows as 50%.
    trkSensitivityChange(trkSensitivity->value());
}

// Refreshes the label only; Settings.FingerprintSensitivity is not written here.
void TfmSettings::trkSensitivityChange(int value)
{
    txtSensitivityValue->setText(QString::number(value) + QLatin1Char('%'));
}

// Switches the controls of the Music Tags and Outlook pages by the current scan mode. It works on
// widgets of both pages, so both must have been created.
void TfmSettings::ApplyMediaPagesEnabled()
{
    const bool music = IsMode({3, 7});
    for (QCheckBox* box : FTagBoxes)
        box->setEnabled(music);
    chkCombined->setEnabled(music);
    chkFingerprint->setEnabled(music && TKvnSettings::CanUseFingerprint());
    // The slider needs the right mode and a ticked fingerprint box, the same link to the box that
    // its toggled handler keeps up later.
    trkSensitivity->setEnabled(music && chkFingerprint->isChecked());
    txtSensitivity->setEnabled(music);
    txtSensitivityValue->setEnabled(music);

    rctEmails->setEnabled(IsMode({4, 12}));
    rctContacts->setEnabled(IsMode({5, 13}));
    // Narrower than its group: in mode 4 the emails can be used but this box stays grey. A box
    // disabled by itself stays so when its group is enabled.
    chkAttachments->setEnabled(IsMode({12}));
}

// Applies the mode again when a tab is opened. It compares the page and not the index, so
// reordering the tabs does not matter; for other pages, or an index without a page, nothing
// happens.
void TfmSettings::tcSettingsChange(int index)
{
    QWidget* page = tcSettings->widget(index);
    if (page == tabMusicTags) {
        for (QCheckBox* box : FTagBoxes)
            box->setEnabled(IsMode({3, 7}));
        chkCombined->setEnabled(IsMode({3}));
    } else if (page == tabOutlook) {
        rctEmails->setEnabled(IsMode({4, 12}));
        rctContacts->setEnabled(IsMode({5, 13}));
    }
}

void TfmSettings::bCRCCalcClick()
{
    // The calculator is a window of its own beside the settings, which stay open with the
    // changes made so far (the settings block only the main window, not the calculator).
    TfmHashCalc::ShowCalculator();
}

// Leaves a request with the main window before closing, as this window is modal and the tool opens
// only after it has gone.
void TfmSettings::bWdsToolsClick()
{
    // The main window opens the tool once this modal window has gone.
    if (IMainWindowServices* window = MainWindowServices())
        window->DeferWdsTool();
    // Runs even when there are no main window services; the dialog then just closes with the
    // rejected result.
    reject();
}

// Follows the same order as bWdsToolsClick: the request is made first, then the dialog closes.
void TfmSettings::bCleanerClick()
{
    if (IMainWindowServices* window = MainWindowServices())
        window->DeferCleanUpTool();
    reject();
}

// Hides tools that have nothing to work on. Each button goes together with its texts, and hidden
// widgets take no room in a layout, so no gap is left. The calculator row is not touched.
void TfmSettings::ApplyToolsVisibility()
{
    // The cleaner works on the iTunes library file: without one it has nothing to clean.
    const bool library = IsITunesInstalled();
    bCleaner->setVisible(library);
    Label4->setVisible(library);
    // Asked once and applied to all three widgets, so that the button never shows without its
    // description and the note on root privileges.
    const bool available = IsDriverStoreToolAvailable();
    bWdsTools->setVisible(available);
    lbWdsTools->setVisible(available);
    txtWdsInfo->setVisible(available);
}
