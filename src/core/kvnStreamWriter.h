#pragma once

#include <QIODevice>
#include <QString>

// UTF-16LE text streams as the log and the text exports write them.
bool WriteStreamPreamble(QIODevice& stream);                    // the byte-order mark FF FE
bool WriteStreamString(QIODevice& stream, const QString& text); // the code units, nothing else
bool WriteStreamLine(QIODevice& stream, const QString& text);   // the text, then CR LF
