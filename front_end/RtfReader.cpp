#include "front_end/RtfReader.h"

#include <QFont>
#include <QSet>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <vector>
#include "common/QVText.h"

namespace {

char16_t Cp1252(uchar b) {
  return QVCp1252Char(b);
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups whose content is not part of the visible text.
const QSet<QByteArray>& SkippedDestinations() {
  static const QSet<QByteArray> names = {
      "fonttbl",
      "colortbl",
      "stylesheet",
      "info",
      "pict",
      "object",
      "header",
      "headerl",
      "headerr",
      "headerf",
      "footer",
      "footerl",
      "footerr",
      "footerf",
      "footnote",
      "listtable",
      "listoverridetable",
      "rsidtbl",
      "generator",
      "xmlnsdecls",
      "themedata",
      "colorschememapping",
      "datastore",
      "latentstyles",
      "filetbl",
      "revtbl",
      "fldinst",
      "pgdsctbl",
      "userprops",
      "docvar",
      "nonshppict",
      "private",
      "bkmkstart",
      "bkmkend",
      "xe",
      "tc",
      "txe",
      "annotation",
      "atnid",
      "atnauthor",
  };
  return names;
}

struct TState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int halfPoints = 0;  // 0: the document's default size
  int ucSkip = 1;
  bool skip = false;  // inside a group that holds no visible text
};

class TReader {
 public:
  TReader(const QByteArray& in, QTextDocument& doc) : FIn(in), FCursor(&doc) {}

  void Run() {
    FCursor.beginEditBlock();
    while (FPos < FIn.size()) {
      const char c = FIn.at(FPos);
      if (c == '{') {
        ++FPos;
        FFallback = 0;
        FStack.push_back(FState);
      } else if (c == '}') {
        ++FPos;
        FFallback = 0;
        if (!FStack.empty()) {
          FState = FStack.back();
          FStack.pop_back();
        }
      } else if (c == '\\') {
        Control();
      } else {
        ++FPos;
        // Raw line breaks only format the source; a text byte may be a skipped fallback.
        if (c == '\r' || c == '\n') continue;
        if (FFallback > 0) {
          --FFallback;
          continue;
        }
        Emit(Cp1252(static_cast<uchar>(c)));
      }
    }
    Flush();
    FCursor.endEditBlock();
  }

 private:
  void Control() {
    ++FPos;  // the backslash
    if (FPos >= FIn.size()) return;
    const char first = FIn.at(FPos);
    if (!IsLetter(first)) {
      ++FPos;
      Symbol(first);
      return;
    }
    const qsizetype start = FPos;
    while (FPos < FIn.size() && IsLetter(FIn.at(FPos))) ++FPos;
    const QByteArray word = FIn.mid(start, FPos - start);
    bool hasParam = false;
    qint64 param = 0;
    bool negative = false;
    if (FPos < FIn.size() && FIn.at(FPos) == '-' && FPos + 1 < FIn.size() &&
        IsDigit(FIn.at(FPos + 1))) {
      negative = true;
      ++FPos;
    }
    while (FPos < FIn.size() && IsDigit(FIn.at(FPos))) {
      hasParam = true;
      // Parameters are 16- or 32-bit numbers; the clamp only keeps absurd ones from overflowing.
      if (param < 100000000000LL) param = param * 10 + (FIn.at(FPos) - '0');
      ++FPos;
    }
    if (negative) param = -param;
    if (FPos < FIn.size() && FIn.at(FPos) == ' ') ++FPos;  // the delimiter belongs to the word
    Word(word, hasParam, param);
  }

  void Symbol(char c) {
    if (c == '\'') {
      // Two hex digits; a malformed escape gives nothing.
      int value = -1;
      if (FPos + 1 < FIn.size()) {
        const int hi = HexValue(FIn.at(FPos)), lo = HexValue(FIn.at(FPos + 1));
        if (hi >= 0 && lo >= 0) {
          value = hi * 16 + lo;
          FPos += 2;
        }
      }
      if (Fallback() || value < 0) return;
      Emit(Cp1252(static_cast<uchar>(value)));
      return;
    }
    if (Fallback()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Emit(char16_t(c));
        break;
      case '~':
        Emit(u'\u00A0');
        break;
      case '_':
        Emit(u'\u2011');
        break;
      case '-':
        Emit(u'\u00AD');
        break;
      case '*':
        FState.skip = true;
        break;
      case '\r':
      case '\n':
        Paragraph();
        break;
      default:
        break;
    }
  }

  // Consumes one character of a \uN fallback: a control word or symbol counts as one.
  bool Fallback() {
    if (FFallback == 0) return false;
    --FFallback;
    return true;
  }

  void Word(const QByteArray& w, bool hasParam, qint64 param) {
    if (w == "bin") {
      // Binary data is never text, and may hold braces that must not count as groups.
      if (hasParam && param > 0) FPos = std::min<qint64>(FIn.size(), FPos + param);
      return;
    }
    if (Fallback()) return;
    const bool on = !hasParam || param != 0;
    if (SkippedDestinations().contains(w)) {
      FState.skip = true;
    } else if (w == "par" || w == "sect" || w == "page" || w == "row") {
      Paragraph();
    } else if (w == "line") {
      Emit(QChar::LineSeparator);
    } else if (w == "tab" || w == "cell") {
      Emit(u'\t');
    } else if (w == "b") {
      FState.bold = on;
    } else if (w == "i") {
      FState.italic = on;
    } else if (w == "ulnone") {
      FState.underline = false;
    } else if (w.startsWith("ul") && w != "ulc") {
      FState.underline = on;
    } else if (w == "fs") {
      FState.halfPoints = hasParam ? int(std::clamp<qint64>(param, 0, 3276)) : 24;
    } else if (w == "plain") {
      FState.bold = FState.italic = FState.underline = false;
      FState.halfPoints = 0;
    } else if (w == "uc") {
      FState.ucSkip = hasParam ? int(std::clamp<qint64>(param, 0, 255)) : 1;
    } else if (w == "u") {
      if (hasParam) Emit(char16_t(param < 0 ? param + 65536 : param));
      FFallback = FState.ucSkip;
    } else if (w == "emdash") {
      Emit(u'\u2014');
    } else if (w == "endash") {
      Emit(u'\u2013');
    } else if (w == "bullet") {
      Emit(u'\u2022');
    } else if (w == "lquote") {
      Emit(u'\u2018');
    } else if (w == "rquote") {
      Emit(u'\u2019');
    } else if (w == "ldblquote") {
      Emit(u'\u201C');
    } else if (w == "rdblquote") {
      Emit(u'\u201D');
    } else if (w == "emspace") {
      Emit(u'\u2003');
    } else if (w == "enspace") {
      Emit(u'\u2002');
    }
  }

  QTextCharFormat Format() const {
    QTextCharFormat f;
    f.setFontWeight(FState.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(FState.italic);
    f.setFontUnderline(FState.underline);
    if (FState.halfPoints > 0) f.setFontPointSize(FState.halfPoints / 2.0);
    return f;
  }

  // Text outside the document's group, or inside a skipped group, is not shown.
  bool Visible() const { return !FStack.empty() && !FState.skip; }

  void Emit(QChar c) {
    if (!Visible()) return;
    // Paragraph marks are held back until text follows, so a final \par adds no empty line.
    if (FBreaks > 0) {
      Flush();
      for (; FBreaks > 0; --FBreaks) FCursor.insertBlock();
    }
    const QTextCharFormat f = Format();
    if (!FText.isEmpty() && f != FTextFormat) Flush();
    FTextFormat = f;
    FText.append(c);
  }

  void Paragraph() {
    if (Visible()) ++FBreaks;
  }

  void Flush() {
    if (FText.isEmpty()) return;
    FCursor.insertText(FText, FTextFormat);
    FText.clear();
  }

  const QByteArray& FIn;
  qsizetype FPos = 0;
  QTextCursor FCursor;
  std::vector<TState> FStack;
  TState FState;
  int FFallback = 0;  // characters of a \uN fallback still to skip
  int FBreaks = 0;    // paragraph marks not yet turned into blocks
  QString FText;      // text of one format not yet inserted
  QTextCharFormat FTextFormat;
};

}  // namespace

void QVReadRtf(const QByteArray& rtf, QTextDocument& document) {
  document.clear();
  TReader(rtf, document).Run();
}
