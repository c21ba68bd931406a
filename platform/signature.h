// Signatures and hashes of releases, in the minisign file format (Ed25519 over the BLAKE2b-512
// hash of a file, or over the file itself in the legacy form), over libsodium; SHA-256 over
// OpenSSL's libcrypto, which uses the CPU's SHA instructions where it has them (several times
// libsodium's portable code), with libsodium's when libcrypto cannot be loaded.
//
// Public key line: base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 public key, usually
// after a line "untrusted comment: ...". Signature file: an untrusted comment line; base64 of
// "ED" (prehashed) or "Ed" (legacy), the key id and the 64-byte signature; a "trusted comment:"
// line; base64 of the 64-byte signature over the first signature followed by the trusted
// comment's text. Secret key file: an untrusted comment line and base64 of "Ed", the key
// derivation ("Sc" for scrypt, or two zero bytes for none), "B2", a 32-byte salt, the scrypt
// operations and memory limits (64-bit little-endian), then key id, secret key and a BLAKE2b-256
// checksum, XORed with the scrypt output when encrypted.
//
// All functions are pure apart from the reads of the files they are given, thread-safe, and
// never throw; a failure returns none (or false) with a plain reason in *why when why is given.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct SecretKey {
  KeyId keyId{};
  std::array<std::uint8_t, 64> key{};  // libsodium's form: seed followed by the public key
  PublicKey publicKey() const;
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  QString untrustedComment;
  QByteArray trustedComment;  // the text after "trusted comment: ", as signed
  std::array<std::uint8_t, 64> globalSignature{};
};

// The key id as minisign shows it: 16 upper-case hex digits of the id read as a little-endian
// number.
QString keyIdText(const KeyId& id);

// A public key from the key line alone, or from a whole public key file (comment lines are
// passed over; the first other line is the key).
std::optional<PublicKey> parsePublicKey(const QByteArray& text, QString* why = nullptr);
QString publicKeyLine(const PublicKey& key);
// The two-line public key file.
QByteArray publicKeyFile(const PublicKey& key);

std::optional<Signature> parseSignature(const QByteArray& text, QString* why = nullptr);
QByteArray signatureFile(const Signature& sig);

// True when both signatures of sig verify for data under key and the key ids match.
bool verify(const QByteArray& data, const Signature& sig, const PublicKey& key,
            QString* why = nullptr);
// The same for a file's contents, hashed as it is read (the legacy form reads it whole).
bool verifyFile(const QString& path, const Signature& sig, const PublicKey& key,
                QString* why = nullptr);

// A new key pair from the system's random source.
SecretKey generateKey();
// The secret key file; encrypted with scrypt when password is not empty.
QByteArray secretKeyFile(const SecretKey& key, const QString& password);
// Reads a secret key file; password is used only when the file is encrypted. A wrong password
// or a damaged file fails the checksum.
std::optional<SecretKey> parseSecretKey(const QByteArray& text, const QString& password,
                                        QString* why = nullptr);
// True when the file's key is encrypted (so a password is needed).
bool secretKeyEncrypted(const QByteArray& text);

// A prehashed signature of data (or of a file) with the given comments.
Signature sign(const QByteArray& data, const SecretKey& key, const QByteArray& trustedComment,
               const QString& untrustedComment);
std::optional<Signature> signFile(const QString& path, const SecretKey& key,
                                  const QByteArray& trustedComment, const QString& untrustedComment,
                                  QString* why = nullptr);

// Lower-case hex of the SHA-256 of data or of a file's contents.
QString sha256Hex(const QByteArray& data);
std::optional<QString> sha256HexOfFile(const QString& path, QString* why = nullptr);

// A SHA-256 fed in pieces, e.g. with the blocks of a download as they are written, so that the
// file need not be read again. Not copyable; one object belongs to one thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const void* data, std::size_t size);
  void add(const QByteArray& data) { add(data.constData(), static_cast<std::size_t>(data.size())); }
  // Lower-case hex of everything added since the start or the last reset; starts again
  // afterwards.
  QString hex();
  // Forgets what was added.
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The fields of a trusted comment: "key:value" parts separated by tabs (minisign's own form) or
// blanks. Absent numbers are none.
struct TrustedFields {
  std::optional<std::int64_t> timestamp;
  std::optional<std::int64_t> expires;
  std::optional<QString> file;
};
TrustedFields parseTrustedComment(const QByteArray& comment);

}  // namespace platform
