// The root of trust of releases: a versioned, expiring list of root keys and release keys, each
// with a threshold, and the rules that take a new version of it and count the signatures of a
// file. Pure: nothing here reads a file or the network, and any thread may call it.
//
// A root file (QVUpdate8.root.N beside the control file) is INI text:
//   [root]
//   version=N                  1, 2, ...: each new root has the next version
//   expires=2027-06-30T00:00:00Z   UTC; past it the root refuses every release
//   threshold=K                how many of the root keys must sign the next root
//   releasethreshold=K         how many of the release keys must sign a control file
//   [rootkeys]
//   key1=RWQ...                minisign public key lines; key2=, key3=, ... up to key64
//   [releasekeys]
//   key1=RWQ...
// Each signature of a file is a minisign signature file of its own: NAME.minisig, NAME.minisig2,
// NAME.minisig3, ... A key counts once however many of those files it signed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/signature.h"

// A signature's time may lie at most this far ahead of this machine's clock.
inline constexpr qint64 kQVFutureMarginSecs = qint64{24} * 60 * 60;
// A check walks at most this many new roots.
inline constexpr int kQVMaxRootSteps = 32;
// A file has at most this many signature files (NAME.minisig to NAME.minisig16).
inline constexpr int kQVMaxSignatureFiles = 16;
// A root file is small; a larger one is refused unread.
inline constexpr qint64 kQVMaxRootFile = qint64{64} * 1024;
// Keys a root lists per section.
inline constexpr int kQVMaxRootKeys = 64;

struct TQVRoot {
  int Version = 0;                // 0: the root made of configured keys
  std::optional<qint64> Expires;  // unix seconds; none: it never expires
  QList<platform::PublicKey> RootKeys;
  int RootThreshold = 1;
  QList<platform::PublicKey> ReleaseKeys;
  int ReleaseThreshold = 1;
};

// Reads a root file. None, with why, when it is no INI of the form above, its version is not a
// whole number from 1, its expiry is no UTC time, a key line is damaged, a section lists no key,
// or a threshold is not from 1 to the number of distinct keys of its section.
std::optional<TQVRoot> QVParseRoot(const QByteArray& text, QString* why = nullptr);
// The root file's text; QVParseRoot reads it back as root.
QByteArray QVRootText(const TQVRoot& root);
// The root of an installation configured with release keys alone: version 0, never expires,
// the keys are its root keys and its release keys, each with threshold 1.
TQVRoot QVRootOfKeys(const QList<platform::PublicKey>& keys);

// "QVUpdate8.root.N" for the control file "QVUpdate8.inf".
QString QVRootFileName(const QString& controlFileName, int version);
// NAME.minisig for n = 1, NAME.minisig<n> for n >= 2.
QString QVSignatureFileName(const QString& name, int n);

// The outcome of checking the signature files of one file.
struct TQVSigners {
  QList<platform::KeyId> Keys;            // distinct keys whose signature holds, in order
  QList<platform::TrustedFields> Fields;  // the trusted comment of each, in the same order
  QString Problem;  // why the first signature that does not hold fails; empty when all hold
};
// Checks each signature text: it must parse, be made by one of keys, verify (verify is handed
// the signature and its key and says why not), and name fileName in its trusted comment; then
// commentProblem (may be empty) may refuse it by its trusted comment with a reason.
TQVSigners QVCheckSignatures(
    const QList<QByteArray>& signatures, const QList<platform::PublicKey>& keys,
    const QString& fileName,
    const std::function<bool(const platform::Signature&, const platform::PublicKey&, QString*)>&
        verify,
    const std::function<QString(const platform::TrustedFields&)>& commentProblem = {});
// How many of signers are among keys.
int QVCountAmong(const QList<platform::KeyId>& signers, const QList<platform::PublicKey>& keys);

// The next root: text is the root file fileName (version current.Version + 1), signed by the
// signature texts. It counts when it reads, its version is the next one, and a threshold of
// current's root keys and a threshold of its own root keys signed it. Otherwise none, with a
// sentence in why that names the file and what is wrong. Expiry is not checked here: only the
// newest root's expiry matters.
std::optional<TQVRoot> QVAcceptNextRoot(const TQVRoot& current, const QByteArray& text,
                                        const QString& fileName,
                                        const QList<QByteArray>& signatures, QString* why);

// The sentence that a trusted comment's time lies too far ahead of now; empty when it does not.
QString QVFutureProblem(qint64 timestamp, qint64 now);

// Phased rollouts. A number 0 to 9999 drawn once per installation is offered a build with
// rollout P (percent, 0 to 100) when it is below P x 100.
inline constexpr int kQVRolloutNumbers = 10000;
bool QVRolloutOffers(int number, int percent);
