#pragma once

#include <QtGlobal>

// Which of the window's controls a scan mode offers. One row per mode; the window applies the
// row as it stands (TfmMain::CheckMode), so a mode needs no handling of its own elsewhere.
struct TModeControls
{
    enum TPreview : quint8
    {
        pvByUserSetting,  // shown, pressed as the user left it
        pvShown,          // shown
        pvWhenScannerCan, // shown when the picture scanner can preview its items
        pvClosed          // hidden, the preview closed
    };

    bool masks = true;          // the mask fields and their Select buttons
    bool masksReadOnly = false; // the music masks are fixed
    bool sizes = true;          // the size tick boxes; off: disabled and unticked
    TPreview preview = pvByUserSetting;
    bool categories = true;        // the category bar
    quint8 categoriesDisabled = 0; // bit i: category button i (0 All Files ... 6 Other) disabled
    bool undo = true;              // the undo button
    bool viewSwitches = true;      // the table and group icons; off: the table is used

    bool CategoryEnabled(int button) const { return !((categoriesDisabled >> button) & 1u); }
};

// The row of a scan mode (0 to 14); a mode outside the table gets the row of mode 0.
TModeControls ModeControlsFor(quint8 mode);
