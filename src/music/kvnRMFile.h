#pragma once

#include <QString>

namespace kvn::fs {
class BoundedFile;
}

// A RealMedia file's content description.
class TRealMediaFile
{
public:
    // IsValid after reading.
    bool ReadFromFile(kvn::fs::BoundedFile& file);

    bool IsValid = false;
    QString Title, Author, Copyright, Comment;
};
