#pragma once

#include <QList>
#include <QString>

// The font families the windows name whose files the program carries in its resources. They are
// loaded once at start-up with QFontDatabase::addApplicationFont; from then on a QFont that asks for
// one of these names gets the carried face, whatever fonts the system has. A face that cannot be
// loaded is mapped to a system font instead, so a window never shows an unknown family.

// One carried face: its file in the resources and the family name the windows ask for.
struct TEmbeddedFontFile
{
    QString ResourcePath;
    QString Family;
};

// The four carried faces, in their resource order (Bebas, Helvetica, HelveticaNeue, MyriadPro).
const QList<TEmbeddedFontFile>& EmbeddedFontFiles();

// Loads the faces (the default list unless a test gives its own) and makes each family name
// resolve: to the family inside the loaded file, or, when loading failed, to MapFontFamily's
// answer. Calling it again first releases what the previous call loaded. GUI thread only.
void CreateEmbeddedFontCollection(const QList<TEmbeddedFontFile>& files = EmbeddedFontFiles());
// Removes the loaded faces and the name resolutions again.
void ReleaseEmbeddedFonts();

// The family, trimmed and in lower case, is one of the four carried families.
bool IsEmbeddedFontFamily(const QString& family);
// The face of that carried family (exact name) was loaded by CreateEmbeddedFontCollection.
bool IsEmbeddedFontAvailable(const QString& family);
// The family inside the loaded file of a carried family; empty when it is not loaded.
QString EmbeddedFontFileFamily(const QString& family);
// The family to draw with: a loaded carried family as it is; otherwise the system font that stands
// in for it (exact, case-sensitive names); any other family unchanged.
QString MapFontFamily(const QString& family);
