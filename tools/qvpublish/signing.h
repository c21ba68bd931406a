// The publisher's side of release signatures, shared by the keygen, sign, verify, release and
// check commands.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/signature.h"

// Used when --expires is not given: a signed control file is refused by the program this many
// days after it was signed, so a mirror cannot keep serving an old release for ever.
inline constexpr int kDefaultExpiryDays = 90;

// Reads the secret key file, decrypting it with $QVPUBLISH_KEY_PASSWORD when it is encrypted.
std::optional<platform::SecretKey> LoadSecretKey(const QString& path, QString* why);
// A public key from a key line or from a file holding one.
std::optional<platform::PublicKey> LoadPublicKey(const QString& lineOrFile, QString* why);
// The trusted comment that ours writes: "timestamp:<now>\tfile:<name>\texpires:<now + days>".
QByteArray TrustedCommentFor(const QString& fileName, int expiryDays);
// Signs path and writes its n-th signature file whole: path + ".minisig" for n = 1, path +
// ".minisig<n>" after it (engine/QVRoot.h). False with why on failure.
bool SignFileTo(const QString& path, const platform::SecretKey& key, int expiryDays, QString* why,
                int n = 1);
// Removes every signature file of path (".minisig", ".minisig2", ...).
void RemoveSignatures(const QString& path);
// Verifies data against the signature file text under key: both signatures, and not expired.
// On success returns the trusted comment.
std::optional<QByteArray> VerifyRelease(const QByteArray& data, const QByteArray& signatureText,
                                        const platform::PublicKey& key, QString* why);
// The same for a file, hashed as it is read.
std::optional<QByteArray> VerifyReleaseFile(const QString& path, const QByteArray& signatureText,
                                            const platform::PublicKey& key, QString* why);
// Parses "--expires DAYS": a whole number of days from 1 to 36500.
std::optional<int> ParseExpiryDays(const QString& text);
// Writes bytes to path whole (beside it, then renamed over it).
bool WriteWhole(const QString& path, const QByteArray& bytes, QString* why);
