// Binary deltas: made and rebuilt through libzstd's patch-from mode, refused whole when damaged,
// made from another base or cut short; the control file's delta sections and the plan that
// decides whether a package is needed.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>

#include "common/QVIni.h"
#include "engine/QVDeltas.h"
#include "fixtures/fixture_util.h"
#include "platform/delta.h"
#include "platform/signature.h"
#include "platform/system.h"

namespace {

// A program-like file: runs of random bytes and repeated structure.
QByteArray Sample(qsizetype size, quint32 seed) {
  QByteArray b = fixture::randomBytes(size, seed);
  // The marker is sixteen characters long and replaces sixteen bytes, so the size stays as asked.
  // The margin of 64 keeps the last marker inside the array, which replace would otherwise
  // lengthen.
  for (qsizetype i = 0; i + 64 < size; i += 1024) b.replace(i, 16, "QUORVANE-TABLE--");
  return b;
}

// The folder must stay the first member: members are initialized in the order of declaration, and
// the paths are built from it.
struct Files {
  QTemporaryDir dir;
  QString base = dir.filePath("base");
  QString target = dir.filePath("target");
  QString delta = dir.filePath("delta");
  QString out = dir.filePath("out");
};

// Runs applyDelta into a staged file and commits only on success. On any other status the staged
// file goes out of scope uncommitted, and no file appears under the final name, which the tests on
// faults rely on.
platform::DeltaStatus Rebuild(const Files& f, std::uint64_t size, QByteArray* result = nullptr,
                              QString* sha = nullptr) {
  platform::StagedFile out(f.out);
  const platform::DeltaStatus s = platform::applyDelta(f.base, f.delta, size, out, nullptr, sha);
  if (s == platform::DeltaStatus::ok && out.commit() && result) *result = fixture::readFile(f.out);
  return s;
}

// Makes a delta for each pair, checks its size, then rebuilds the target from base and delta
// alone. The pairs range from identical files to files with nothing in common, and include an
// empty file on either side.
TEST(Delta, RebuildsTheTargetByteForByte) {
  const QByteArray base = Sample(300000, 1);
  QByteArray edited = base;
  edited.replace(150000, 8, "PATCHED!");
  QByteArray inserted = base;
  // Inserting moves everything behind offset 1000 by 5000 bytes, so the delta stays small only if
  // matches are found at shifted positions.
  inserted.insert(1000, fixture::randomBytes(5000, 2));
  QByteArray shrunk = base.left(100000) + base.mid(200000);
  struct Case {
    const char* name;
    QByteArray base, target;
    bool small;  // the delta is a small part of the target
  } cases[] = {
      {"one patch", base, edited, true},
      {"bytes inserted near the start", base, inserted, true},
      {"a part removed", base, shrunk, true},
      {"identical", base, base, true},
      {"an empty base", {}, edited, false},
      {"an empty result", base, {}, false},
      {"nothing in common", base, fixture::randomBytes(200000, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    fixture::writeFile(f.base, c.base);
    fixture::writeFile(f.target, c.target);
    const auto delta = platform::makeDelta(f.base, f.target);
    ASSERT_TRUE(delta) << platform::lastFailure().TechnicalText.toStdString();
    if (c.small) {
      // For the 300000-byte target the bound is 15200 bytes. The row with the insertion gets
      // 15450, which leaves room for its 5000 random bytes, as those hardly compress.
      EXPECT_LT(delta->size(), c.target.size() / 20 + 200);
    }
    // The same inputs give the same bytes.
    EXPECT_EQ(platform::makeDelta(f.base, f.target), delta);
    fixture::writeFile(f.delta, *delta);
    // The size is read from the delta itself, before anything is rebuilt.
    EXPECT_EQ(platform::deltaResultSize(f.delta), std::uint64_t(c.target.size()));
    QByteArray result;
    QString sha;
    ASSERT_EQ(Rebuild(f, c.target.size(), &result, &sha), platform::DeltaStatus::ok)
        << platform::lastFailure().TechnicalText.toStdString();
    EXPECT_EQ(result, c.target);
    EXPECT_EQ(sha, platform::sha256Hex(c.target));
  }
}

// All rows end in the same status, so the text of the reason is what shows that the intended check
// refused the delta and not another one.
TEST(Delta, AFaultyDeltaIsRefusedWithItsReason) {
  const QByteArray base = Sample(200000, 4);
  QByteArray target = base;
  target.replace(100000, 6, "CHANGE");
  Files f;
  fixture::writeFile(f.base, base);
  fixture::writeFile(f.target, target);
  const QByteArray delta = *platform::makeDelta(f.base, f.target);
  QByteArray otherBase = base;
  // Four bytes differ and the length does not, so only a check of the content can tell this base
  // from the right one.
  otherBase.replace(50000, 4, "XXXX");

  struct Case {
    const char* name;
    QByteArray delta;
    QByteArray base;
    qint64 size;
    platform::DeltaStatus status;
    const char* reason;
  } cases[] = {
      {"a byte flipped", QByteArray(delta).replace(delta.size() / 2, 1, "\x5a"), base,
       target.size(), platform::DeltaStatus::damaged, "damaged"},
      {"cut short", delta.left(delta.size() - 10), base, target.size(),
       platform::DeltaStatus::damaged, "damaged"},
      {"data after the frame", delta + delta, base, target.size(), platform::DeltaStatus::damaged,
       "follows the end"},
      {"another size listed", delta, base, target.size() + 1, platform::DeltaStatus::damaged,
       "not"},
      {"made from another base", delta, otherBase, target.size(), platform::DeltaStatus::damaged,
       "damaged"},
      {"not a delta", "plain text, no frame", base, target.size(), platform::DeltaStatus::damaged,
       "frame"},
      {"empty", {}, base, target.size(), platform::DeltaStatus::damaged, "empty"},
      {"beyond what a delta rebuilds", delta, base, qint64(platform::kMaxDeltaResult) + 1,
       platform::DeltaStatus::damaged, "more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::writeFile(f.delta, c.delta);
    // Written anew for each row, or the altered base of one row would spoil the rows after it.
    fixture::writeFile(f.base, c.base);
    // Clears the reason left by the row before, which could otherwise pass for this row's.
    platform::clearLastError();
    EXPECT_EQ(Rebuild(f, c.size), c.status);
    EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(c.reason))
        << platform::lastFailure().TechnicalText.toStdString();
    // Nothing but the inputs is left.
    EXPECT_FALSE(QFileInfo::exists(f.out));
  }

  // With a good delta in place, the removed base is the only thing wrong, and the status has to
  // say so instead of calling the delta damaged.
  fixture::writeFile(f.delta, delta);
  QFile::remove(f.base);
  EXPECT_EQ(Rebuild(f, target.size()), platform::DeltaStatus::baseUnreadable);
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(f.base));
}

TEST(Delta, AFullDiskFailsTheRebuild) {
  const QByteArray base = Sample(300000, 5);
  QByteArray target = base;
  target.replace(1000, 4, "EDIT");
  Files f;
  fixture::writeFile(f.base, base);
  fixture::writeFile(f.target, target);
  fixture::writeFile(f.delta, *platform::makeDelta(f.base, f.target));
  // The file-size limit stands in for a full disk.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. While it is ignored, a write past the limit fails with
  // EFBIG, an error the code can handle.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // 64 KB is far less than the 300000 bytes to be written, so the limit strikes in the middle of
  // the rebuild.
  small.rlim_cur = rlim_t{64} * 1024;
  platform::DeltaStatus status;
  {
    platform::StagedFile out(f.out);
    // Set only now, after the larger input files are written, and lifted right after the call,
    // because the limit covers every file this process writes.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    status = platform::applyDelta(f.base, f.delta, target.size(), out);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(out.error(), EFBIG);
  }
  EXPECT_EQ(status, platform::DeltaStatus::writeFailed);
  EXPECT_TRUE(platform::lastFailure().TechnicalText.contains(f.out));
  // The three are base, target and delta. Hidden files are counted too, so a leftover staged file
  // with a dot name would show; the block above has ended by now, and the staged file with it.
  EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// Five distinct texts with the length of a SHA-256 in hex. They are compared, not computed.
const QString kSha[] = {QString(64, 'a'), QString(64, 'b'), QString(64, 'c'), QString(64, 'd'),
                        QString(64, 'e')};

TEST(DeltaSections, AreReadWhenCompleteAndNamedWhenNot) {
  const QByteArray good = "file=1\nentry=Quorvane8.exe\nbasesha256=" + kSha[0].toLatin1() +
                          "\nsha256=" + kSha[1].toLatin1() +
                          "\nsize=2000000\nurl=https://h/d/x.qvdelta\n" +
                          "deltasize=210000\ndeltasha256=" + kSha[2].toLatin1().toUpper() + "\n";
  // Returns the good section with one value replaced. The comparison starts at the beginning of
  // the line and includes the equals sign, so "size" does not also change deltasize.
  auto with = [&](const char* key, const QByteArray& value) {
    QByteArray lines;
    for (const QByteArray& line : good.split('\n')) {
      if (line.isEmpty()) continue;
      lines += line.startsWith(QByteArray(key) + "=") ? QByteArray(key) + "=" + value : line;
      lines += "\n";
    }
    return lines;
  };
  // The count says 5, but [delta4] is left out, and sections 2, 3 and 5 each have one bad value: a
  // short hash, a negative size, an empty address. One delta survives, and four problems are
  // listed in section order.
  const QByteArray text = "[deltas]\ncount=5\n[delta1]\n" + good + "[delta2]\n" +
                          with("basesha256", "abc") + "[delta3]\n" + with("size", "-4") +
                          "[delta5]\n" + with("url", "");
  const TQVIniFile ini = TQVIniFile::FromBytes(text);
  QStringList problems;
  const auto deltas = QVReadDeltas(ini, &problems);
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0].File, 1);
  EXPECT_EQ(deltas[0].Entry, "Quorvane8.exe");
  EXPECT_EQ(deltas[0].Size, 2000000);
  EXPECT_EQ(deltas[0].DeltaSize, 210000);
  EXPECT_EQ(deltas[0].DeltaSHA256, kSha[2]);  // hex compares in lower case
  ASSERT_EQ(problems.size(), 4) << problems.join('\n').toStdString();
  EXPECT_TRUE(problems[0].startsWith("[delta2]"));
  EXPECT_TRUE(problems[1].startsWith("[delta3]"));
  EXPECT_TRUE(problems[2].contains("[delta4] is missing"));
  EXPECT_TRUE(problems[3].startsWith("[delta5]"));

  const TQVIniFile contents = TQVIniFile::FromBytes(
      "[contents1]\ncount=2\nname1=a.exe\nsize1=10\nsha256_1=" + kSha[0].toLatin1() +
      "\nname2=b.dat\nsize2=0\nsha256_2=" + kSha[1].toLatin1() +
      "\n[contents2]\ncount=1\nname1=c.dat\n");
  const auto one = QVReadPackageContents(contents, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 2u);
  // The second file has size 0, which is valid; only a missing or malformed value spoils a
  // section.
  EXPECT_EQ((*one)[1].Name, "b.dat");
  problems.clear();
  // Size and hash are both missing, yet one problem is reported and no partial list is returned.
  EXPECT_FALSE(QVReadPackageContents(contents, 2, &problems));
  EXPECT_EQ(problems.size(), 1);
  EXPECT_FALSE(QVReadPackageContents(contents, 3));
}

TEST(DeltaPlan, TakesDeltasOnlyWhenEveryChangedFileIsCovered) {
  // Installed: a.exe at kSha[0], b.dll at kSha[2], c.dat as the release has it.
  const std::map<QString, QString> installed = {
      {"/app/a.exe", kSha[0]}, {"/app/b.dll", kSha[2]}, {"/data/c.dat", kSha[4]}};
  // Only a.exe and b.dll need a delta. c.dat already has the release's hash, skipped.ini gets no
  // target, and empty.dat has no bytes, so it needs neither a base nor a delta although it is not
  // installed.
  const std::vector<TQVPackageEntry> contents = {{"a.exe", 2000000, kSha[1]},
                                                 {"b.dll", 500000, kSha[3]},
                                                 {"c.dat", 100, kSha[4]},
                                                 {"skipped.ini", 10, kSha[3]},
                                                 {"empty.dat", 0, kSha[3]}};
  auto delta = [](const QString& entry, const QString& base, const QString& sha, qint64 size,
                  qint64 deltaSize) {
    TQVDelta d;
    d.File = 1;
    d.Entry = entry;
    d.BaseSHA256 = base;
    d.SHA256 = sha;
    d.Size = size;
    // The address is built from name and size, so the expected lists can tell two deltas for the
    // same entry apart.
    d.URL = entry + QString::number(deltaSize);
    d.DeltaSize = deltaSize;
    d.DeltaSHA256 = kSha[0];
    return d;
  };
  const TQVDelta aFromInstalled = delta("a.exe", kSha[0], kSha[1], 2000000, 210000);
  const TQVDelta aLarger = delta("a.exe", kSha[0], kSha[1], 2000000, 400000);
  // By far the smallest, but its base is not what is installed, so choosing by size alone would
  // pick a delta that cannot be applied.
  const TQVDelta aFromOther = delta("a.exe", kSha[3], kSha[1], 2000000, 1000);
  const TQVDelta bFromInstalled = delta("b.dll", kSha[2], kSha[3], 500000, 20000);
  TQVDelta bOtherPackage = bFromInstalled;
  bOtherPackage.File = 2;

  // Together the two usable deltas take 210000 + 20000 = 230000 bytes. The last row gives the
  // package exactly that size, which shows that equal does not count as smaller.
  struct Case {
    const char* name;
    std::vector<TQVDelta> deltas;
    qint64 packageSize;
    bool covered;
    QStringList urls;  // of the chosen deltas
    const char* why;
  } cases[] = {
      {"every changed file has a delta",
       {aLarger, aFromInstalled, bFromInstalled},
       1900000,
       true,
       {"a.exe210000", "b.dll20000"},
       ""},
      {"one file has none", {aFromInstalled}, 1900000, false, {}, "b.dll"},
      {"only from another base", {aFromOther, bFromInstalled}, 1900000, false, {}, "changed here"},
      {"a delta for another package", {aFromInstalled, bOtherPackage}, 1900000, false, {}, "b.dll"},
      {"the deltas are not smaller",
       {aFromInstalled, bFromInstalled},
       230000,
       false,
       {},
       "not smaller"},
  };
  // No value means the entry is not placed and can be passed over. An empty path is different: the
  // entry is placed, but no delta can be applied there, as the last case below shows.
  auto targetOf = [](const QString& entry) -> std::optional<QString> {
    if (entry.endsWith(".ini")) return std::nullopt;
    return (entry.endsWith(".dat") ? "/data/" : "/app/") + entry;
  };
  auto shaOf = [&](const QString& path) -> std::optional<QString> {
    const auto it = installed.find(path);
    if (it == installed.end()) return std::nullopt;
    return it->second;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TQVDeltaPlan plan = QVPlanDeltas(1, c.packageSize, contents, c.deltas, targetOf, shaOf);
    EXPECT_EQ(plan.Covered, c.covered);
    QStringList urls;
    for (const TQVDeltaStep& s : plan.Steps) urls << s.Delta.URL;
    // A plan that does not cover the package has no steps, so it offers no partial set of deltas
    // to fetch.
    EXPECT_EQ(urls, c.urls);
    EXPECT_TRUE(plan.Why.contains(c.why)) << plan.Why.toStdString();
    if (c.covered) {
      EXPECT_EQ(plan.DeltaBytes, 230000);
      EXPECT_EQ(plan.Steps[0].Target, "/app/a.exe");
    }
  }

  // A changed file that is not installed, or placed where no delta applies, needs the package.
  auto missing = [](const QString&) -> std::optional<QString> { return std::nullopt; };
  const auto none =
      QVPlanDeltas(1, 1900000, contents, {aFromInstalled, bFromInstalled}, targetOf,
                   [](const QString&) -> std::optional<QString> { return std::nullopt; });
  EXPECT_FALSE(none.Covered);
  EXPECT_TRUE(none.Why.contains("not installed"));
  // Here no entry has a target. Passing over one entry is fine, but a plan in which all are passed
  // over does not count as covered.
  EXPECT_FALSE(QVPlanDeltas(1, 1900000, contents, {aFromInstalled}, missing, shaOf).Covered);
  const auto nowhere = QVPlanDeltas(
      1, 1900000, contents, {aFromInstalled, bFromInstalled},
      [](const QString&) -> std::optional<QString> { return QString(); }, shaOf);
  EXPECT_FALSE(nowhere.Covered);
  EXPECT_TRUE(nowhere.Why.contains("no delta applies"));
}

// Units are decimal, with 1000 bytes to the KB. Below ten units one decimal is shown, from ten on
// none.
TEST(DeltaText, SaysWhatWasSaved) {
  EXPECT_EQ(QVDeltaSavingText("Quorvane8.exe", 210000, 1900000),
            "Quorvane8.exe: 210 KB of changes instead of 1.9 MB");
  // The pairs sit at the rounding edges: 9949 is still "9.9 KB", while 9950 would round to 10.0
  // and so becomes "10 KB". In the same way 999999 moves up to "1.0 MB" instead of reading "1000
  // KB".
  const std::pair<qint64, const char*> sizes[] = {
      {0, "0 bytes"},      {999, "999 bytes"},  {1000, "1.0 KB"},      {9949, "9.9 KB"},
      {9950, "10 KB"},     {999499, "999 KB"},  {999999, "1.0 MB"},    {1900000, "1.9 MB"},
      {4740000, "4.7 MB"}, {52000000, "52 MB"}, {3400000000, "3.4 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(QVFormatSize(bytes), text) << bytes;
}

}  // namespace
