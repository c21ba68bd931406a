// The INI module: the reader on any bytes, and the writer's rewrite of any existing file, both in
// memory. After a rewrite that succeeds, the reader must find the new value, and every other
// entry that it found before must read as it did.
#include <cstddef>
#include <cstdint>

#include "common/QVIni.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads every entry the way the engine does, so that each accessor sees every name.
void ReadEverything(const TQVIniFile& ini) {
  for (const QString& section : ini.Sections()) {
    if (!ini.SectionExists(section)) fuzz::Fail("a listed section does not exist: " + section);
    for (const QString& key : ini.Keys(section)) {
      if (!ini.ValueExists(section, key)) fuzz::Fail("a listed key does not exist: " + key);
      (void)ini.ReadString(section, key, QString());
      (void)ini.ReadInteger(section, key, 0);
      (void)ini.ReadBool(section, key, true);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const TQVIniFile before = TQVIniFile::FromBytes(bytes);
  ReadEverything(before);
  (void)TQVIniFile::DecodeText(bytes);

  // The entry to change: the first key of the first section when there is one, so that the
  // replacing path runs as well as the adding ones.
  const QStringList sections = before.Sections();
  const QString section = sections.isEmpty() ? QStringLiteral("fuzz") : sections.first();
  const QStringList keys = before.Keys(section);
  const QString key = keys.isEmpty() ? QStringLiteral("key") : keys.first();
  const QString value = QStringLiteral("new value");

  // The rewrite in memory, as the writer makes it before it puts the file in place whole.
  const auto written = QVIniWithEntry(bytes, section, key, value);
  if (!written) return 0;
  const TQVIniFile after = TQVIniFile::FromBytes(*written);
  if (after.ReadString(section, key, QStringLiteral("<absent>")) != value)
    fuzz::Fail("the written value does not read back from [" + section + "] " + key);
  for (const QString& s : sections) {
    for (const QString& k : before.Keys(s)) {
      // Names compare case-folded, as the module compares them.
      if (s.toCaseFolded() == section.toCaseFolded() && k.toCaseFolded() == key.toCaseFolded())
        continue;
      if (after.ReadString(s, k, QStringLiteral("<absent>")) != before.ReadString(s, k, QString()))
        fuzz::Fail("the write changed [" + s + "] " + k);
    }
  }
  return 0;
}
