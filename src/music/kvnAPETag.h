#pragma once

#include <QList>
#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// An APE tag (version 1 or 2) at the end of a file, in front of an ID3v1 tag when there is one.
class TAPETag
{
public:
    struct TField
    {
        QByteArray Name;
        QString Value;
    };

    // False when the 32 footer bytes cannot be read; whether a tag was found is Exists.
    bool ReadFromFile(kvn::fs::BoundedFile& file);
    void ResetData() { *this = TAPETag(); }
    // The value of the first item whose name matches, ASCII letters compared in upper case.
    QString SeekField(const QByteArray& name) const;

    QList<TField> Fields;
    bool Exists = false;
    quint32 Version = 0;
    quint32 Size = 0;
};
