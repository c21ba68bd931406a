// qvpublish check: runs the quick check of the program against a control file, to see what a
// user with a given installed build would be told, and then checks the release strictly: its
// signature (when a key is given), every key the program does not know, the date against the
// program's format, the count against the file sections, and every package fetched and
// compared with its size and hashes. Ends with one verdict line on standard output ("OK: ..."
// or "FAILED: ..."). Exit 1 on any problem; unknown keys are warnings.
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <exception>
#include <map>
#include <set>

#include "common/QVIni.h"
#include "engine/QVControlFile.h"
#include "engine/QVDeltas.h"
#include "engine/QVTrust.h"
#include "engine/QVVersion.h"
#include "engine/QVWeb_update.h"
#include "platform/delta.h"
#include "platform/files.h"
#include "platform/internet.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/zip.h"
#include "tools/qvpublish/commands.h"
#include "tools/qvpublish/reporting_engine.h"
#include "tools/qvpublish/signing.h"

namespace {

// Writes to standard error and gives back 1, so a caller can end with "return Fail(...)". It
// prints no verdict line; the one caller that needs one prints it itself.
int Fail(const QString& text) {
  QTextStream(stderr) << "qvpublish check: " << text << Qt::endl;
  return 1;
}

// The keys the program reads, by section; "file" stands for every [fileN], "whatsnew" and
// "eula" for their language variants.
const std::map<QString, std::set<QString>>& KnownKeys() {
  // Section kinds and keys are held in lower case, and callers lower-case a name before looking it
  // up. A new key must be entered in lower case too, or it will be warned about.
  static const std::map<QString, std::set<QString>> keys = {
      {"update",
       {"signature", "descr", "date", "time", "newbuild", "localversion", "unconditional",
        "newversion", "newsize", "newchecksum", "allowdowngrade"}},
      {"application", {"appupdate", "appname", "appparam", "appcomps", "silentrestart"}},
      {"files", {"count"}},
      {"file",
       {"url", "localversion", "newversion", "newsize", "newchecksum", "customversion", "date",
        "time", "descr", "targetdir", "compressed", "filesize", "mandatory", "preselect", "hidden",
        "sha256"}},
      {"action",
       {"msg", "htmldlg", "runbefore", "runbeforeparam", "showurl", "query", "updateurl",
        "runafter", "runafterparam"}},
      {"custom", {"validatemsg", "validateparam", "processmsg", "processparam"}},
      {"whatsnew", {"file", "caption", "okbtn", "cancelbtn"}},
      {"eula", {"file", "caption", "okbtn", "accept", "notaccept"}},
      {"deltas", {"count"}},
      {"delta",
       {"file", "entry", "basesha256", "sha256", "size", "url", "deltasize", "deltasha256"}},
  };
  return keys;
}

// Expects a name already in lower case. "file12" gives "file", while "files" and "file01" fail the
// pattern, which wants digits without a leading zero, and come back unchanged. "files" is then
// found in the table as itself; "file01" is not and ends as a warning.
QString SectionKind(const QString& lowerName) {
  static const QRegularExpression fileN("^file[1-9][0-9]*$");
  if (fileN.match(lowerName).hasMatch()) return "file";
  static const QRegularExpression deltaN("^delta[1-9][0-9]*$");
  if (deltaN.match(lowerName).hasMatch()) return "delta";
  static const QRegularExpression contentsN("^contents[1-9][0-9]*$");
  if (contentsN.match(lowerName).hasMatch()) return "contents";
  // A prefix test, so a name with anything after "whatsnew" shares the one key list, and "eula"
  // works the same way below.
  if (lowerName.startsWith("whatsnew")) return "whatsnew";
  if (lowerName.startsWith("eula")) return "eula";
  return lowerName;
}

// Collects what the checks find, so that one run reports as much as it can instead of stopping at
// the first fault. Problems decide the verdict and the exit code; warnings are only printed. The
// order of problems matters, because the verdict line quotes the first.
struct Findings {
  QStringList problems;
  QStringList warnings;
  QString build;     // the build the control file announces
  int verified = 0;  // packages that passed every check
};

// "1 package", "3 packages".
QString Packages(int n) {
  return n == 1 ? QStringLiteral("1 package") : QStringLiteral("%1 packages").arg(n);
}

// The one line that ends the check.
QString Verdict(const Findings& f, const QString& keyId) {
  // Quotes the first problem and counts the rest: one problem adds nothing, two add "(and 1 more
  // problem)", five add "(and 4 more problems)".
  if (!f.problems.isEmpty()) {
    QString line = QStringLiteral("FAILED: ") + f.problems.first();
    if (f.problems.size() == 2) line += QStringLiteral(" (and 1 more problem)");
    if (f.problems.size() > 2)
      line += QStringLiteral(" (and %1 more problems)").arg(f.problems.size() - 1);
    return line;
  }
  // The key ID is empty exactly when no key was given, so an OK line then says openly that the
  // signature was not checked.
  const QString signer = keyId.isEmpty() ? QStringLiteral("signature not checked (no --pubkey)")
                                         : QStringLiteral("signed by key ") + keyId;
  // One arg call with three texts fills the places in a single pass, so a percent sign in the
  // build text, which comes from the control file, is not taken for a place to fill.
  return QStringLiteral("OK: build %1, %2, %3 verified").arg(f.build, signer, Packages(f.verified));
}

// Checks the control file's text alone, without fetching anything. Unknown sections and keys
// become warnings; a bad date, a bad count or file sections that do not fit the count become
// problems.
void CheckKeysAndLayout(const TQVIniFile& ini, const QString& dateFormat, QChar dateSep,
                        Findings& f) {
  for (const QString& section : ini.Sections()) {
    const QString lower = section.toLower();
    // The entry list's keys are numbered; its reader checks them.
    if (SectionKind(lower) == QLatin1String("contents")) continue;
    // An unknown section gets one warning for itself and none for its keys, as there is no key
    // list to hold them against.
    const auto known = KnownKeys().find(SectionKind(lower));
    if (known == KnownKeys().end()) {
      f.warnings << QStringLiteral("[%1] is not a section the program reads").arg(section);
      continue;
    }
    for (const QString& key : ini.Keys(section)) {
      if (!known->second.count(key.toLower()))
        f.warnings << QStringLiteral("[%1] %2 is not a key the program reads").arg(section, key);
    }
  }

  const QString date = ini.ReadString("update", "date", QString());
  // The pattern fixes the shape before the engine's parser is asked: 1/2/2024 fails here because
  // day and month need two digits. A date must pass both tests.
  static const QRegularExpression dateForm("^\\d{2}/\\d{2}/\\d{4}$");
  if (date.isEmpty()) {
    f.problems << "[update] date is missing";
  } else if (!dateForm.match(date).hasMatch() || !QVParseControlDate(date, dateFormat, dateSep)) {
    f.problems << QStringLiteral("[update] date %1 is not a date in the form dd/mm/yyyy").arg(date);
  }

  // Read as text so that a missing or garbled count can be told from 0. An empty text fails toInt,
  // while "0" passes and means a release without file sections.
  const QString countText = ini.ReadString("files", "count", QString());
  bool ok = false;
  const int count = countText.toInt(&ok, 10);
  if (!ok || count < 0) {
    f.problems << QStringLiteral("[files] count %1 is not a number of files").arg(countText);
    // The comparisons below need a usable count, so they are skipped rather than run against a
    // made-up one.
    return;
  }
  // Section names are matched here as written in the file, so the pattern ignores case itself;
  // SectionKind gets them lower-cased.
  static const QRegularExpression fileN("^file([1-9][0-9]*)$",
                                        QRegularExpression::CaseInsensitiveOption);
  int sections = 0;
  for (const QString& section : ini.Sections()) {
    const auto m = fileN.match(section);
    if (!m.hasMatch()) continue;
    ++sections;
    // Count and sections are compared both ways. With count=2 a [file3] is reported here; with
    // count=3 and only [file1] and [file3], the loop below reports [file2].
    if (m.captured(1).toInt() > count)
      f.problems << QStringLiteral("[%1] lies beyond [files] count=%2").arg(section).arg(count);
  }
  for (int n = 1; n <= count; ++n) {
    if (!ini.SectionExists(QStringLiteral("file%1").arg(n)))
      f.problems << QStringLiteral("[file%1] is missing ([files] count=%2)").arg(n).arg(count);
  }
  Q_UNUSED(sections);
}

// The fetched packages by their [fileN] number, for the delta checks.
using FetchedPackages = std::map<int, QString>;

// Fetches each package into folder and compares it with what its section claims. A mismatch is
// noted and the remaining comparisons still run, so one package can add several problems. The
// paths left in fetched are what CheckDeltas opens later, so the files must stay in place until
// then.
void CheckPackages(TQV_WebUpdater& engine, const TQVIniFile& ini, const QString& folder,
                   Findings& f, FetchedPackages& fetched) {
  // The cap bounds how many fetches a control file can ask for, whatever count it states. A
  // missing count is taken as 0 and nothing is fetched.
  const int count = std::min(ini.ReadInteger("files", "count", 0), 10000);
  for (int n = 1; n <= count; ++n) {
    const QString section = QStringLiteral("file%1").arg(n);
    const QString url = engine.ExpandPrefixes(ini.ReadString(section, "url", QString()));
    if (url.isEmpty()) {
      f.problems << QStringLiteral("[%1] has no url").arg(section);
      continue;
    }
    const QString name = engine.URLtoFile(url);
    // Remembered so that the end of the round can tell whether this package added a problem of its
    // own.
    const qsizetype problemsBefore = f.problems.size();
    if (!engine.URLGetFile(engine.HintConnect(), url, folder, false)) {
      f.problems << QStringLiteral("[%1] %2 cannot be fetched").arg(section, name);
      continue;
    }
    const QString path = folder + name;
    // A size that cannot be read becomes -1, which differs from any positive size the section
    // gives and so shows up as a mismatch.
    const qint64 size = platform::fileSize(path).value_or(-1);
    // A missing filesize reads as 0 and is not compared; newsize below follows the same rule.
    const int filesize = ini.ReadInteger(section, "filesize", 0);
    if (filesize > 0 && filesize != size)
      f.problems << QStringLiteral("[%1] filesize=%2, but %3 has %4 bytes")
                        .arg(section)
                        .arg(filesize)
                        .arg(name)
                        .arg(size);
    const int newsize = ini.ReadInteger(section, "newsize", 0);
    if (newsize > 0 && newsize != size)
      f.problems << QStringLiteral("[%1] newsize=%2, but %3 has %4 bytes")
                        .arg(section)
                        .arg(newsize)
                        .arg(name)
                        .arg(size);
    // Here -1 means that no checksum is given. 0 is a possible byte sum, so it is compared like
    // any other.
    const int checksum = ini.ReadInteger(section, "newchecksum", -1);
    if (checksum != -1 && checksum != FileByteSum(path))
      f.problems << QStringLiteral("[%1] newchecksum=%2, but %3 sums to %4")
                        .arg(section)
                        .arg(checksum)
                        .arg(name)
                        .arg(FileByteSum(path));
    // The digests are compared as text, so blanks around the value and upper-case hex digits are
    // evened out first.
    const QString sha = ini.ReadString(section, "sha256", QString()).trimmed().toLower();
    if (sha.isEmpty()) {
      f.warnings
          << QStringLiteral("[%1] gives no sha256; a program with a key refuses it").arg(section);
    } else if (!QVIsSha256Hex(sha)) {
      f.problems << QStringLiteral("[%1] sha256 is not 64 hex digits").arg(section);
    } else if (platform::sha256HexOfFile(path).value_or(QString()) != sha) {
      f.problems << QStringLiteral("[%1] sha256 differs from %2").arg(section, name);
    }
    // Only problems count here: a package that drew just the warning about a missing sha256 is
    // still counted as verified.
    if (f.problems.size() == problemsBefore) ++f.verified;
    // Recorded even after a mismatch, so that the delta checks can still compare the package's
    // entries with its contents list.
    fetched[n] = path;
  }
}

// The files of the earlier releases given with --delta-base, by SHA-256: stage folders, or
// release folders whose package is read.
std::map<QString, QString> BaseFiles(const QStringList& olds, const QString& scratch, Findings& f) {
  // Keyed by digest because a delta names its base by SHA-256, not by file name or release.
  std::map<QString, QString> bySha;
  int unpacked = 0;
  for (const QString& old : olds) {
    const QDir dir(old);
    // The package its control file names (content-named or not).
    const auto control = TQVIniFile::Load(dir.filePath(QStringLiteral("QVUpdate8.inf")));
    const QString url = control ? control->ReadString("file1", "url", QString()) : QString();
    // Takes the part after the last slash, so a url ending in "/a/core.zip" gives "core.zip".
    // Without a slash lastIndexOf gives -1 and the whole text is used. A folder with no readable
    // control file or url falls back to the fixed name.
    const QString package = dir.filePath(url.isEmpty() ? QStringLiteral("quorvane8-core.zip")
                                                       : url.mid(url.lastIndexOf('/') + 1));
    QStringList paths;
    // The presence of the package decides how the folder is read: its entries are unpacked if it
    // is there, otherwise the folder's own files are the bases, without going into subfolders.
    if (QFileInfo(package).isFile()) {
      const auto archive = platform::ZipArchive::open(package);
      if (!archive) {
        f.problems << platform::lastFailure().TechnicalText;
        continue;
      }
      for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        if (archive->entries()[i].isFolder) continue;
        // The number runs on across all the old folders. Starting again for each would overwrite
        // files whose paths are already in the map.
        const QString path = scratch + QStringLiteral("base%1").arg(++unpacked);
        if (archive->extract(i, path) == platform::ZipStatus::ok) paths << path;
      }
    } else {
      for (const QFileInfo& e : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        paths << e.absoluteFilePath();
    }
    for (const QString& path : paths) {
      // emplace keeps the first path for a digest. Files with equal digests serve equally well as
      // a base, so later ones can be dropped.
      if (const auto sha = platform::sha256HexOfFile(path)) bySha.emplace(*sha, path);
    }
  }
  return bySha;
}

// Every delta: fetched and compared with its size and SHA-256; the entry it rebuilds listed in
// the package's contents with the same SHA-256 and size, and the package's entry really so;
// the size its frame announces; and, where --delta-base holds its base, rebuilt and compared.
void CheckDeltas(TQV_WebUpdater& engine, const TQVIniFile& ini, const QString& folder,
                 const FetchedPackages& fetched, const QStringList& olds, Findings& f) {
  QStringList readProblems;
  const std::vector<TQVDelta> deltas = QVReadDeltas(ini, &readProblems);
  f.problems << readProblems;
  // Without deltas the summary line is not printed and no old release is unpacked.
  if (deltas.empty()) return;
  // A folder of its own keeps a delta or unpacked entry from overwriting a fetched package of the
  // same name, which is still to be read.
  const QString scratch = folder + QStringLiteral("deltas/");
  QDir().mkpath(scratch);
  const auto bases = BaseFiles(olds, scratch, f);

  // The contents of each package that deltas name, checked against the package itself.
  std::map<int, std::vector<TQVPackageEntry>> contents;
  for (const TQVDelta& d : deltas) {
    // Several deltas can name the same package; its contents list is read and compared once, at
    // the first of them.
    if (contents.count(d.File)) continue;
    QStringList problems;
    const auto list = QVReadPackageContents(ini, d.File, &problems);
    f.problems << problems;
    if (!list) {
      if (problems.isEmpty())
        f.problems << QStringLiteral("[contents%1] is missing: deltas for [file%1] are never used")
                          .arg(d.File);
      // The empty list marks this package as dealt with, so the problem is not repeated for its
      // next delta. The second pass then finds no entry in it and reports each such delta as
      // unlisted.
      contents[d.File] = {};
      continue;
    }
    contents[d.File] = *list;
    const auto package = fetched.find(d.File);
    // With no fetched package there is nothing to compare the list with, but the list stays in
    // contents for the second pass.
    if (package == fetched.end()) continue;
    const auto archive = platform::ZipArchive::open(package->second);
    if (!archive) {
      f.problems << platform::lastFailure().TechnicalText;
      continue;
    }
    for (const TQVPackageEntry& e : *list) {
      bool found = false;
      for (std::size_t i = 0; i < archive->entries().size() && !found; ++i) {
        if (archive->entries()[i].name != e.Name) continue;
        found = true;
        const QString path = scratch + QStringLiteral("entry");
        // The tests run in order and stop at the first failure, so size and digest are read only
        // from an entry that was fully extracted. The same scratch name serves every entry, hence
        // the delete that follows.
        const bool same = archive->extract(i, path) == platform::ZipStatus::ok &&
                          platform::fileSize(path).value_or(-1) == e.Size &&
                          platform::sha256HexOfFile(path).value_or(QString()) == e.SHA256;
        platform::deleteFile(path);
        if (!same)
          f.problems << QStringLiteral("[contents%1] %2 differs from the package's entry")
                            .arg(d.File)
                            .arg(e.Name);
      }
      if (!found)
        f.problems
            << QStringLiteral("[contents%1] %2 is not in the package").arg(d.File).arg(e.Name);
    }
  }

  int k = 0;
  int rebuilt = 0;
  for (const TQVDelta& d : deltas) {
    const QString label = QStringLiteral("[delta%1] %2").arg(++k).arg(d.Entry);
    bool listed = false;
    // Name, digest and size must agree within one entry; a match spread over two entries does not
    // count.
    for (const TQVPackageEntry& e : contents[d.File])
      listed = listed || (e.Name == d.Entry && e.SHA256 == d.SHA256 && e.Size == d.Size);
    // No continue here: a delta that is not listed is still fetched and checked against its own
    // size and digest.
    if (!listed)
      f.problems << QStringLiteral(
                        "%1 rebuilds no entry that [contents%2] lists with its sha256 "
                        "and size")
                        .arg(label)
                        .arg(d.File);
    const QString url = engine.ExpandPrefixes(d.URL);
    const QString name = engine.URLtoFile(url);
    if (!engine.URLGetFile(engine.HintConnect(), url, scratch, false)) {
      f.problems << QStringLiteral("%1: %2 cannot be fetched").arg(label, name);
      continue;
    }
    const QString path = scratch + name;
    // The steps go from cheap to costly, each relying on the one before: file size, file digest,
    // announced result size, then the real rebuild. The first that fails gives the delta's only
    // problem from this chain.
    if (platform::fileSize(path).value_or(-1) != d.DeltaSize) {
      f.problems << QStringLiteral("%1: deltasize=%2, but %3 has %4 bytes")
                        .arg(label)
                        .arg(d.DeltaSize)
                        .arg(name)
                        .arg(platform::fileSize(path).value_or(-1));
    } else if (platform::sha256HexOfFile(path).value_or(QString()) != d.DeltaSHA256) {
      f.problems << QStringLiteral("%1: deltasha256 differs from %2").arg(label, name);
    } else if (platform::deltaResultSize(path).value_or(std::uint64_t(-1)) !=
               static_cast<std::uint64_t>(d.Size)) {
      f.problems
          << QStringLiteral("%1: %2 does not rebuild size=%3 bytes").arg(label, name).arg(d.Size);
    } else if (const auto base = bases.find(d.BaseSHA256); base != bases.end()) {
      const QString result = scratch + QStringLiteral("result");
      platform::StagedFile out(result);
      // The order matters: the staged file must open, applyDelta writes into it, and only commit
      // puts it under the result name, where its digest can be read. Any failure along the way
      // counts as a failed rebuild.
      const bool good = out.ok() &&
                        platform::applyDelta(base->second, path, static_cast<std::uint64_t>(d.Size),
                                             out) == platform::DeltaStatus::ok &&
                        out.commit(platform::FolderSync::later) &&
                        platform::sha256HexOfFile(result).value_or(QString()) == d.SHA256;
      if (!good) {
        f.problems
            << QStringLiteral("%1: %2 does not rebuild the entry from its base").arg(label, name);
      } else {
        ++rebuilt;
      }
      platform::deleteFile(result);
    } else if (!olds.isEmpty()) {
      // A warning only, and only if some --delta-base was given; without that option no rebuild
      // was asked for.
      f.warnings << QStringLiteral("%1: not rebuilt, no --delta-base holds its base").arg(label);
    }
    platform::deleteFile(path);
  }
  // The second number covers only deltas really rebuilt. With four deltas and bases for three of
  // them, a good run prints "deltas 4, rebuilt and matching 3".
  QTextStream(stdout) << "deltas " << deltas.size() << ", rebuilt and matching " << rebuilt
                      << Qt::endl;
}

}  // namespace

// Works with two engines. The reporting one runs the update check as an installed build would and
// yields the result and file list; the plain reader then fetches the control file for the strict
// checks. Mistakes in the arguments end early through Fail, without a verdict line; later findings
// are gathered in Findings and end in one.
int CmdCheck(const QStringList& args) {
  TQVReportingEngine engine;
  engine.SetUpdateUpdate(wuuSilent);
  QString url;
  QString build;
  QString pubkey;
  QString user;
  bool insecure = false;
  QStringList olds;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    // An option that comes last without its value fails this test and falls through to the "--"
    // branch, which reports it as incomplete. A repeated option keeps its last value, except
    // --delta-base, which adds up.
    if (a == "--build" && i + 1 < args.size()) {
      build = args[++i];
    } else if (a == "--user" && i + 1 < args.size()) {
      user = args[++i];
    } else if (a == "--pubkey" && i + 1 < args.size()) {
      pubkey = args[++i];
    } else if (a == "--delta-base" && i + 1 < args.size()) {
      olds << args[++i];
    } else if (a == "--insecure") {
      insecure = true;
    } else if (a.startsWith("--")) {
      return Fail("unknown or incomplete option " + a);
    } else if (url.isEmpty()) {
      url = a;
    } else {
      return Fail("more than one control-file URL");
    }
  }
  if (url.isEmpty() || build.isEmpty())
    return Fail(
        "usage: qvpublish check CONTROL_URL --build A.B.C.D [--pubkey KEYLINE_OR_FILE] "
        "[--user NAME] [--insecure] [--delta-base OLD ...]");
  if (!QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(build).hasMatch())
    return Fail(build + ": not a build A.B.C.D");
  QStringList keys;
  QString keyId;
  if (!pubkey.isEmpty()) {
    QString why;
    const auto key = LoadPublicKey(pubkey, &why);
    if (!key) return Fail(why);
    keys << platform::publicKeyLine(*key);
    keyId = platform::keyIdText(key->keyId);
  }
  // Taken from the environment because command-line arguments can show up in process listings.
  const QString password = platform::environmentVariable("QVPUBLISH_PASSWORD");
  // Shared by both engines so that they use the same account, transport and build. It captures by
  // reference, so keys, user and password must be set before it is called.
  auto configure = [&](TQV_WebUpdater& e) {
    e.SetUpdateUpdate(wuuSilent);
    e.SetUserID(user);
    // The password goes out only with an account named for it, never to every host.
    if (!user.isEmpty()) e.SetPassword(password);
    if (insecure) e.SetCertCheck(ccDisable);
    e.SetURL(url);
    e.SetLocalOverallBuild(build);
    e.SetTrustedKeys(keys);
  };
  configure(engine);

  int result = -1;
  // An exception ends the check before the normal verdict, so the handler prints its own FAILED
  // line to keep the last line of output in the promised form.
  try {
    result = engine.NewVersionAvailable(false);
  } catch (const std::exception& e) {
    Fail(QString::fromLocal8Bit(e.what()));
    QTextStream(stdout) << "FAILED: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
    return 1;
  }
  QTextStream out(stdout);
  out << "result " << result << Qt::endl;
  for (int i = 0; i < engine.FileList()->Count(); ++i)
    out << platform::withoutUrlAccount(engine.FileList()->Items(i)->URL()) << Qt::endl;

  Findings f;
  // A failed check does not end the command; the strict part still runs. As the first problem
  // noted, this is the one the verdict quotes.
  if (result == -1) {
    // The words the window shows for the same outcome.
    const QString why = QVFailureText(engine.LastFailure());
    f.problems << (why.isEmpty() ? QStringLiteral("failed to connect")
                                 : QStringLiteral("failed to connect: ") + why);
  }
  if (engine.ReleaseRefused()) f.problems << QVFailureText(engine.LastFailure());
  if (keys.isEmpty()) f.warnings << "no --pubkey: the signature is not checked";

  // The strict part reads the control file itself, through a quiet engine with the same
  // account and transport.
  TQV_WebUpdater reader;
  configure(reader);
  // Clears the keys that configure just set: this engine only fetches files for the checks here,
  // and the signature is left to the first engine.
  reader.SetTrustedKeys({});
  // The folder and the packages and deltas in it are removed when this goes out of scope, so no
  // path from fetched may outlive the function.
  QTemporaryDir tmp;
  // The slash at the end is needed, because the checks build paths by joining folder and file name
  // directly.
  const QString folder = tmp.path() + QLatin1Char('/');
  try {
    // The tests run left to right: no connection is started without a valid folder, and no fetch
    // is tried unless StartConnection gave 0.
    if (!tmp.isValid() || reader.StartConnection() != 0 ||
        !reader.URLGetFile(reader.HintConnect(), url, folder, false)) {
      f.problems << "the control file cannot be fetched";
    } else {
      const auto ini = TQVIniFile::Load(folder + reader.URLtoFile(url));
      if (!ini) {
        f.problems << "the control file cannot be read";
      } else {
        f.build = ini->ReadString("update", "newbuild", QStringLiteral("(none)"));
        CheckKeysAndLayout(*ini, reader.DateFormat(), reader.DateSeparator(), f);
        FetchedPackages fetched;
        // Must come before CheckDeltas, which reads the fetched map filled here.
        CheckPackages(reader, *ini, folder, f, fetched);
        CheckDeltas(reader, *ini, folder, fetched, olds, f);
      }
    }
    reader.StopConnection();
  } catch (const std::exception& e) {
    f.problems << QString::fromLocal8Bit(e.what());
  }

  QTextStream err(stderr);
  for (const QString& w : f.warnings) err << "qvpublish check: warning: " << w << Qt::endl;
  for (const QString& p : f.problems) err << "qvpublish check: problem: " << p << Qt::endl;
  // The findings are written out before the verdict, so that the verdict comes last when both
  // streams go to one terminal.
  err.flush();
  out << Verdict(f, keyId) << Qt::endl;
  return f.problems.isEmpty() ? 0 : 1;
}
