// Trusted releases: the control file's signature, the replay, expiry and downgrade rules, the
// folders a control file may name, and the hash of every download.
#include "engine/QVTrust.h"

#include <array>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include "common/QVIni.h"
#include "common/QVText.h"
#include "engine/QVMessages.h"
#include "engine/QVRoot.h"
#include "engine/QVTransport.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/internet.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

// A signature file is four short lines; anything longer is no signature.
constexpr qint64 kMaxSignatureFile = 4096;
// The blocks in which a small file is read.
constexpr int kNetworkBlock = 4096;
// Sections read for the folder rule, as the file list reads them.
constexpr int kMaxCheckedEntries = 10000;

// The text is UTC and stops at the minute, so two times a few seconds apart read the same in a
// refusal; 0 gives "1970-01-01 00:00". Comparisons use the raw seconds.
QString SecondsText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// Works on the text of the path, so the folder need not exist: ../data/./x against /opt/app
// becomes /opt/data/x. A path that is already absolute ignores base.
QString Cleaned(const QString& path, const QString& base) {
  return QDir::cleanPath(QDir(base).absoluteFilePath(QVLocalPath(path)));
}

}  // namespace

std::optional<int> QVCompareBuilds(const QString& a, const QString& b) {
  static const QRegularExpression form(
      QStringLiteral("^\\s*(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)\\s*$"));
  const auto ma = form.match(a), mb = form.match(b);
  if (!ma.hasMatch() || !mb.hasMatch()) return std::nullopt;
  for (int i = 1; i <= 4; ++i) {
    const qulonglong x = ma.captured(i).toULongLong(), y = mb.captured(i).toULongLong();
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// FRoots and FPrefixes are filled in step, and Inside reads both with one index, so a change that
// adds to one must add to the other.
TQVFolderRule::TQVFolderRule(const QStringList& roots, const QString& base) : FBase(base) {
  for (const QString& r : roots) {
    // An empty root would resolve to base itself and let in everything below it.
    if (r.isEmpty()) continue;
    const QString root = Cleaned(r, base);
    FRoots << root;
    // The final separator keeps a sibling with the same beginning out: /opt/app2/x does not start
    // with /opt/app/. The root "/" already ends in one, and "//" would match no cleaned path.
    FPrefixes << (root == QLatin1String("/") ? root : root + QLatin1Char('/'));
  }
}

// A path passes as the root itself or as something below it. Both sides went through Cleaned with
// the same base, so "/opt/app/../etc" is compared as /opt/etc and is outside /opt/app.
bool TQVFolderRule::Inside(const QString& path) const {
  if (path.trimmed().isEmpty()) return true;
  const QString p = Cleaned(path, FBase);
  for (qsizetype i = 0; i < FRoots.size(); ++i) {
    if (p == FRoots[i] || p.startsWith(FPrefixes[i])) return true;
  }
  return false;
}

bool QVPathInside(const QString& path, const QStringList& roots, const QString& base) {
  return TQVFolderRule(roots, base).Inside(path);
}

// Compares code units with the ASCII ranges, so digits of other scripts are turned down, which
// QChar::isDigit would let through. Surrounding blanks fail on the length.
bool QVIsSha256Hex(QStringView text) {
  if (text.size() != 64) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
      return false;
  }
  return true;
}

// --- the engine's side ---

QString TQV_WebUpdater::ReleaseTrust() const {
  // A refusal is asked first, so it hides whatever the verified flag says.
  if (ReleaseRefused()) return QStringLiteral("refused");
  return FReleaseVerified ? QStringLiteral("signed by key %1").arg(FReleaseKeyId)
                          : QStringLiteral("unsigned");
}

// Every refusal in this part of the engine goes through here and leaves the release unverified.
// cause may be FLastFailure itself, passed by reference, so it is copied and last read before
// FLastFailure is overwritten; moving that assignment up would make the IsFailure test see the
// refusal instead of the cause.
void TQV_WebUpdater::RefuseRelease(const TQVReportKind& kind, const QString& text,
                                   const TQVFailure& cause) {
  // A refusal for a failed fetch keeps the fetch's details (its code, text, status or bound)
  // for the log; the sentence is the refusal's.
  TQVFailure refusal = cause;
  refusal.Kind = TQVFailureKind::ReleaseRefused;
  refusal.Subject = platform::withoutUrlAccount(text);
  // With no underlying failure there are no details to keep, so the refusal sentence doubles as
  // the technical text.
  if (!cause.IsFailure()) refusal.TechnicalText = refusal.Subject;
  FLastFailure = refusal;
  FLastFailureReported = false;
  FReleaseVerified = false;
  Report(kind, text);
}

// With the channel "beta" the name is last-signature-time.beta; with no channel it is
// last-signature-time.
QString TQV_WebUpdater::SignatureTimeFile() const {
  // Each channel keeps its own time: a release of the default channel signed before the beta
  // one that was taken is no replay.
  const QString name = QLatin1String(kQVLastSignatureTimeFile);
  return QDir(FReleaseStateFolder)
      .filePath(FReleaseChannel.isEmpty() ? name : name + QLatin1Char('.') + FReleaseChannel);
}

// The later of the time in memory and the time on disk. A file that cannot be opened or holds no
// number counts for nothing, and the time in memory stands.
qint64 TQV_WebUpdater::LastAcceptedSignatureTime() const {
  qint64 last = FLastAcceptedSignatureTime;
  if (!FReleaseStateFolder.isEmpty()) {
    QFile f(SignatureTimeFile());
    if (f.open(QIODevice::ReadOnly)) {
      bool ok = false;
      const qint64 stored = f.read(64).trimmed().toLongLong(&ok);
      if (ok) last = std::max(last, stored);
    }
  }
  return last;
}

// The folder is made before the write, since the state folder may not exist yet. A failure is
// reported and returned but is no refusal: the callers here ignore the result and go on with the
// value they hold in memory.
bool TQV_WebUpdater::KeepInState(const QString& path, const QByteArray& bytes,
                                 const QString& what) {
  if (platform::makePrivateFolder(FReleaseStateFolder) &&
      platform::writeFileAtomically(path, bytes)) {
    return true;
  }
  Report(qvr::TrustStateNotKept, QStringLiteral("%1 could not be kept in %2: %3")
                                     .arg(what, path, platform::lastFailure().TechnicalText));
  return false;
}

// The kept time does not move backwards: memory and file are both read again and the latest is
// written. With 500 in the file, accepting 400 writes 500 back. Without a state folder the time
// lasts as long as this object.
void TQV_WebUpdater::StoreAcceptedSignatureTime(qint64 secs) {
  FLastAcceptedSignatureTime = std::max(FLastAcceptedSignatureTime, secs);
  if (FReleaseStateFolder.isEmpty()) return;
  const qint64 keep = std::max(FLastAcceptedSignatureTime, LastAcceptedSignatureTime());
  KeepInState(SignatureTimeFile(), QByteArray::number(keep) + '\n',
              QStringLiteral("The time of the accepted release"));
}

// Missing and Failed must stay apart for the callers: Missing is an ordinary answer that ends the
// numbered signatures or the chain of roots, while Failed makes them refuse the release. Only
// Fetched promises a complete text in out.
TQV_WebUpdater::TQVSmallFetch TQV_WebUpdater::FetchSmallFile(const QString& url, qint64 limit,
                                                             QByteArray& out) {
  out.clear();
  if (FUpdateType == fileUpdate) {
    QFile f(QVLocalPath(url));
    if (!f.exists()) return TQVSmallFetch::Missing;
    if (!f.open(QIODevice::ReadOnly)) {
      NoteFailure(TQVFailureKind::Other, URLtoFile(url), 0, f.errorString());
      return TQVSmallFetch::Failed;
    }
    // One byte more than allowed is asked for, so that a file over the bound shows itself: with a
    // limit of 4096, a longer file yields 4097 bytes and fails the size test below.
    out = f.read(limit + 1);
  } else {
    std::unique_ptr<platform::Request> request;
    if (FUpdateType == httpUpdate && FTransport && FTransport->session) {
      // A signature is asked for with the validators of its kept copy, like the control file.
      const QString name = URLtoFile(url);
      const bool signature = name.endsWith(QLatin1String(".minisig"));
      const TQVFetchOptions kept = signature ? KeptFetchOptions(name, limit) : TQVFetchOptions();
      // All three are needed: a path, at least one validator and the copy itself. Sending
      // validators without the copy could bring a 304 with no bytes to use.
      const bool conditional = !kept.KeptCopy.isEmpty() &&
                               (!kept.ETag.isEmpty() || !kept.LastModified.isEmpty()) &&
                               QFileInfo(kept.KeptCopy).isFile();
      QStringList extra;
      if (conditional && !kept.ETag.isEmpty())
        extra << QStringLiteral("If-None-Match: ") + kept.ETag;
      if (conditional && !kept.LastModified.isEmpty())
        extra << QStringLiteral("If-Modified-Since: ") + kept.LastModified;
      request = OpenHttpRequest(url, extra);
      if (!request) {
        NoteInternetFailure(url);
        return TQVSmallFetch::Failed;
      }
      const int status = request->status();
      // A 304 has no body, so the text comes from the kept copy and is recorded with the
      // validators that were sent. If the copy cannot be opened, control falls through to the
      // status checks, where 304 counts as a failure.
      if (conditional && status == 304) {
        QFile f(kept.KeptCopy);
        if (f.open(QIODevice::ReadOnly)) {
          out = f.read(limit + 1);
          Report(qvr::NotModified, name);
          FFetchedSignatures.push_back({name, out, kept.ETag, kept.LastModified, true});
          FSignatureNotModified = true;
          return out.size() > limit ? TQVSmallFetch::Failed : TQVSmallFetch::Fetched;
        }
      }
      // The record is made now, while the response headers are at hand, with empty bytes; the end
      // of this function fills them in once the whole body has arrived within its bound.
      if (signature && status < 300) {
        NoteValidators(*request);
        FFetchedSignatures.push_back(
            {name, QByteArray(), FLastFetchETag, FLastFetchLastModified, false});
      }
      // These two statuses mean the file is not there, which is an answer and not an error, so
      // they are sorted out before the general test for 300 and above.
      if (status == 404 || status == 410) return TQVSmallFetch::Missing;
      if (status >= 300) {
        NoteFailure(QVFailureKindOfStatus(status), URLToDomain(url), status,
                    QStringLiteral("HTTP status %1").arg(status));
        FLastFailure.HttpStatus = status;
        return TQVSmallFetch::Failed;
      }
    } else if (FUpdateType == ftpUpdate && FTransport && FTransport->ftp) {
      qint64 size = 0;
      request = OpenFtpRequest(URLtoFile(url), size);
      // The FTP server does not tell a missing file from a refused one.
      if (!request) return TQVSmallFetch::Missing;
    } else {
      NoteFailure(TQVFailureKind::Other, URLToDomain(url), 0,
                  QStringLiteral("no connection to fetch %1").arg(URLtoFile(url)));
      return TQVSmallFetch::Failed;
    }
    // The size is tested after each block, so an endless body is dropped at the first block that
    // passes the limit. The view is copied into out before the next read is made.
    for (;;) {
      if (PollWhileWaiting()) return TQVSmallFetch::Failed;
      const char* data = nullptr;
      const int n = request->readView(data, kNetworkBlock);
      if (n < 0) {
        NoteInternetFailure(url);
        return TQVSmallFetch::Failed;
      }
      if (n == 0) break;
      out.append(data, n);
      if (out.size() > limit) break;
    }
  }
  if (out.size() > limit) {
    const QString technical =
        QStringLiteral("%1 goes on past its bound of %2 bytes").arg(URLtoFile(url)).arg(limit);
    Report(qvr::FetchTooLarge, technical);
    NoteFailure(TQVFailureKind::TooLarge, URLtoFile(url), 0, technical);
    FLastFailure.Bound = limit;
    return TQVSmallFetch::Failed;
  }
  // Fills the record made for this same file. The name is compared because a fetch that makes no
  // record, such as that of a root, must not write its bytes into the last signature's; a record
  // from a 304 already has its own.
  if (!FFetchedSignatures.empty() && FFetchedSignatures.back().Name == URLtoFile(url) &&
      !FFetchedSignatures.back().NotModified)
    FFetchedSignatures.back().Bytes = out;
  return TQVSmallFetch::Fetched;
}

// Numbering must have no gaps: if the second file is missing, the third is never asked for. An
// empty list means there is no signature at all, while no value means that a fetch failed, and
// callers word these differently.
std::optional<QList<QByteArray>> TQV_WebUpdater::FetchSignatures(const QString& url) {
  QList<QByteArray> texts;
  for (int n = 1; n <= kQVMaxSignatureFiles; ++n) {
    QByteArray text;
    const TQVSmallFetch r = FetchSmallFile(QVSignatureFileName(url, n), kMaxSignatureFile, text);
    if (r == TQVSmallFetch::Missing) break;
    if (r == TQVSmallFetch::Failed) return std::nullopt;
    texts << text;
  }
  return texts;
}

// A configured root file takes precedence, and the trusted keys are then not looked at. The keys
// serve only when no such file is set.
std::optional<TQVRoot> TQV_WebUpdater::StartingRoot(QString* why) const {
  std::optional<TQVRoot> root;
  if (!FTrustRootFile.isEmpty()) {
    QFile f(FTrustRootFile);
    QString reason = f.errorString();
    if (f.open(QIODevice::ReadOnly)) root = QVParseRoot(f.read(kQVMaxRootFile + 1), &reason);
    if (!root) {
      *why = QStringLiteral("the root of trust %1 cannot be read: %2").arg(FTrustRootFile, reason);
      return std::nullopt;
    }
  } else {
    QList<platform::PublicKey> keys;
    for (const QString& line : FTrustedKeys) {
      // A line that is no key is skipped, so one bad entry does not disable the others; having
      // none left is the error.
      if (const auto k = platform::parsePublicKey(line.toLatin1())) keys << *k;
    }
    if (keys.isEmpty()) {
      *why = QStringLiteral("no release key can be read");
      return std::nullopt;
    }
    root = QVRootOfKeys(keys);
  }
  // The newest root this installation verified before, when it is newer than the one it was
  // given; a damaged copy is passed over.
  if (!FReleaseStateFolder.isEmpty()) {
    QFile kept(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVTrustedRootFile)));
    if (kept.open(QIODevice::ReadOnly)) {
      const auto stored = QVParseRoot(kept.read(kQVMaxRootFile + 1));
      // Strictly newer, so at equal versions the given root stands. Given version 3 and stored
      // version 5, the walk starts at 5 and asks for 6 first.
      if (stored && stored->Version > root->Version) root = stored;
    }
  }
  return root;
}

// Moves root forward in place, one version at a time, until the next file is missing or the step
// bound is reached; both count as success. On false the refusal has already been made, so the
// caller just returns.
bool TQV_WebUpdater::WalkRootChain(const QString& url, TQVRoot& root) {
  const QString name = URLtoFile(url);
  const qsizetype slash =
      std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
  // Keeps the final separator, so a root name can be appended directly. With no separator in url
  // the index is -1, the folder is empty and the name is used alone.
  const QString folder = url.left(slash + 1);
  for (int step = 0; step < kQVMaxRootSteps; ++step) {
    const QString rootName = QVRootFileName(name, root.Version + 1);
    QByteArray text;
    const TQVSmallFetch r = FetchSmallFile(folder + rootName, kQVMaxRootFile, text);
    if (r == TQVSmallFetch::Missing) return true;
    std::optional<QList<QByteArray>> signatures;
    if (r == TQVSmallFetch::Fetched) signatures = FetchSignatures(folder + rootName);
    // Reached without a value both when the root's own fetch failed and when one of its signatures
    // did; one refusal covers the two.
    if (!signatures) {
      const QString failure = QVFailureText(FLastFailure);
      RefuseRelease(
          qvr::ReleaseRefused,
          QCoreApplication::translate("QVTrust",
                                      "The update is refused: the root of trust %1 could not be "
                                      "fetched%2")
              .arg(rootName, failure.isEmpty() ? QString() : QStringLiteral(": ") + failure),
          FLastFailure);
      return false;
    }
    QString why;
    // Each root is judged against the one accepted just before it, so no version can be skipped:
    // from 3, version 4 must be accepted before 5 is asked for.
    const auto next = QVAcceptNextRoot(root, text, rootName, *signatures, &why);
    if (!next) {
      RefuseRelease(qvr::ReleaseRefused,
                    QCoreApplication::translate("QVTrust", "The update is refused: %1").arg(why));
      return false;
    }
    root = *next;
    Report(qvr::RootAccepted, QStringLiteral("%1").arg(root.Version));
    if (!FReleaseStateFolder.isEmpty()) {
      // The text is kept exactly as it was fetched, after acceptance, for StartingRoot to read
      // next time. If it cannot be written, the walk still goes on with the root in memory.
      KeepInState(QDir(FReleaseStateFolder).filePath(QLatin1String(kQVTrustedRootFile)), text,
                  QStringLiteral("The root of trust %1").arg(rootName));
    }
  }
  return true;
}

// The order matters: root, chain of roots, root expiry, signatures, and only then the contents of
// the control file. FControlFileName must already be on disk, as its bytes are what the signatures
// are checked against. Nothing is stored as accepted until the last rule has passed.
bool TQV_WebUpdater::VerifyControlFile(const QString& url, const QString& folder) {
  Q_UNUSED(folder);
  const QString name = URLtoFile(url);
  QString why;
  auto root = StartingRoot(&why);
  if (!root) {
    RefuseRelease(qvr::ReleaseRefused,
                  QCoreApplication::translate("QVTrust", "The update is refused: %1").arg(why));
    return false;
  }
  if (!WalkRootChain(url, *root)) return false;
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Asked after the walk, so an expired starting root can still lead to a newer one; only the root
  // that ends the chain has to be current.
  if (root->Expires && *root->Expires < now) {
    RefuseRelease(qvr::ReleaseRefused,
                  QCoreApplication::translate(
                      "QVTrust",
                      "The update is refused: the root of trust (version %1) expired on "
                      "%2; the publisher must publish the next one")
                      .arg(root->Version)
                      .arg(SecondsText(*root->Expires)));
    return false;
  }

  const auto signatures = FetchSignatures(url);
  // No signature and a failed fetch both refuse, but only the second has a cause to pass on.
  // FLastFailure may be left from something earlier when the list is merely empty.
  if (!signatures || signatures->isEmpty()) {
    const QString failure = signatures ? QString() : QVFailureText(FLastFailure);
    RefuseRelease(
        qvr::ReleaseRefused,
        QCoreApplication::translate("QVTrust",
                                    "The update is refused: its signature %1.minisig could not be "
                                    "fetched%2")
            .arg(name, failure.isEmpty() ? QString() : QStringLiteral(": ") + failure),
        signatures ? TQVFailure() : FLastFailure);
    return false;
  }
  const qint64 last = LastAcceptedSignatureTime();
  // The first callback checks the signature over the control file, the second the signed fields;
  // an empty text from the second means no objection. The signers that remain are then counted
  // against the threshold.
  const TQVSigners signers = QVCheckSignatures(
      *signatures, root->ReleaseKeys, name,
      [this](const platform::Signature& sig, const platform::PublicKey& key, QString* w) {
        return platform::verifyFile(FControlFileName, sig, key, w);
      },
      [now, last](const platform::TrustedFields& fields) -> QString {
        if (!fields.timestamp) return QStringLiteral("its signature carries no time");
        // Before anything of the time is used: a clock years ahead would lock out every later
        // release.
        if (const QString future = QVFutureProblem(*fields.timestamp, now); !future.isEmpty())
          return future;
        if (fields.expires && *fields.expires < now)
          return QStringLiteral("its signature expired on %1").arg(SecondsText(*fields.expires));
        // Only an earlier time is a replay; one equal to the last accepted time passes.
        if (*fields.timestamp < last) {
          return QStringLiteral(
                     "it is older (signed %1) than the release accepted before (signed "
                     "%2)")
              .arg(SecondsText(*fields.timestamp), SecondsText(last));
        }
        return QString();
      });
  // Too few signers refuse in two wordings: with none the problem itself is the reason, otherwise
  // the count is given, such as 1 signer where 2 are needed.
  if (signers.Keys.size() < root->ReleaseThreshold) {
    if (signers.Keys.isEmpty()) {
      RefuseRelease(
          qvr::ReleaseRefused,
          QCoreApplication::translate("QVTrust", "The update is refused: %1").arg(signers.Problem));
    } else {
      RefuseRelease(
          qvr::ReleaseRefused,
          QCoreApplication::translate(
              "QVTrust",
              "The update is refused: it is signed by %1 of the release keys, "
              "and it needs %2%3")
              .arg(signers.Keys.size())
              .arg(root->ReleaseThreshold)
              .arg(signers.Problem.isEmpty() ? QString()
                                             : QStringLiteral(" (%1)").arg(signers.Problem)));
    }
    return false;
  }
  qint64 signedAt = 0;
  for (const auto& f : signers.Fields)
    signedAt = std::max<qint64>(signedAt, f.timestamp.value_or(0));

  // The contents are first read here, after enough release keys have signed them, so neither
  // allowdowngrade nor a file entry can have effect before that.
  const auto ini = ReadControlFile();
  const QString build = ini->ReadString("update", "newbuild", QString());
  const auto order = QVCompareBuilds(build, fLocalOverallBuild);
  if (order && *order < 0 && ini->ReadInteger("update", "allowdowngrade", 0) != 1) {
    RefuseRelease(
        qvr::ReleaseRefused,
        QCoreApplication::translate("QVTrust",
                                    "The update is refused: build %1 is older than the installed "
                                    "build %2")
            .arg(build, fLocalOverallBuild));
    return false;
  }
  const int count = std::min(ini->ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0),
                             kMaxCheckedEntries);
  static const TQVIniFile::TKeys sha256{u"sha256"};
  for (int n = 1; n <= count; ++n) {
    const QString section = QLatin1String("file") + QString::number(n);
    // Starts false for every section, so an entry without the key is refused just like one whose
    // value is not 64 hex digits.
    bool given = false;
    ini->ReadKeys(section, sha256,
                  [&given](std::size_t, QStringView value) { given = QVIsSha256Hex(value); });
    if (!given) {
      RefuseRelease(
          qvr::ReleaseRefused,
          QCoreApplication::translate("QVTrust", "The update is refused: [%1] gives no sha256")
              .arg(section));
      return false;
    }
  }

  // Comes after the last refusal. Stored earlier, a release refused for its build or a missing
  // hash would raise the time and shut out older ones that are still acceptable.
  StoreAcceptedSignatureTime(signedAt);
  FReleaseVerified = true;
  QStringList ids;
  for (const auto& id : signers.Keys) ids << platform::keyIdText(id);
  FReleaseKeyId = ids.join(QStringLiteral(", "));
  FTrustRootVersion = root->Version;
  Report(qvr::ReleaseVerified,
         QStringLiteral("%1, signed %2").arg(FReleaseKeyId, SecondsText(signedAt)));
  return true;
}

// The number is drawn once and then stays: from memory, else from the state folder, else at
// random. A negative FRolloutNumber means not yet known. Without a state folder a new one is drawn
// for each engine object.
int TQV_WebUpdater::RolloutNumber() {
  if (FRolloutNumber >= 0) return FRolloutNumber;
  const QString path =
      FReleaseStateFolder.isEmpty()
          ? QString()
          : QDir(FReleaseStateFolder).filePath(QLatin1String(kQVRolloutNumberFile));
  if (!path.isEmpty()) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      bool ok = false;
      const int n = f.read(16).trimmed().toInt(&ok, 10);
      // A stored number outside 0 to kQVRolloutNumbers - 1, or text that is no number, is passed
      // over; a new one is drawn and written over it.
      if (ok && n >= 0 && n < kQVRolloutNumbers) return FRolloutNumber = n;
    }
  }
  FRolloutNumber = int(QRandomGenerator::system()->bounded(kQVRolloutNumbers));
  if (!path.isEmpty()) {
    KeepInState(path, QByteArray::number(FRolloutNumber) + '\n',
                QStringLiteral("The rollout number of this installation"));
  }
  return FRolloutNumber;
}

// Gathers every path first, then checks them in order and refuses at the first one outside. With
// no target roots configured there is no folder rule and the answer is true.
bool TQV_WebUpdater::TargetsConfined() {
  if (FTargetRoots.isEmpty()) return true;
  const auto ini = ReadControlFile();
  const QString base = QDir::currentPath();
  QStringList named;
  // Prefixes are expanded before the check, because the expanded text is the path that has to lie
  // inside the roots.
  named << ExpandPrefixes(
      ini->ReadString(QStringLiteral("update"), QStringLiteral("localversion"), QString()));
  const int count = std::min(ini->ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0),
                             kMaxCheckedEntries);
  // The entries of a list name few distinct folders: each text is expanded once.
  QHash<QString, QString> expanded;
  static const TQVIniFile::TKeys keys{u"targetdir", u"localversion"};
  for (int n = 1; n <= count; ++n) {
    // The index handed to the callback follows the order of keys: 0 is targetdir, 1 is
    // localversion. The array is new for each section, so a key that is absent stays empty, which
    // names no folder.
    std::array<QString, 2> values;
    ini->ReadKeys(
        QLatin1String("file") + QString::number(n), keys,
        [&values](std::size_t key, QStringView value) { values[key] = value.toString(); });
    named << ExpandPrefixes(values[0], expanded) << ExpandPrefixes(values[1], expanded);
  }
  // Components are matched by name; one that is written as a path names a folder too.
  static const QRegularExpression listSeparators(QStringLiteral("[;,|]"));
  for (const QString& c : ExpandPrefixes(ini->ReadString("application", "appcomps", QString()))
                              .split(listSeparators)) {
    // From "core;../shared" only "../shared" joins the list; "core" has no separator and is left
    // to matching by name.
    if (c.contains(QLatin1Char('/')) || c.contains(QLatin1Char('\\'))) named << c.trimmed();
  }
  // The roots are cleaned once, and each distinct path is checked once.
  const TQVFolderRule rule(FTargetRoots, base);
  QSet<QString> checked;
  for (const QString& path : named) {
    if (checked.contains(path)) continue;
    checked.insert(path);
    if (rule.Inside(path)) continue;
    RefuseRelease(
        qvr::TargetRefused,
        QCoreApplication::translate("QVTrust",
                                    "The update is refused: it names a folder outside "
                                    "the program, settings-and-data and scratch folders: %1")
            .arg(QDir::cleanPath(QDir(base).absoluteFilePath(QVLocalPath(path)))));
    return false;
  }
  return true;
}

// Passes a file without a hash only when no trust is configured. With trust, an empty expected
// value equals no computed hash, so the file is refused with "none given".
bool TQV_WebUpdater::DownloadMatchesRelease(const TFileDescription& entry, const QString& path) {
  // The comparison below is exact, so a hash given in capitals is lowered first.
  const QString expected = entry.SHA256().toLower();
  if (expected.isEmpty() && !TrustConfigured()) return true;
  QString why;
  std::optional<QString> actual;
  // The hash taken while the file was written stands while the file is the one written.
  const auto kept = FFetchedHashes.find(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  if (kept != FFetchedHashes.end()) {
    // The identity is taken again now; if it differs from the one noted with the hash, the file on
    // disk is not the one that was hashed, and it is read afresh below.
    if (platform::fileIdentity(path) == kept->second.Identity && !kept->second.Sha256.isEmpty())
      actual = kept->second.Sha256;
    // A noted hash serves one check. Asking again about the same path hashes the file itself.
    FFetchedHashes.erase(kept);
  }
  if (!actual) actual = platform::sha256HexOfFile(path, &why);
  if (actual && *actual == expected) return true;
  // When the file could not be hashed, the reason takes the place of the actual hash in the
  // message.
  RefuseRelease(
      qvr::PackageRefused,
      QCoreApplication::translate("QVTrust",
                                  "The update is refused: %1 differs from the release (SHA-256 %2, "
                                  "expected %3); nothing of it is placed")
          .arg(URLtoFile(entry.URL()), actual.value_or(why),
               expected.isEmpty() ? QStringLiteral("none given") : expected));
  return false;
}
