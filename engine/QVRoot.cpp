/*
 * Turns the INI text of a root into a checked TQVRoot and back, and works out which distinct keys
 * signed a file. Parsing stops at the first fault, so a caller gets a complete root or none.
 * QVAcceptNextRoot joins the two halves: it parses the candidate, compares versions, gathers the
 * signers in one pass over the old and new root keys together, then holds the counts against both
 * thresholds. The functions keep nothing between calls, so a caller that follows several roots
 * must pass the one just accepted as current for the next.
 */
#include "engine/QVRoot.h"

#include <QDateTime>
#include <QSet>

#include <QTextStream>

#include "common/QVIni.h"

namespace {

const QString kRoot = QStringLiteral("root");
const QString kRootKeys = QStringLiteral("rootkeys");
const QString kReleaseKeys = QStringLiteral("releasekeys");

QString TimeText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// Writes UTC with its trailing Z, the form that QVParseRoot insists on when it reads expires back.
QString IsoText(qint64 secs) {
  return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate);
}

// The whole trimmed text must be a decimal int: "3x", "1.5", an empty text and a number too large
// for int all give none, never a partial value.
std::optional<int> WholeNumber(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

// Counts by key id, so a key listed twice under key1 and key2 counts once. ThresholdOf relies on
// this for its upper limit.
int DistinctKeys(const QList<platform::PublicKey>& keys) {
  QSet<QString> ids;
  for (const auto& k : keys) ids.insert(platform::keyIdText(k.keyId));
  return int(ids.size());
}

// The keys key1 to key64 of a section, in that order; a damaged line fails the whole root.
std::optional<QList<platform::PublicKey>> KeysOf(const TQVIniFile& ini, const QString& section,
                                                 QString* why) {
  QList<platform::PublicKey> keys;
  for (int n = 1; n <= kQVMaxRootKeys; ++n) {
    const QString name = QStringLiteral("key%1").arg(n);
    const QString line = ini.ReadString(section, name, QString()).trimmed();
    // Gaps are allowed: key1 and key3 without key2 give two keys. An entry past key64 is never
    // looked up.
    if (line.isEmpty()) continue;
    QString reason;
    const auto key = platform::parsePublicKey(line.toLatin1(), &reason);
    if (!key) {
      if (why) *why = QStringLiteral("[%1] %2 is %3").arg(section, name, reason);
      return std::nullopt;
    }
    keys << *key;
  }
  if (keys.isEmpty()) {
    if (why) *why = QStringLiteral("[%1] lists no key").arg(section);
    return std::nullopt;
  }
  return keys;
}

std::optional<int> ThresholdOf(const TQVIniFile& ini, const QString& key, int distinct,
                               QString* why) {
  // A missing entry reads as 1. The upper limit is the distinct count because a signer counts
  // once: with one key listed twice, a threshold of 2 could never be met and is refused here.
  const auto t = WholeNumber(ini.ReadString(kRoot, key, QStringLiteral("1")));
  if (!t || *t < 1 || *t > distinct) {
    if (why)
      *why = QStringLiteral("[root] %1 must be a number from 1 to %2, the distinct keys it counts")
                 .arg(key)
                 .arg(distinct);
    return std::nullopt;
  }
  return t;
}

}  // namespace

std::optional<TQVRoot> QVParseRoot(const QByteArray& text, QString* why) {
  // Tested before the INI parser sees the text; exactly 65536 bytes still pass.
  if (text.size() > kQVMaxRootFile) {
    if (why) *why = QStringLiteral("it is larger than %1 bytes").arg(kQVMaxRootFile);
    return std::nullopt;
  }
  const TQVIniFile ini = TQVIniFile::FromBytes(text);
  if (!ini.SectionExists(kRoot)) {
    if (why) *why = QStringLiteral("it has no [root] section");
    return std::nullopt;
  }
  TQVRoot root;
  const auto version = WholeNumber(ini.ReadString(kRoot, QStringLiteral("version"), QString()));
  // Version 0 is kept for the root that QVRootOfKeys builds, so a file may not claim it.
  if (!version || *version < 1) {
    if (why) *why = QStringLiteral("[root] version must be a whole number from 1");
    return std::nullopt;
  }
  root.Version = *version;
  const QString expires = ini.ReadString(kRoot, QStringLiteral("expires"), QString()).trimmed();
  const QDateTime when = QDateTime::fromString(expires, Qt::ISODate);
  // Without the trailing Z the text parses as local time, and the expiry would then shift with the
  // time zone of the machine; such a text is refused.
  if (!when.isValid() || when.timeSpec() != Qt::UTC) {
    if (why)
      *why = QStringLiteral("[root] expires must be a UTC time such as 2027-06-30T00:00:00Z");
    return std::nullopt;
  }
  root.Expires = when.toSecsSinceEpoch();
  const auto rootKeys = KeysOf(ini, kRootKeys, why);
  // KeysOf has already put its reason in why, so the failure is passed on as it is; the same holds
  // for ThresholdOf below.
  if (!rootKeys) return std::nullopt;
  const auto releaseKeys = KeysOf(ini, kReleaseKeys, why);
  if (!releaseKeys) return std::nullopt;
  root.RootKeys = *rootKeys;
  root.ReleaseKeys = *releaseKeys;
  // The thresholds come after the keys because the distinct keys of each section set the range
  // they are checked against.
  const auto rt = ThresholdOf(ini, QStringLiteral("threshold"), DistinctKeys(root.RootKeys), why);
  if (!rt) return std::nullopt;
  const auto lt =
      ThresholdOf(ini, QStringLiteral("releasethreshold"), DistinctKeys(root.ReleaseKeys), why);
  if (!lt) return std::nullopt;
  root.RootThreshold = *rt;
  root.ReleaseThreshold = *lt;
  return root;
}

QByteArray QVRootText(const TQVRoot& root) {
  QString text;
  QTextStream out(&text);
  out << "[root]\n"
      << "version=" << root.Version << "\n"
      << "expires=" << IsoText(root.Expires.value_or(0)) << "\n"
      << "threshold=" << root.RootThreshold << "\n"
      << "releasethreshold=" << root.ReleaseThreshold << "\n\n[rootkeys]\n";
  // Entries are numbered from 1 without gaps, matching the names KeysOf looks up, so the order of
  // the keys survives a round trip.
  for (int i = 0; i < root.RootKeys.size(); ++i)
    out << "key" << i + 1 << "=" << platform::publicKeyLine(root.RootKeys[i]) << "\n";
  out << "\n[releasekeys]\n";
  for (int i = 0; i < root.ReleaseKeys.size(); ++i)
    out << "key" << i + 1 << "=" << platform::publicKeyLine(root.ReleaseKeys[i]) << "\n";
  out.flush();
  return text.toUtf8();
}

// Version 0 makes version 1 the first root that QVAcceptNextRoot takes after this one. With an
// empty list no signature can reach the threshold of 1, so no next root is accepted.
TQVRoot QVRootOfKeys(const QList<platform::PublicKey>& keys) {
  TQVRoot root;
  root.RootKeys = keys;
  root.ReleaseKeys = keys;
  return root;
}

QString QVRootFileName(const QString& controlFileName, int version) {
  QString base = controlFileName;
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  // Only the last extension goes: "a.b.inf" with version 3 becomes "a.b.root.3". A dot in first
  // place is no extension, so the base never becomes empty because of it.
  if (dot > 0) base.truncate(dot);
  return QStringLiteral("%1.root.%2").arg(base).arg(version);
}

QString QVSignatureFileName(const QString& name, int n) {
  return n <= 1 ? name + QStringLiteral(".minisig") : name + QStringLiteral(".minisig%1").arg(n);
}

TQVSigners QVCheckSignatures(
    const QList<QByteArray>& signatures, const QList<platform::PublicKey>& keys,
    const QString& fileName,
    const std::function<bool(const platform::Signature&, const platform::PublicKey&, QString*)>&
        verify,
    const std::function<QString(const platform::TrustedFields&)>& commentProblem) {
  TQVSigners out;
  // Keeps the first problem only; later ones do not replace it. A bad signature is passed over and
  // does not stop the others from counting.
  auto fail = [&out](const QString& why) {
    if (out.Problem.isEmpty()) out.Problem = why;
  };
  for (const QByteArray& text : signatures) {
    QString why;
    const auto sig = platform::parseSignature(text, &why);
    if (!sig) {
      fail(why);
      continue;
    }
    const platform::PublicKey* key = nullptr;
    for (const auto& k : keys) {
      if (k.keyId == sig->keyId) key = &k;
    }
    if (!key) {
      fail(QStringLiteral("it is signed by an unknown key (%1)")
               .arg(platform::keyIdText(sig->keyId)));
      continue;
    }
    if (!verify(*sig, *key, &why)) {
      fail(why);
      continue;
    }
    // The trusted comment is read only once verify has accepted the signature, so its fields have
    // no say before that.
    const platform::TrustedFields fields = platform::parseTrustedComment(sig->trustedComment);
    // Ties the signature to this file name, so that one made for another file does not count here.
    // A comment that names no file fails as well.
    if (!fields.file || *fields.file != fileName) {
      fail(QStringLiteral("its signature is for another file (%1)")
               .arg(fields.file.value_or(QStringLiteral("none named"))));
      continue;
    }
    if (commentProblem) {
      const QString problem = commentProblem(fields);
      if (!problem.isEmpty()) {
        fail(problem);
        continue;
      }
    }
    // Comes after the checks, so a repeated signature by a known signer is still examined and can
    // still set Problem.
    if (out.Keys.contains(sig->keyId)) continue;  // one key counts once
    // Keys and Fields grow together; an entry added to one alone would break the match by index.
    out.Keys << sig->keyId;
    out.Fields << fields;
  }
  return out;
}

int QVCountAmong(const QList<platform::KeyId>& signers, const QList<platform::PublicKey>& keys) {
  int n = 0;
  for (const auto& id : signers) {
    for (const auto& k : keys) {
      if (k.keyId == id) {
        ++n;
        // Stops at the first match, so a key listed twice does not count its signer twice. The
        // signers themselves must be distinct, as TQVSigners::Keys is.
        break;
      }
    }
  }
  return n;
}

std::optional<TQVRoot> QVAcceptNextRoot(const TQVRoot& current, const QByteArray& text,
                                        const QString& fileName,
                                        const QList<QByteArray>& signatures, QString* why) {
  auto refuse = [&](const QString& sentence) -> std::optional<TQVRoot> {
    if (why) *why = sentence;
    return std::nullopt;
  };
  QString reason;
  const auto next = QVParseRoot(text, &reason);
  if (!next)
    return refuse(QStringLiteral("the root of trust %1 cannot be read: %2").arg(fileName, reason));
  // Only the direct successor will do: after version 3 comes 4, and 5 is refused even if well
  // signed, so no root in between can be skipped.
  if (next->Version != current.Version + 1) {
    return refuse(QStringLiteral("the root of trust %1 says version %2 where version %3 is next")
                      .arg(fileName)
                      .arg(next->Version)
                      .arg(current.Version + 1));
  }
  QList<platform::PublicKey> either = current.RootKeys;
  either << next->RootKeys;
  const TQVSigners signers =
      QVCheckSignatures(signatures, either, fileName,
                        [&text](const platform::Signature& sig, const platform::PublicKey& key,
                                QString* w) { return platform::verify(text, sig, key, w); });
  const int byOld = QVCountAmong(signers.Keys, current.RootKeys);
  const int byNew = QVCountAmong(signers.Keys, next->RootKeys);
  // A failed signature does not refuse the root by itself. Its reason is only added to the
  // sentence when a threshold is missed, to help explain the low count.
  const QString detail =
      signers.Problem.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(signers.Problem);
  if (byOld < current.RootThreshold) {
    return refuse(QStringLiteral("the root of trust %1 is signed by %2 of the keys of root version "
                                 "%3, and it needs %4%5")
                      .arg(fileName)
                      .arg(byOld)
                      .arg(current.Version)
                      .arg(current.RootThreshold)
                      .arg(detail));
  }
  if (byNew < next->RootThreshold) {
    return refuse(QStringLiteral("the root of trust %1 is signed by %2 of its own root keys, and "
                                 "it needs %3%4")
                      .arg(fileName)
                      .arg(byNew)
                      .arg(next->RootThreshold)
                      .arg(detail));
  }
  return next;
}

QString QVFutureProblem(qint64 timestamp, qint64 now) {
  // The margin is inclusive: with now at 1000000, a time of 1086400 passes and 1086401 gets the
  // sentence. Times in the past pass whatever their age.
  if (timestamp <= now + kQVFutureMarginSecs) return QString();
  return QStringLiteral(
             "signed in the future: check the signing machine's clock (signed %1, "
             "this machine's clock says %2)")
      .arg(TimeText(timestamp), TimeText(now));
}

bool QVRolloutOffers(int number, int percent) {
  // From 100 percent on the number is not looked at, so even a negative one is offered the build.
  if (percent >= 100) return true;
  if (percent <= 0) return false;
  // With 25 percent the limit is 25 x 100 = 2500, so numbers 0 to 2499 are offered. Raising the
  // percentage only adds installations, since each keeps its number.
  return number >= 0 && number < percent * (kQVRolloutNumbers / 100);
}
