#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The fields of a Vorbis comment (FLAC metadata block or Ogg comment packet): vendor, count, then
// length-prefixed "NAME=value" texts. Every length is checked against the bytes that remain.
struct TVorbisComment
{
    QString Vendor;
    quint32 Count = 0;
    QList<QPair<QByteArray, QString>> Fields; // name in ASCII upper case, value decoded from UTF-8

    // False when even the vendor length does not fit; the fields read so far stay.
    bool Parse(const QByteArray& data);
};
