// The INI module: syntax rules, value kinds, text encodings, hostile input, and the writer.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <climits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "common/QVIni.h"

namespace {

// Starts with the byte order mark and then writes two bytes for each QChar. A QString already
// holds UTF-16, so a character outside the basic plane comes out as its two surrogates in order,
// with no extra step. U+00E9 gives E9 00 when le is set and 00 E9 when it is not.
QByteArray Utf16(const QString& s, bool le) {
  QByteArray b;
  b.append(le ? "\xFF\xFE" : "\xFE\xFF", 2);
  for (QChar c : s) {
    const char16_t u = c.unicode();
    const char lo = char(u & 0xFF), hi = char(u >> 8);
    b.append(le ? lo : hi);
    b.append(le ? hi : lo);
  }
  return b;
}

// --- syntax -----------------------------------------------------------------------------------

const char kSyntax[] =
    "pre=before any section\r\n"
    "[  Update  ]\r\n"
    "  \t date = 31/12/2023 \t\x01\r\n"
    "; comment=not a key\n"
    "   ;indented=comment too\n"
    "url=http://h/p?a=b=c\n"
    "justtext\n"
    "empty=\n"
    "  =no name\n"
    "Dup=first\n"
    "dup=second\n"
    "[a\n"
    "[a=bracket key\r"
    "crkey=after lone CR\r"
    "\n"
    "[file 1]\n"
    "URL=one\n"
    "[]\n"
    "nameless=yes\n"
    "[UPDATE]\n"
    "date=from the repeated section\n"
    "onlyinrepeat=x\n"
    "[Last]\n"
    "k=v";

// An empty value and an absent one are different expectations: "" means the key is there with
// nothing after the "=", while no value means ValueExists is false and ReadString hands back its
// default.
struct Lookup {
  const char* section;
  const char* key;
  std::optional<QString> value;  // none: absent
};

// The text mixes CRLF, lone LF and lone CR line ends on purpose, so each row also depends on all
// three ending a line.
TEST(IniSyntax, LookupTable) {
  const TQVIniFile ini = TQVIniFile::FromBytes(QByteArray(kSyntax));
  const Lookup cases[] = {
      {"update", "date", "31/12/2023"},       // trimmed of blanks and control characters
      {"UPDATE", "DATE", "31/12/2023"},       // names ignore case
      {"update", "url", "http://h/p?a=b=c"},  // only the first "=" splits
      {"update", "; comment", std::nullopt},
      {"update", "comment", std::nullopt},
      {"update", ";indented", std::nullopt},
      {"update", "justtext", std::nullopt},  // a line without "=" is no key
      {"update", "empty", ""},
      {"update", "", "no name"},
      {"update", "dup", "first"},       // the first occurrence wins
      {"update", "[a", "bracket key"},  // "[" without "]" is an entry, not a section
      {"update", "crkey", "after lone CR"},
      {"update", "onlyinrepeat", std::nullopt},  // the repeated section is ignored whole
      {"update", "pre", std::nullopt},
      {"", "pre", std::nullopt},  // lines before the first section belong to none
      {"", "nameless", "yes"},
      {"file 1", "url", "one"},
      {"a", "bracket key", std::nullopt},
      {"last", "k", "v"},  // the last line needs no line break
      {"nosuch", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.value.has_value());
    // "DEF" occurs nowhere as a value in the text, so getting it back can only mean that the
    // default was used.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.value.value_or("DEF"));
  }
}

// Lookups ignore case but the lists keep the file's spelling. "[UPDATE]" adds no second entry,
// "dup" is dropped in favour of the earlier "Dup", and "[]" is a real section whose name is empty.
TEST(IniSyntax, SectionsAndKeysInFileOrderAsSpelled) {
  const TQVIniFile ini = TQVIniFile::FromBytes(QByteArray(kSyntax));
  EXPECT_EQ(ini.Sections(), QStringList({"Update", "file 1", "", "Last"}));
  EXPECT_EQ(ini.Keys("update"), QStringList({"date", "url", "empty", "", "Dup", "[a", "crkey"}));
  EXPECT_TRUE(ini.SectionExists("FILE 1"));
  EXPECT_FALSE(ini.SectionExists("file"));
  // The line "[a" has neither "]" nor "=", so it is neither a section nor a key and leaves no
  // trace.
  EXPECT_FALSE(ini.SectionExists("a"));
  EXPECT_TRUE(ini.Keys("nosuch").isEmpty());
}

TEST(IniSyntax, NamesFoldBeyondAscii) {
  // Letters outside ASCII fold too, and a name can fold onto ASCII (the Kelvin sign is "k").
  const TQVIniFile ini = TQVIniFile::FromBytes(
      "[\xC3\x84rger]\n\xE2\x84\xAA=kelvin\n\xC3\xA9t\xC3\xA9=summer\n[K]\nx=1\n");
  // Folding works in both directions: the Kelvin sign stored in the text is found as "k", and the
  // section stored as "K" is found by the Kelvin sign. It only evens out case, so "arger" without
  // the umlaut does not match.
  const Lookup cases[] = {
      {"\u00e4rger", "k", "kelvin"},
      {"\u00c4RGER", "K", "kelvin"},
      {"\u00c4rger", "\u00c9T\u00c9", "summer"},
      {"k", "x", "1"},
      {"\u212a", "x", "1"},
      {"arger", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "DEF"),
              c.value.value_or("DEF"));
  }
}

// Reading many keys of a section in one pass finds exactly what a lookup of each key finds:
// first occurrences, names folded, a repeated section ignored, absent keys and sections.
TEST(IniSyntax, KeysReadInOnePassMatchTheirLookups) {
  // The literal is broken after \xAA because the next letter, "e", is a hex digit and would
  // otherwise be taken into the escape.
  const TQVIniFile ini = TQVIniFile::FromBytes(
      "[file1]\nURL=first\nsize=12\nurl=second\n\xE2\x84\xAA"
      "ey=kelvin\n  Target = a b \n"
      "empty=\n[FILE1]\nsize=99\nextra=1\n[file2]\nsize=$10\n[file3]\n");
  // ReadKeys reports a key by its index in this list, and the checks use the same index into
  // names, so the two lists must keep the same order and length. The keys are given already
  // folded, while the text spells some of them differently, such as "URL" and "Target".
  const TQVIniFile::TKeys keys{u"url", u"size", u"key", u"target", u"empty", u"extra", u"absent"};
  const QStringList names{"url", "size", "key", "target", "empty", "extra", "absent"};
  // The four names cover a section that is repeated later, one spelled in another case, one
  // without keys and one that does not exist.
  for (const QString section : {"file1", "File2", "file3", "nosuch"}) {
    SCOPED_TRACE(section.toStdString());
    // A slot stays empty until its key is visited, so after the call an empty slot stands for an
    // absent key. The callback stores toString(), a copy, and so keeps no view into the parsed
    // text.
    std::vector<std::optional<QString>> got(names.size());
    int visits = 0;
    ini.ReadKeys(section, keys, [&](std::size_t i, QStringView value) {
      ++visits;
      EXPECT_FALSE(got[i]) << "key " << names[int(i)].toStdString() << " visited twice";
      got[i] = value.toString();
    });
    int present = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
      const bool exists = ini.ValueExists(section, names[i]);
      present += exists ? 1 : 0;
      EXPECT_EQ(got[i].has_value(), exists) << names[i].toStdString();
      if (exists) {
        EXPECT_EQ(*got[i], ini.ReadString(section, names[i], "DEF")) << names[i].toStdString();
        // The value handed to the callback must convert just as ReadInteger converts it: "12"
        // gives 12, "$10" gives 16, and "first" gives the default -7.
        EXPECT_EQ(TQVIniFile::IntegerValue(QStringView(*got[i]), -7),
                  ini.ReadInteger(section, names[i], -7));
      }
    }
    // For "file1" this is 5: url, size, key, target and empty. The second url is not visited, and
    // extra stands only in the repeated section.
    EXPECT_EQ(visits, present);
  }
  // A slot that was never filled can be passed straight to IntegerValue, which then gives the
  // default.
  EXPECT_EQ(TQVIniFile::IntegerValue(std::nullopt, 5), 5);
}

// The header alone makes the section exist. "[next]" closes it, so k is not counted among its
// keys.
TEST(IniSyntax, EmptySectionExistsWithoutKeys) {
  const TQVIniFile ini = TQVIniFile::FromBytes("[files]\n[next]\nk=1\n");
  EXPECT_TRUE(ini.SectionExists("files"));
  EXPECT_TRUE(ini.Keys("files").isEmpty());
  EXPECT_EQ(ini.ReadInteger("files", "count", 0), 0);
}

// --- value kinds ------------------------------------------------------------------------------

TEST(IniValues, Integers) {
  // Hex digits give a 32-bit pattern, so $FFFFFFFF is -1 and 0x80000000 is INT_MIN, while decimal
  // text must fit the signed range and 2147483648 falls back to the default. Leading zeros do not
  // count towards the 32 bits, but 0x100000000 needs a 33rd. The sign goes before the prefix: -$10
  // is -16 and $-10 is no number.
  const std::pair<const char*, int> cases[] = {
      {"10", 10},
      {"007", 7},
      {"-5", -5},
      {"+7", 7},
      {"$10", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"$aBc", 0xABC},
      {"-$10", -16},
      {"-0x10", -16},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT_MIN},
      {"0x0000000000000010", 16},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // not whole 32-bit integers: the default
      {"2147483648", 99},
      {"-2147483649", 99},
      {"0x100000000", 99},
      {"99999999999999999999999", 99},
      {"12abc", 99},
      {"1 2", 99},
      {"1.5", 99},
      {"", 99},
      {"-", 99},
      {"$", 99},
      {"0x", 99},
      {"x10", 99},
      {"$-10", 99},
      {"10h", 99},
      {"0x1G", 99},
      {"\xEF\xBC\x91", 99},  // a full-width digit one
      {"yes", 99},
  };
  // The default 99 is not the value of any row that parses, so a 99 shows that the text was
  // refused.
  for (const auto& [text, expected] : cases) {
    const TQVIniFile ini = TQVIniFile::FromBytes(QByteArray("[s]\nk=") + text + "\n");
    EXPECT_EQ(ini.ReadInteger("s", "k", 99), expected) << text;
  }
  const TQVIniFile ini = TQVIniFile::FromBytes("[s]\nk= 42 \n");
  EXPECT_EQ(ini.ReadInteger("s", "k", 0), 42);
  EXPECT_EQ(ini.ReadInteger("s", "absent", -1), -1);
  EXPECT_EQ(ini.ReadInteger("absent", "k", 5), 5);
}

// The value is read as an integer with the default standing for 1 or 0, and the flag is true only
// when the result is 1. So "2" is false even with a true default, because it parses, while "yes"
// does not parse and gives the default.
TEST(IniValues, FlagsAreTrueOnlyForOne) {
  struct Case {
    const char* line;  // nullptr: key absent
    bool def;
    bool expected;
  };
  const Case cases[] = {
      {"1", false, true},
      {"01", false, true},
      {"0x1", false, true},
      {"$1", false, true},
      {"0", true, false},
      {"2", false, false},
      {"2", true, false},
      {"-1", false, false},
      {"yes", false, false},
      {"true", false, false},
      {"yes", true, true},  // unparsable reads as the default, which
                            // is 1
      {"", true, true},
      {"", false, false},
      {nullptr, true, true},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    // A null line leaves the key out altogether, whereas an empty one still writes "k=", so absent
    // and empty values are tried separately.
    const QByteArray text = c.line ? QByteArray("[s]\nk=") + c.line + "\n" : QByteArray("[s]\n");
    EXPECT_EQ(TQVIniFile::FromBytes(text).ReadBool("s", "k", c.def), c.expected)
        << (c.line ? c.line : "(absent)") << " def " << c.def;
  }
}

// --- encodings --------------------------------------------------------------------------------

TEST(IniEncoding, ByteOrderMarksAndFallback) {
  // The three characters take two, three and four bytes in UTF-8, and the last one is a surrogate
  // pair in UTF-16, so each length of multi-byte sequence is decoded.
  const QString text = QString::fromUtf8("[S]\r\nk=é€😀\r\n");
  const QString value = QString::fromUtf8("é€😀");
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<QString> value;
  };
  // One malformed sequence makes the whole text Windows-1252 instead of putting a replacement
  // character in place of the bad bytes. C0 AF, for example, is a two-byte spelling of "/", and it
  // must come out as the two characters of those bytes. In UTF-16 a last byte without a partner is
  // dropped.
  const Case cases[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8(), value},
      {"UTF-8 without BOM", text.toUtf8(), value},
      {"UTF-16 LE", Utf16(text, true), value},
      {"UTF-16 BE", Utf16(text, false), value},
      {"UTF-16 LE, odd last byte", Utf16(text, true) + 'x', value},
      {"invalid UTF-8 is Windows-1252", "[s]\nk=caf\xE9 \x80\x81\x9F\n",
       QString::fromUtf8("café €\u0081Ÿ")},
      {"overlong UTF-8 is Windows-1252", "[s]\nk=\xC0\xAF\n", QString::fromUtf8("À¯")},
      {"overlong 3-byte UTF-8 is Windows-1252", "[s]\nk=\xE0\x80\xAF\n", QString::fromUtf8("à€¯")},
      {"overlong 4-byte UTF-8 is Windows-1252", "[s]\nk=\xF0\x80\x80\xAF\n",
       QString::fromUtf8("ð€€¯")},
      {"UTF-8 surrogate is Windows-1252", "[s]\nk=\xED\xA0\x80x\n", QString::fromUtf8("í\u00A0€x")},
      {"truncated UTF-8 is Windows-1252", "[s]\nk=\xE2\x82", QString::fromUtf8("â\u201A")},
      {"above U+10FFFF is Windows-1252", "[s]\nk=\xF4\x90\x80\x80", QString::fromUtf8("ô\u0090€€")},
      {"UTF-8 BOM with nothing after", "\xEF\xBB\xBF", std::nullopt},
      {"lone UTF-16 LE BOM", "\xFF\xFE", std::nullopt},
      {"lone UTF-16 BE BOM", "\xFE\xFF", std::nullopt},
      {"UTF-16 LE BOM and one byte", "\xFF\xFE[", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TQVIniFile ini = TQVIniFile::FromBytes(c.bytes);
    // The rows without a value hold a byte order mark and no complete character after it, so they
    // must parse to a text without entries.
    EXPECT_EQ(ini.ValueExists("s", "k"), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(ini.ReadString("s", "k", ""), *c.value);
    }
  }
}

// The count of 256 shows that each byte, zero included, becomes exactly one character, which is
// also what lets the later checks use the byte value as an index.
TEST(IniEncoding, Windows1252CoversEveryByte) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(char(b));
  const QString text = TQVIniFile::DecodeText(all);  // not UTF-8: 0x80 leads nothing
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(text[0xFF], QChar(0xFF));
  EXPECT_EQ(text[0x80], QChar(0x20AC));
  EXPECT_EQ(text[0x8A], QChar(0x0160));
  EXPECT_EQ(text[0x81], QChar(0x81));  // undefined in the code page, kept as the C1 control
  EXPECT_EQ(text[0xA0], QChar(0xA0));
  // No two bytes give the same character, so nothing is lost when a file is written back.
  EXPECT_EQ(QSet<QChar>(text.cbegin(), text.cend()).size(), 256);
}

// --- hostile input ----------------------------------------------------------------------------

TEST(IniHostile, GarbageNeverStopsTheParser) {
  // The generator is seeded with the loop number, so a failure can be repeated from the seed
  // printed with it.
  for (quint32 seed = 1; seed <= 200; ++seed) {
    QRandomGenerator rng(seed);
    QByteArray junk(int(rng.bounded(1, 4096)), Qt::Uninitialized);
    // The array was created uninitialized, so it must be filled completely here before it is used.
    for (char& c : junk) c = char(rng.bounded(256));
    // Junk lines that precede a well-formed section cannot swallow it.
    const TQVIniFile ini = TQVIniFile::FromBytes("\n" + junk + "\n[zz_tail]\nkey=value\n");
    // The newline put before the junk keeps its first bytes from acting as a byte order mark,
    // which would turn the tail into UTF-16 and hide it. The newline after it ends the last junk
    // line, so the header starts on a line of its own.
    EXPECT_EQ(ini.ReadString("zz_tail", "key", ""), "value") << "seed " << seed;
    // Here the junk does stand at the very start, so it may also begin with a byte order mark.
    TQVIniFile::FromBytes(junk).Sections();  // any result, but a defined one
  }
  const QByteArray odd[] = {
      QByteArray(1000, '\0'), QByteArray(1000, '['),  QByteArray(1000, ']'), QByteArray(1000, '='),
      QByteArray(1000, '\r'), QByteArray(1000, '\n'), "[\n]\n=\n[]=\n[=]\n", "\xFF\xFE\x00\xD8",
  };
  for (const QByteArray& b : odd) {
    const TQVIniFile ini = TQVIniFile::FromBytes(b);
    EXPECT_FALSE(ini.ValueExists("s", "k"));
  }
}

// The same ten-megabyte run serves as a line without "=", a value, a key and a section name, so
// none of these may have a length limit below that.
TEST(IniHostile, TenMegabyteLines) {
  const QByteArray big(qsizetype{10} * 1024 * 1024, 'x');
  const TQVIniFile ini = TQVIniFile::FromBytes("[s]\n" + big + "\nvalue=" + big + "\n" + big +
                                               "=long key\n[" + big + "]\nk=in long section\n");
  // Comparing sizes keeps a failure message down to two numbers instead of megabytes of text.
  EXPECT_EQ(ini.ReadString("s", "value", "").size(), big.size());
  EXPECT_EQ(ini.ReadString("s", QString::fromLatin1(big), ""), "long key");
  EXPECT_EQ(ini.ReadString(QString::fromLatin1(big), "k", ""), "in long section");
  // The two keys are "value" and the long one; the first long line has no "=" and adds none.
  EXPECT_EQ(ini.Keys("s").size(), 2);

  // Ten million empty lines, and a line of ten million blanks around one entry.
  EXPECT_EQ(
      TQVIniFile::FromBytes("[s]" + QByteArray(10'000'000, '\n') + "k=1").ReadInteger("s", "k", 0),
      1);
  // The blanks lie on both sides of the digit, so trimming has to cross ten million characters
  // from each end to leave "7".
  EXPECT_EQ(TQVIniFile::FromBytes("[s]\nk=" + QByteArray(10'000'000, ' ') + "7" +
                                  QByteArray(10'000'000, '\t'))
                .ReadInteger("s", "k", 0),
            7);
}

TEST(IniHostile, ManyDuplicatesStayLinear) {
  // Quadratic handling of repeats would not finish within the test's time-out.
  QByteArray sections, keys;
  // The values count up from 0, so reading 0 back shows that the first of the 200,000 sections was
  // kept and not a later one.
  for (int i = 0; i < 200'000; ++i) sections += "[S]\nk=" + QByteArray::number(i) + "\n";
  EXPECT_EQ(TQVIniFile::FromBytes(sections).ReadInteger("s", "k", -1), 0);
  EXPECT_EQ(TQVIniFile::FromBytes(sections).Sections(), QStringList{"S"});

  keys = "[s]\n";
  // Each of the 1000 names comes up 200 times. key999 first appears at i = 999 and last at i =
  // 199999, so the expected 999 is its first value.
  for (int i = 0; i < 200'000; ++i)
    keys += "key" + QByteArray::number(i % 1000) + "=" + QByteArray::number(i) + "\n";
  const TQVIniFile ini = TQVIniFile::FromBytes(keys);
  EXPECT_EQ(ini.Keys("s").size(), 1000);
  EXPECT_EQ(ini.ReadInteger("s", "KEY999", -1), 999);
}

// --- loading ----------------------------------------------------------------------------------

class IniFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with paths in a
  // directory that could not be made. GoogleTest builds a new fixture for each test, so tests do
  // not see each other's files.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  // Opening with WriteOnly truncates, so putting the same name again starts from fresh contents.
  // The QFile is closed, and its data flushed, when it goes out of scope, so the returned path can
  // be read at once. A subdirectory in the name must already exist.
  QString Put(const QString& name, const QByteArray& bytes) {
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  // The marker text keeps a file that cannot be opened from looking like an empty one in a
  // comparison.
  static QByteArray Get(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
  }
  QTemporaryDir dir;
};

TEST_F(IniFiles, LoadReadsFilesAndRefusesTheRest) {
  const auto ini = TQVIniFile::Load(Put("a.ini", "[s]\nk=v\n"));
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->ReadString("s", "k", ""), "v");

  // An empty file loads as a settings file without entries, unlike a missing one, so callers can
  // tell the two apart.
  EXPECT_TRUE(TQVIniFile::Load(Put("empty.ini", "")));
  EXPECT_FALSE(TQVIniFile::Load(dir.filePath("missing.ini")));
  EXPECT_FALSE(TQVIniFile::Load(dir.path()));
  EXPECT_FALSE(TQVIniFile::Load(""));

  const QString fifo = dir.filePath("fifo");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a loader
  // that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(TQVIniFile::Load(fifo));  // refused at once, not waited on

  QFile huge(Put("huge.ini", "[s]\nk=v\n"));
  // The file still begins with a well-formed section, so only its size can be the reason for
  // refusal.
  ASSERT_TRUE(huge.resize(TQVIniFile::MaxFileSize + 1));  // sparse, so cheap
  EXPECT_FALSE(TQVIniFile::Load(huge.fileName()));
  // The limit is inclusive: exactly MaxFileSize bytes still load, one more does not.
  ASSERT_TRUE(huge.resize(TQVIniFile::MaxFileSize));
  EXPECT_TRUE(TQVIniFile::Load(huge.fileName()));
}

// --- writing ----------------------------------------------------------------------------------

const char kStored[] =
    "; settings of the restarter\r\n"
    "k=before any section\r\n"
    "\r\n"
    "[Main]\r\n"
    "  Name = old  \r\n"
    "; name=commented out\r\n"
    "other=1\r\n"
    "\r\n"
    "; about the next section\r\n"
    "[extra]\r\n"
    "x=1\r\n"
    "[main]\r\n"
    "name=repeat\r\n";

// The stored text holds several lines that must not be mistaken for the entry: a key before any
// section, a commented-out name and a second [main]. Comparing the whole file byte for byte
// catches any change outside the one line.
TEST_F(IniFiles, WriterChangesOneLineAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    QByteArray expected;
  };
  const QByteArray head = "; settings of the restarter\r\nk=before any section\r\n\r\n";
  const QByteArray tail =
      "\r\n; about the next section\r\n[extra]\r\nx=1\r\n[main]\r\nname=repeat\r\n";
  // A replaced line takes the caller's spelling of the key and loses its old blanks, while the
  // header keeps its own spelling. A new key goes right after other=1, ahead of the blank line and
  // the comment that introduce the next section, and into the first [Main], since a reader ignores
  // the repeat. Added lines end in CRLF like the rest.
  const Case cases[] = {
      {"replace, matching case-insensitively", "MAIN", "NAME", "new",
       head + "[Main]\r\nNAME=new\r\n; name=commented out\r\nother=1\r\n" + tail},
      {"add after the section's last entry", "main", "added", "v",
       head + "[Main]\r\n  Name = old  \r\n; name=commented out\r\nother=1\r\nadded=v\r\n" + tail},
      {"new section at the end", "new", "k", "v", QByteArray(kStored) + "[new]\r\nk=v\r\n"},
      {"lines before the first section are no section", "", "k", "v",
       QByteArray(kStored) + "[]\r\nk=v\r\n"},
      {"empty value", "extra", "x", "",
       head + "[Main]\r\n  Name = old  \r\n; name=commented out\r\nother=1\r\n\r\n"
              "; about the next section\r\n[extra]\r\nx=\r\n[main]\r\nname=repeat\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is put back for each case, so one case does not build on the result of another.
    const QString p = Put("w.ini", kStored);
    ASSERT_TRUE(QVIniWriteString(p, c.section, c.key, c.value));
    EXPECT_EQ(Get(p), c.expected);
    const auto ini = TQVIniFile::Load(p);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->ReadString(c.section, c.key, "DEF"), c.value);
  }
}

// The first write creates the file. The last one, with "S" and "A", finds the existing section and
// key and changes a=1 into A=4 in place, leaving the header as [s].
TEST_F(IniFiles, WriterCreatesAndAppends) {
  const QString p = dir.filePath("new.ini");
  ASSERT_TRUE(QVIniWriteString(p, "s", "a", "1"));
  ASSERT_TRUE(QVIniWriteString(p, " s ", " b ", " 2\t"));  // stored as it reads back
  ASSERT_TRUE(QVIniWriteString(p, "t", "c", "3"));
  ASSERT_TRUE(QVIniWriteString(p, "S", "A", "4"));
  EXPECT_EQ(Get(p), "[s]\nA=4\nb=2\n[t]\nc=3\n");

  // A last line without a line break keeps its own line.
  const QString q = Put("nobreak.ini", "[s]\na=1");
  ASSERT_TRUE(QVIniWriteString(q, "s", "b", "2"));
  // The old last line gets the line break it lacked, since the new entry would otherwise run on
  // from a=1, and the file still ends without one. Appending a whole section, as the next write
  // does, ends with a line break.
  EXPECT_EQ(Get(q), "[s]\na=1\nb=2");
  ASSERT_TRUE(QVIniWriteString(q, "t", "c", "3"));
  EXPECT_EQ(Get(q), "[s]\na=1\nb=2\n[t]\nc=3\n");

  // An empty file and a lone section header.
  const QString e = Put("empty.ini", "");
  ASSERT_TRUE(QVIniWriteString(e, "s", "k", "v"));
  EXPECT_EQ(Get(e), "[s]\nk=v\n");
  const QString h = Put("header.ini", "[s]");
  ASSERT_TRUE(QVIniWriteString(h, "s", "k", "v"));
  EXPECT_EQ(Get(h), "[s]\nk=v");
}

TEST_F(IniFiles, WriterKeepsTheEncoding) {
  struct Case {
    const char* name;
    QByteArray before;
    QString value;
    QByteArray after;
  };
  const QString text = QString::fromUtf8("[s]\nold=é\nk=x\n");
  // Builds the expected text by swapping only the k line. The copy is needed because replace
  // changes the string it is called on.
  const auto with = [&](const QString& v) { return QString(text).replace("k=x", "k=" + v); };
  // A file keeps its encoding as long as the value fits: "ü€" becomes FC 80 in Windows-1252 and
  // the old E9 stays as it was. When the value does not fit, the whole file is converted, so the é
  // on the untouched line turns from E9 into C3 A9. In the last row, "Ã©" in Windows-1252 would be
  // C3 A9, which reads back as "é".
  const Case cases[] = {
      {"UTF-8", text.toUtf8(), "ü", with("ü").toUtf8()},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + text.toUtf8(), "ü", "\xEF\xBB\xBF" + with("ü").toUtf8()},
      {"UTF-16 LE", Utf16(text, true), QString::fromUtf8("日本"),
       Utf16(with(QString::fromUtf8("日本")), true)},
      {"UTF-16 BE", Utf16(text, false), "ü", Utf16(with("ü"), false)},
      {"lone UTF-16 BOM", "\xFF\xFE", "v", Utf16("[s]\nk=v\n", true)},
      {"Windows-1252", "[s]\nold=\xE9\nk=x\n", QString::fromUtf8("ü€"),
       "[s]\nold=\xE9\nk=\xFC\x80\n"},
      {"Windows-1252 that cannot hold the value becomes UTF-8", "[s]\nold=\xE9\nk=x\n",
       QString::fromUtf8("日本"), with(QString::fromUtf8("日本")).toUtf8()},
      // The replaced line held the file's only non-UTF-8 byte, and the new bytes would read
      // as UTF-8: written as UTF-8 so that they read back as written.
      {"Windows-1252 that would turn into UTF-8", "[s]\nk=\xE9\n", QString::fromUtf8("Ã©"),
       QString::fromUtf8("[s]\nk=Ã©\n").toUtf8()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString p = Put("enc.ini", c.before);
    ASSERT_TRUE(QVIniWriteString(p, "s", "k", c.value));
    EXPECT_EQ(Get(p), c.after);
    EXPECT_EQ(TQVIniFile::Load(p)->ReadString("s", "k", ""), c.value);
  }
}

// Each refused text would read back as something else. A line break would split the entry, "a=b"
// with value v would read as key a with value "b=v", and ";k" would be a comment. Blanks are
// trimmed from a key, so "  " counts as empty, and the writer refuses an empty key even though the
// reader accepts one.
TEST_F(IniFiles, WriterRefusesWhatItCannotStore) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"s", "k", "two\nlines"}, {"s", "k", "c\rr"}, {"s\n[t]", "k", "v"},
      {"s", "k\nx", "v"},       {"s", "", "v"},     {"s", "  ", "v"},
      {"s", "a=b", "v"},        {"s", ";k", "v"},   {"s", "[k]", "v"},
  };
  // Written once, before the loop: a refusal must leave the file as it was, so the same copy
  // serves each case in turn.
  const QString p = Put("r.ini", kStored);
  for (const auto& c : cases) {
    EXPECT_FALSE(QVIniWriteString(p, c.section, c.key, c.value)) << c.key << " " << c.value;
    EXPECT_EQ(Get(p), kStored);
  }
  EXPECT_FALSE(QVIniWriteString(dir.path(), "s", "k", "v"));
  EXPECT_TRUE(QDir(dir.path()).exists());
}

// Replacing a file by renaming needs write access to the directory, not read access to the old
// file. A writer that took an unreadable file for an empty one would therefore drop its whole
// contents.
TEST_F(IniFiles, WriterLeavesAnUnreadableFileAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const QString p = Put("locked.ini", kStored);
  ASSERT_EQ(chmod(QFile::encodeName(p).constData(), 0200), 0);  // writable, not readable
  EXPECT_FALSE(QVIniWriteString(p, "s", "k", "v"));
  // Reading is allowed again so that Get can compare the contents.
  ASSERT_EQ(chmod(QFile::encodeName(p).constData(), 0600), 0);
  EXPECT_EQ(Get(p), kStored);
}

// The writer keeps to the same limit as the loader. The size is checked instead of the contents,
// which would mean reading the whole file.
TEST_F(IniFiles, WriterRefusesAnOversizedFile) {
  const QString p = Put("big.ini", "[s]\nk=v\n");
  QFile f(p);
  ASSERT_TRUE(f.resize(TQVIniFile::MaxFileSize + 1));
  EXPECT_FALSE(QVIniWriteString(p, "s", "k", "w"));
  EXPECT_EQ(QFileInfo(p).size(), TQVIniFile::MaxFileSize + 1);
}

TEST_F(IniFiles, WriterReplacesTheFileInsteadOfRewritingIt) {
  // A hard link keeps the old contents only when the new file was renamed over the name.
  const QString p = Put("linked.ini", "[s]\nk=old\n");
  const QString old = dir.filePath("old-link");
  // Both names now lead to the same file on disk, so writing into it in place would change what
  // old-link shows as well.
  ASSERT_EQ(link(QFile::encodeName(p).constData(), QFile::encodeName(old).constData()), 0);
  ASSERT_TRUE(QVIniWriteString(p, "s", "k", "new"));
  EXPECT_EQ(Get(p), "[s]\nk=new\n");
  EXPECT_EQ(Get(old), "[s]\nk=old\n");
  // Hidden entries are listed too, since a leftover whose name begins with a dot would otherwise
  // go unnoticed.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({"linked.ini", "old-link"}));  // no temporary file left behind
}

TEST_F(IniFiles, WriterWritesThroughASymbolicLink) {
  // A settings file kept elsewhere and linked in: the file it leads to gets the entry, every
  // other line stays, and the link stays a link.
  QDir().mkpath(dir.filePath("elsewhere"));
  struct Case {
    const char* name;
    QStringList links;  // link names, each pointing at the next; the last at the target
    const char* target;
    bool exists;
  } cases[] = {
      {"absolute link", {"abs.ini"}, "elsewhere/a.ini", true},
      {"relative link", {"rel.ini"}, "elsewhere/r.ini", true},
      {"two links", {"first.ini", "elsewhere/second.ini"}, "elsewhere/c.ini", true},
      {"link to a file not made yet", {"new.ini"}, "elsewhere/n.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = dir.filePath(c.target);
    if (c.exists) Put(c.target, "; kept\n[s]\nk=old\nother=1\n");
    // Goes from the last link back to the first. For "two links", second.ini is pointed at the
    // target and then first.ini at second.ini. A symbolic link may lead to a name that does not
    // exist, which is how the last case starts out.
    for (qsizetype i = c.links.size() - 1; i >= 0; --i) {
      const QString at = dir.filePath(c.links[i]);
      const QString to = i + 1 < c.links.size() ? dir.filePath(c.links[i + 1]) : target;
      // The system resolves a relative link from the directory that holds the link, not from the
      // current one, so the text is worked out from there: rel.ini holds "elsewhere/r.ini".
      const QString text =
          QString(c.name) == "relative link" ? QDir(QFileInfo(at).path()).relativeFilePath(to) : to;
      ASSERT_TRUE(QFile::link(text, at)) << at.toStdString();
    }
    const QString link = dir.filePath(c.links.first());
    ASSERT_TRUE(QVIniWriteString(link, "s", "k", "new"));
    // Renaming a new file over the name that was passed in would have turned that link into a
    // plain file. In a chain, the middle link must survive as well.
    for (const QString& l : c.links)
      EXPECT_TRUE(QFileInfo(dir.filePath(l)).isSymLink()) << l.toStdString();
    // Where the target was missing it is created at the far end of the link, holding only the new
    // section and key.
    EXPECT_EQ(Get(target), c.exists ? "; kept\n[s]\nk=new\nother=1\n" : "[s]\nk=new\n");
  }
  // The listing covers the directory of the targets, and second.ini appears in it because a link
  // to a file is listed as a file. The other links lie one level up.
  EXPECT_EQ(QDir(dir.filePath("elsewhere")).entryList(QDir::Files | QDir::Hidden),
            QStringList({"a.ini", "c.ini", "n.ini", "r.ini", "second.ini"}))
      << "no temporary file left behind";

  // A loop of links names no file: nothing is written.
  ASSERT_TRUE(QFile::link(dir.filePath("loop2.ini"), dir.filePath("loop1.ini")));
  // The two links point at each other, so following them never reaches a file. The writer has to
  // notice that and give up, without putting a new file in place of the link.
  ASSERT_TRUE(QFile::link(dir.filePath("loop1.ini"), dir.filePath("loop2.ini")));
  EXPECT_FALSE(QVIniWriteString(dir.filePath("loop1.ini"), "s", "k", "v"));
  EXPECT_TRUE(QFileInfo(dir.filePath("loop1.ini")).isSymLink());
}

}  // namespace
