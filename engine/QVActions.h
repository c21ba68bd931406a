// Texts of the update actions as both the engine and the front end's text windows read them.
// The operations themselves are members of TQV_WebUpdater (engine/QVWeb_update.h).
#pragma once

#include <QByteArray>
#include <QStringList>

// True when the first five bytes, upper-cased (ASCII letters only), are "{\RTF"; a text
// shorter than five bytes is never rich text.
bool QVIsRichText(const QByteArray& text);

// The lines of a downloaded text: decoded by TQVIniFile::DecodeText's rule (byte-order mark,
// else UTF-8 when valid, else Windows-1252) and split at CR LF, LF or CR. A line break at the
// very end starts no further line, so "a\nb\n" is two lines and the empty text none.
QStringList QVTextLines(const QByteArray& text);
