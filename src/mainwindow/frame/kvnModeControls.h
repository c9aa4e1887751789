#pragma once

#include <QtGlobal>

// Which of the window's controls a scan mode offers. One row per mode; the frame applies the
// row as it stands (TMainFrame::CheckMode), so a mode needs no handling of its own elsewhere.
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

// The number of scan modes: 0 to 14.
constexpr quint8 kScanModeCount = 15;

// The row of a scan mode (0 to 14); a mode outside the table gets the row of mode 0.
TModeControls ModeControlsFor(quint8 mode);

// What a scan mode is, as the window's parts ask it: what its items are, where its folders come
// from and which commands act on its result. One row per mode; a part reads the row of the
// current mode instead of knowing mode numbers.
struct TModeProfile
{
    enum TItems : quint8
    {
        itFiles,
        itSongs,    // music files: the bitrate rules apply
        itMails,    // messages of a mail store
        itContacts, // entries of an address book
        itPictures, // pictures of a picture library, which scans, previews and deletes them itself
        itFolders   // empty folders: no groups, no sizes
    };
    // Where step 1's folders are chosen.
    enum TFolders : quint8
    {
        fdLocal,  // local folders, picked or dropped
        fdStore,  // the folders of the mail or contact stores
        fdPlugin, // the scanner plug-in's own picker (a library or a cloud account)
        fdNone    // the picture library's own
    };
    enum TLibrary : quint8
    {
        lbNone,
        lbIPhoto,
        lbITunes,
        lbPhotos
    };
    enum TCloud : quint8
    {
        clNone,
        clGoogleDrive,
        clDropbox
    };

    TItems items = itFiles;
    TFolders folders = fdLocal;
    TLibrary library = lbNone;
    TCloud cloud = clNone;
    bool fileScan = true;          // a scan of local files by content or name, with the usual lists
    bool masterFolders = false;    // the folder comparison: master folders against search folders
    bool musicTags = false;        // the music tag scan: music masks, the tag columns
    bool fileActions = true;       // the engine's own file actions: one pass to the trash, undo kept
    bool libraryMembership = true; // items can be members of a media library
    bool batchStoreDelete = false; // the store deletes its ticked items in one call
    // The settings keys of step 1's two lists; null: the mode keeps no lists (its folders are the
    // stores'). A file scan with master selection keeps its lists under keys of their own.
    const char* includeKey = "IncludePaths";
    const char* excludeKey = "ExcludePaths";
    TModeControls controls;

    // Folders on this computer, chosen or dropped: the file scans and the folder comparison.
    bool LocalFolders() const { return fileScan || masterFolders; }
    // The mail and contact modes: their folders are stores.
    bool StoreItems() const { return items == itMails || items == itContacts; }
    // The picture libraries: the library scans, counts, previews and deletes its own pictures.
    bool PictureLibrary() const { return items == itPictures; }
    // The store and picture-library modes: their scanner acts on the items, not the file actions.
    bool ScannerItems() const { return StoreItems() || PictureLibrary(); }
    bool FolderResults() const { return items == itFolders; }
    bool CloudFolders() const { return cloud != clNone; }
    // Whether the preview panel may show (as the user's setting says): never for the picture
    // libraries, which preview on their own, nor for folder results.
    bool PreviewPanel() const { return !PictureLibrary() && !FolderResults(); }
    // Folders dropped on step 1's lists are taken where they are chosen on this computer.
    bool FolderDrop() const { return folders == fdLocal; }
};

// The profile of a scan mode (0 to 14); a mode outside the table gets the profile of mode 0.
TModeProfile ModeProfileFor(quint8 mode);
// The profile of the mode the settings hold now.
TModeProfile CurrentModeProfile();
