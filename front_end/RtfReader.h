// A small reader of rich text (RTF) for the text windows: enough of the format for release notes
// and licence texts, nothing that runs or fetches anything.
//
// Understood: paragraphs (\par, also \sect, \page, \row, and a backslash before a line break),
// \line, \tab and \cell, bold \b, italic \i, underline \ul (and its kinds) up to \ulnone or \ul0,
// font sizes \fsN in half points, \plain, characters \uN (negative N counts from 65536) with their
// fallback of \ucN characters skipped (1 by default), \'hh characters read as Windows-1252
// whatever \ansicpg says, the escaped \{ \} \\, \~ \_ \-, and the usual typographic words
// (\emdash, \lquote, \bullet, ...). Skipped with all their content: the font, colour, style and
// list tables, info, pictures, objects, headers and footers, field instructions, and every
// {\* ...} group. Raw line breaks in the source are not text; \binN data is stepped over.
// Everything else is ignored.
//
// Never fails: malformed input just gives less text. Time is linear in the input.
#pragma once

#include <QByteArray>

class QTextDocument;

// Replaces the content of document with the text of rtf. A paragraph mark at the very end opens
// no further paragraph. Text without a size keeps the document's default font size.
void QVReadRtf(const QByteArray& rtf, QTextDocument& document);
