#pragma once

#include "core/ui/kvnFormBase.h"

class QLabel;
class QPushButton;

// The notice that the iTunes library cannot be read, with where the program looks for its file.
class TfmiTunes : public TKvnForm
{
    Q_OBJECT
public:
    // ALibraryFile: where the library file was looked for (empty when there is no music folder).
    explicit TfmiTunes(const QString& ALibraryFile, QWidget* AParent = nullptr);

    QLabel* Text1;
    QLabel* Text2;
    QPushButton* txtContinue;
    QPushButton* imgClose;
};

// Makes the iTunes library source show its playlist picker and its notice in these windows, and
// registers the source.
void InstallITunesWindows();
