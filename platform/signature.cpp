/*
 * Reads, writes, creates and checks keys and signatures in minisign's format with libsodium, and
 * computes SHA-256 with OpenSSL or, failing that, libsodium. New signatures cover a 64-byte
 * BLAKE2b hash, so files can be streamed; the legacy form covers the data itself. A second
 * signature covers the first one followed by the trusted comment, and verification demands both.
 * The parse functions check only the form of their input, so a signature's comment fields deserve
 * belief only after verify() or verifyFile() has returned true. Functions that take why fill it on
 * failure and accept null for it.
 */
#include "platform/signature.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <QFile>
#include <QList>
#include <cstring>
#include <functional>

namespace platform {

namespace {

constexpr char kUntrusted[] = "untrusted comment:";
// The trailing blank is part of the prefix: parseSignature() keeps the bytes after it unchanged,
// because they are signed.
constexpr char kTrusted[] = "trusted comment: ";
// A file that names more than this for scrypt is refused rather than allowed to exhaust the
// machine's memory; minisign's own keys ask for 1 GiB.
constexpr std::uint64_t kMaxScryptMemory = std::uint64_t(2) << 30;
// What our own encrypted keys ask for: a quarter of minisign's memory, so signing a release
// stays quick on a build machine, still far beyond what a password search can afford per guess.
constexpr std::uint64_t kScryptOps = std::uint64_t(1) << 24;
// 2^28 bytes is 256 MiB. It must stay within kMaxScryptMemory, or parseSecretKey() would refuse
// the keys secretKeyFile() writes.
constexpr std::uint64_t kScryptMemory = std::uint64_t(1) << 28;
// The largest file the legacy form is verified for (it must be held whole).
constexpr qint64 kMaxLegacyFile = qint64(1) << 30;

// sodium_init() returns 0 the first time and 1 when already initialized, so only a negative result
// is a failure. The static runs it once, even with several threads calling.
bool sodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

void setWhy(QString* why, const QString& text) {
  if (why) *why = text;
}

// Strict decoding: a character outside the alphabet fails instead of being skipped. Valid base64
// of any length passes, so callers check the size themselves.
std::optional<QByteArray> decodeBase64(const QByteArray& line) {
  const auto r =
      QByteArray::fromBase64Encoding(line.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!r) return std::nullopt;
  return *r;
}

// Lines without their line ends; "\r\n" files read the same.
QList<QByteArray> lines(const QByteArray& text) {
  // Text that ends in a line end splits into an extra empty entry: "a\nb\n" gives "a", "b" and "".
  // The loop at the end removes trailing blank entries, so callers can test for an exact number of
  // lines.
  QList<QByteArray> out = text.split('\n');
  for (QByteArray& l : out) {
    if (l.endsWith('\r')) l.chop(1);
  }
  while (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
  return out;
}

// Writes the low byte first on any machine, as the key file stores its numbers; loadLe64() is the
// inverse.
void storeLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Starts at the highest byte and shifts downwards: bytes 01 02 followed by six zeros give 0x0201,
// or 513.
std::uint64_t loadLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The secret key file's record.
constexpr int kSkRecordSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// 54 bytes come before this point: the tags "Ed", key derivation and "B2", the salt at 6, the
// scrypt operations at 38 and the memory at 46. From here on follow 104 bytes of key id, secret
// key and checksum, the only part that is encrypted; together they make the 158 of kSkRecordSize.
constexpr int kSkKeynumOffset = 2 + 2 + 2 + 32 + 8 + 8;
constexpr int kSkKeynumSize = 8 + 64 + 32;

// Hashes the algorithm tag, the key id and the 64-byte key, so damage to either the id or the key
// shows. It works on the plain key: computed before encryption and compared after decryption.
std::array<std::uint8_t, 32> secretChecksum(const KeyId& id, const std::uint8_t* sk) {
  std::array<std::uint8_t, 32> chk{};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, chk.size());
  const std::uint8_t alg[2] = {'E', 'd'};
  crypto_generichash_update(&st, alg, 2);
  crypto_generichash_update(&st, id.data(), id.size());
  crypto_generichash_update(&st, sk, 64);
  crypto_generichash_final(&st, chk.data(), chk.size());
  return chk;
}

// Derives n bytes that callers XOR over the key part of the record. Equal password, salt, ops and
// mem give equal bytes, so the same call serves encryption and decryption. The salt must be 32
// bytes; false usually means that the memory could not be had.
bool scryptStream(std::uint8_t* out, std::size_t n, const QString& password,
                  const std::uint8_t* salt, std::uint64_t ops, std::uint64_t mem) {
  const QByteArray pw = password.toUtf8();
  return crypto_pwhash_scryptsalsa208sha256(out, n, pw.constData(), pw.size(), salt, ops,
                                            static_cast<std::size_t>(mem)) == 0;
}

// Rebuilds the message finishSignature() signed second: the 64 signature bytes, then the comment.
// This ties the comment to this one signature, so a comment taken from another signature file
// fails.
bool verifyGlobal(const Signature& sig, const PublicKey& key) {
  QByteArray message(reinterpret_cast<const char*>(sig.signature.data()),
                     static_cast<qsizetype>(sig.signature.size()));
  message += sig.trustedComment;
  return crypto_sign_verify_detached(sig.globalSignature.data(),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     message.size(), key.key.data()) == 0;
}

// Comparing ids first gives a clearer message than a failed signature would. A match proves
// nothing by itself; that is left to verifyMessage().
bool checkHeader(const Signature& sig, const PublicKey& key, QString* why) {
  if (sig.keyId != key.keyId) {
    setWhy(why, QStringLiteral("the signature was made with another key (key id %1, expected %2)")
                    .arg(keyIdText(sig.keyId), keyIdText(key.keyId)));
    return false;
  }
  return true;
}

// Feeds the file to consume in blocks of 256 KiB. False, with why set, when it cannot be read.
bool readFileInBlocks(const QString& path, QString* why,
                      const std::function<void(const unsigned char*, qint64)>& consume) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    setWhy(why, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return false;
  }
  QByteArray buf(1 << 18, Qt::Uninitialized);
  for (;;) {
    const qint64 n = f.read(buf.data(), buf.size());
    // Blocks read before an error have already gone to consume, so callers must discard what they
    // gathered when this returns false.
    if (n < 0) {
      setWhy(why, QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
      return false;
    }
    if (n == 0) return true;
    consume(reinterpret_cast<const unsigned char*>(buf.constData()), n);
  }
}

std::optional<std::array<std::uint8_t, 64>> blake2bOfFile(const QString& path, QString* why) {
  crypto_generichash_state st;
  // No key and 64 bytes of output, the same parameters as blake2b(); the two must agree for a
  // signature from sign() to verify with verifyFile().
  crypto_generichash_init(&st, nullptr, 0, 64);
  const bool read = readFileInBlocks(path, why, [&st](const unsigned char* data, qint64 n) {
    crypto_generichash_update(&st, data, static_cast<unsigned long long>(n));
  });
  if (!read) return std::nullopt;
  std::array<std::uint8_t, 64> h{};
  crypto_generichash_final(&st, h.data(), h.size());
  return h;
}

std::array<std::uint8_t, 64> blake2b(const QByteArray& data) {
  std::array<std::uint8_t, 64> h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.constData()),
                     data.size(), nullptr, 0);
  return h;
}

// The message must be the BLAKE2b hash, not the data, because the result is marked as prehashed
// and verify() will hash before checking.
Signature finishSignature(const std::uint8_t* message, std::size_t n, const SecretKey& key,
                          const QByteArray& trustedComment, const QString& untrustedComment) {
  Signature sig;
  sig.prehashed = true;
  sig.keyId = key.keyId;
  sig.untrustedComment = untrustedComment;
  sig.trustedComment = trustedComment;
  crypto_sign_detached(sig.signature.data(), nullptr, message, n, key.key.data());
  // Built only after the first signature exists, since the second one covers its bytes.
  QByteArray global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += trustedComment;
  crypto_sign_detached(sig.globalSignature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.constData()), global.size(),
                       key.key.data());
  return sig;
}

// The message is the hash for a prehashed signature and the data itself for a legacy one; the
// caller chooses. Both signatures must verify, or the trusted comment could be changed while the
// file still matched.
bool verifyMessage(const std::uint8_t* message, std::size_t n, const Signature& sig,
                   const PublicKey& key, QString* why) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, n, key.key.data()) != 0) {
    setWhy(why, QStringLiteral("the signature does not match the file"));
    return false;
  }
  if (!verifyGlobal(sig, key)) {
    setWhy(why, QStringLiteral("the trusted comment's signature does not verify"));
    return false;
  }
  return true;
}

}  // namespace

// libsodium's 64-byte Ed25519 secret key is the 32-byte seed followed by the public key, so the
// public half is copied rather than computed.
PublicKey SecretKey::publicKey() const {
  PublicKey pk;
  pk.keyId = keyId;
  std::memcpy(pk.key.data(), key.data() + 32, 32);
  return pk;
}

// The id is shown as a little-endian number padded to 16 digits, so its last byte comes first: 01
// followed by seven zero bytes reads 0000000000000001.
QString keyIdText(const KeyId& id) {
  return QStringLiteral("%1").arg(loadLe64(id.data()), 16, 16, QLatin1Char('0')).toUpper();
}

std::optional<PublicKey> parsePublicKey(const QByteArray& text, QString* why) {
  QByteArray keyLine;
  // Takes the first line that is neither blank nor an untrusted comment, so both a whole key file
  // and a bare key line are accepted.
  for (const QByteArray& l : lines(text)) {
    const QByteArray t = l.trimmed();
    if (t.isEmpty() || t.startsWith(kUntrusted)) continue;
    keyLine = t;
    break;
  }
  const auto raw = decodeBase64(keyLine);
  // 42 bytes are the 2-byte tag, the 8-byte key id and the 32-byte key.
  if (keyLine.isEmpty() || !raw || raw->size() != 42) {
    setWhy(why, QStringLiteral("not a public key: expected one base64 line of 42 bytes"));
    return std::nullopt;
  }
  if (raw->at(0) != 'E' || raw->at(1) != 'd') {
    setWhy(why, QStringLiteral("not an Ed25519 public key"));
    return std::nullopt;
  }
  PublicKey pk;
  std::memcpy(pk.keyId.data(), raw->constData() + 2, 8);
  std::memcpy(pk.key.data(), raw->constData() + 10, 32);
  return pk;
}

// The inverse of parsePublicKey(). 42 bytes divide evenly by three, so the line has 56 characters
// and no padding.
QString publicKeyLine(const PublicKey& key) {
  QByteArray raw("Ed");
  raw.append(reinterpret_cast<const char*>(key.keyId.data()), 8);
  raw.append(reinterpret_cast<const char*>(key.key.data()), 32);
  return QString::fromLatin1(raw.toBase64());
}

QByteArray publicKeyFile(const PublicKey& key) {
  return QByteArray("untrusted comment: minisign public key ") + keyIdText(key.keyId).toLatin1() +
         '\n' + publicKeyLine(key).toLatin1() + '\n';
}

std::optional<Signature> parseSignature(const QByteArray& text, QString* why) {
  const QList<QByteArray> l = lines(text);
  // The count is tested first because the indexing after it needs all four lines.
  if (l.size() != 4 || !l[0].startsWith(kUntrusted) || !l[2].startsWith(kTrusted)) {
    setWhy(why, QStringLiteral("not a signature file: expected an untrusted comment, the "
                               "signature, a trusted comment and its signature"));
    return std::nullopt;
  }
  const auto raw = decodeBase64(l[1]);
  const auto global = decodeBase64(l[3]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature; the second signature
  // stands alone with 64.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    setWhy(why, QStringLiteral("the signature file is damaged (bad base64 or length)"));
    return std::nullopt;
  }
  Signature sig;
  // The case of the second letter decides: "ED" means the signature covers the BLAKE2b hash, "Ed"
  // that it covers the data itself.
  if (raw->startsWith("ED")) {
    sig.prehashed = true;
  } else if (raw->startsWith("Ed")) {
    sig.prehashed = false;
  } else {
    setWhy(why, QStringLiteral("unknown signature algorithm"));
    return std::nullopt;
  }
  std::memcpy(sig.keyId.data(), raw->constData() + 2, 8);
  std::memcpy(sig.signature.data(), raw->constData() + 10, 64);
  // sizeof counts the terminating NUL of the prefix, hence the minus one here and below.
  sig.untrustedComment = QString::fromUtf8(l[0].mid(int(sizeof kUntrusted) - 1).trimmed());
  // Not trimmed: verifyGlobal() checks these exact bytes, so a lost trailing blank would break the
  // signature.
  sig.trustedComment = l[2].mid(int(sizeof kTrusted) - 1);
  std::memcpy(sig.globalSignature.data(), global->constData(), 64);
  return sig;
}

QByteArray signatureFile(const Signature& sig) {
  QByteArray raw(sig.prehashed ? "ED" : "Ed");
  raw.append(reinterpret_cast<const char*>(sig.keyId.data()), 8);
  raw.append(reinterpret_cast<const char*>(sig.signature.data()), 64);
  QByteArray untrusted = sig.untrustedComment.toUtf8();
  // A line end in this comment would give the file more than the four lines parseSignature()
  // expects. The trusted comment is written unchanged, since altering it would invalidate its
  // signature.
  untrusted.replace('\n', ' ').replace('\r', ' ');
  return QByteArray(kUntrusted) + ' ' + untrusted + '\n' + raw.toBase64() + '\n' + kTrusted +
         sig.trustedComment + '\n' +
         QByteArray(reinterpret_cast<const char*>(sig.globalSignature.data()), 64).toBase64() +
         '\n';
}

bool verify(const QByteArray& data, const Signature& sig, const PublicKey& key, QString* why) {
  if (!sodiumReady()) {
    setWhy(why, QStringLiteral("the signature library cannot start"));
    return false;
  }
  if (!checkHeader(sig, key, why)) return false;
  if (sig.prehashed) {
    const auto h = blake2b(data);
    return verifyMessage(h.data(), h.size(), sig, key, why);
  }
  return verifyMessage(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size(), sig,
                       key, why);
}

bool verifyFile(const QString& path, const Signature& sig, const PublicKey& key, QString* why) {
  if (!sodiumReady()) {
    setWhy(why, QStringLiteral("the signature library cannot start"));
    return false;
  }
  if (!checkHeader(sig, key, why)) return false;
  if (sig.prehashed) {
    // When the file cannot be read, h is empty and why already holds the reason.
    const auto h = blake2bOfFile(path, why);
    return h && verifyMessage(h->data(), h->size(), sig, key, why);
  }
  QFile f(path);
  // A legacy signature covers the file's bytes directly, and they must be in one buffer to be
  // checked. The size is tested before readAll() so that a huge file is not loaded first.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxLegacyFile) {
    setWhy(why, QStringLiteral("cannot read %1 for a legacy signature").arg(path));
    return false;
  }
  return verify(f.readAll(), sig, key, why);
}

SecretKey generateKey() {
  sodiumReady();
  SecretKey sk;
  // Needed only for the call: crypto_sign_keypair() also stores the public key in the second half
  // of sk.key, where publicKey() finds it.
  std::array<std::uint8_t, 32> pk{};
  crypto_sign_keypair(pk.data(), sk.key.data());
  // The id is random, not derived from the key; it only tells which key pair a signature names.
  randombytes_buf(sk.keyId.data(), sk.keyId.size());
  return sk;
}

// An empty password writes the key unencrypted, with salt and scrypt fields left zero but the
// checksum present. The result is empty when the key derivation fails, so callers must check it
// before writing a file.
QByteArray secretKeyFile(const SecretKey& key, const QString& password) {
  sodiumReady();
  std::array<std::uint8_t, kSkRecordSize> rec{};
  std::uint8_t* p = rec.data();
  const bool encrypted = !password.isEmpty();
  p[0] = 'E';
  p[1] = 'd';
  p[2] = encrypted ? 'S' : 0;
  p[3] = encrypted ? 'c' : 0;
  p[4] = 'B';
  p[5] = '2';
  std::uint8_t* salt = p + 6;
  std::uint8_t* keynum = p + kSkKeynumOffset;
  std::memcpy(keynum, key.keyId.data(), 8);
  std::memcpy(keynum + 8, key.key.data(), 64);
  const auto chk = secretChecksum(key.keyId, key.key.data());
  std::memcpy(keynum + 72, chk.data(), 32);
  if (encrypted) {
    // A fresh salt for each file makes the XOR stream differ even when the password is the same.
    randombytes_buf(salt, 32);
    storeLe64(p + 38, kScryptOps);
    storeLe64(p + 46, kScryptMemory);
    std::array<std::uint8_t, kSkKeynumSize> stream{};
    if (!scryptStream(stream.data(), stream.size(), password, salt, kScryptOps, kScryptMemory)) {
      return QByteArray();
    }
    // Covers the id, the key and the checksum. The tags, salt and scrypt numbers stay readable
    // because parseSecretKey() needs them to derive the stream again.
    for (int i = 0; i < kSkKeynumSize; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  const QByteArray raw(reinterpret_cast<const char*>(rec.data()), rec.size());
  // raw already holds its own copy, so the record can be wiped before the text is built.
  sodium_memzero(rec.data(), rec.size());
  return QByteArray("untrusted comment: minisign ") + (encrypted ? "encrypted " : "") +
         "secret key\n" + raw.toBase64() + '\n';
}

// Looks only at the key derivation tag, so a caller can find out whether to ask for a password.
// Text that is not a key record also gives false.
bool secretKeyEncrypted(const QByteArray& text) {
  const QList<QByteArray> l = lines(text);
  if (l.size() < 2) return false;
  const auto raw = decodeBase64(l[1]);
  return raw && raw->size() == kSkRecordSize && raw->at(2) == 'S' && raw->at(3) == 'c';
}

std::optional<SecretKey> parseSecretKey(const QByteArray& text, const QString& password,
                                        QString* why) {
  if (!sodiumReady()) {
    setWhy(why, QStringLiteral("the signature library cannot start"));
    return std::nullopt;
  }
  const QList<QByteArray> l = lines(text);
  // The line count is tested before l[0] is touched, so empty text ends as "not a secret key
  // file".
  const auto raw = l.size() == 2 && l[0].startsWith(kUntrusted) ? decodeBase64(l[1]) : std::nullopt;
  if (!raw || raw->size() != kSkRecordSize) {
    setWhy(why, QStringLiteral("not a secret key file"));
    return std::nullopt;
  }
  std::array<std::uint8_t, kSkRecordSize> rec{};
  std::memcpy(rec.data(), raw->constData(), rec.size());
  const std::uint8_t* p = rec.data();
  if (p[0] != 'E' || p[1] != 'd' || p[4] != 'B' || p[5] != '2') {
    setWhy(why, QStringLiteral("not an Ed25519 secret key with a BLAKE2b checksum"));
    return std::nullopt;
  }
  std::uint8_t* keynum = rec.data() + kSkKeynumOffset;
  if (p[2] == 'S' && p[3] == 'c') {
    if (password.isEmpty()) {
      setWhy(why, QStringLiteral("the secret key is encrypted: a password is needed"));
      return std::nullopt;
    }
    const std::uint64_t ops = loadLe64(p + 38);
    const std::uint64_t mem = loadLe64(p + 46);
    // The amount comes from the file, so it is checked before scrypt tries to allocate it.
    if (mem > kMaxScryptMemory) {
      setWhy(why, QStringLiteral("the secret key asks for more memory than is allowed"));
      return std::nullopt;
    }
    std::array<std::uint8_t, kSkKeynumSize> stream{};
    if (!scryptStream(stream.data(), stream.size(), password, p + 6, ops, mem)) {
      setWhy(why, QStringLiteral("the key derivation failed"));
      return std::nullopt;
    }
    // A wrong password raises no error here; it yields meaningless bytes that the checks further
    // down reject.
    for (int i = 0; i < kSkKeynumSize; ++i) keynum[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (p[2] != 0 || p[3] != 0) {
    setWhy(why, QStringLiteral("unknown key derivation in the secret key"));
    return std::nullopt;
  }
  SecretKey sk;
  std::memcpy(sk.keyId.data(), keynum, 8);
  std::memcpy(sk.key.data(), keynum + 8, 64);
  const auto chk = secretChecksum(sk.keyId, sk.key.data());
  // An unencrypted key as minisign writes it carries no checksum; its public half must still
  // belong to its seed.
  std::array<std::uint8_t, 32> zero{};
  // Only an unencrypted record may omit the checksum. An encrypted one must match it, as that is
  // how a wrong password is noticed.
  const bool noChecksum = p[2] == 0 && std::memcmp(keynum + 72, zero.data(), 32) == 0;
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> derived{};
  // Builds the key pair again from the seed, the first 32 bytes of sk.key. Comparing all 64 bytes
  // catches a public half that does not belong to the seed, even without a checksum.
  crypto_sign_seed_keypair(pk.data(), derived.data(), sk.key.data());
  const bool consistent = std::memcmp(derived.data(), sk.key.data(), 64) == 0;
  const bool checksumOk = noChecksum || std::memcmp(chk.data(), keynum + 72, 32) == 0;
  // p points into rec, so the tag must be read before rec is wiped two lines below.
  const bool encrypted = p[2] == 'S';
  sodium_memzero(derived.data(), derived.size());
  sodium_memzero(rec.data(), rec.size());
  if (!checksumOk || !consistent) {
    // With an encrypted key the two causes look the same, so the message names both.
    setWhy(why, encrypted ? QStringLiteral("wrong password, or the secret key is damaged")
                          : QStringLiteral("the secret key is damaged"));
    return std::nullopt;
  }
  return sk;
}

Signature sign(const QByteArray& data, const SecretKey& key, const QByteArray& trustedComment,
               const QString& untrustedComment) {
  sodiumReady();
  const auto h = blake2b(data);
  return finishSignature(h.data(), h.size(), key, trustedComment, untrustedComment);
}

// Hashes the file in blocks, so its size is not limited by memory. The result also verifies with
// verify() on the same bytes held in memory.
std::optional<Signature> signFile(const QString& path, const SecretKey& key,
                                  const QByteArray& trustedComment, const QString& untrustedComment,
                                  QString* why) {
  if (!sodiumReady()) {
    setWhy(why, QStringLiteral("the signature library cannot start"));
    return std::nullopt;
  }
  const auto h = blake2bOfFile(path, why);
  if (!h) return std::nullopt;
  return finishSignature(h->data(), h->size(), key, trustedComment, untrustedComment);
}

namespace {

// OpenSSL's SHA-256, fetched once; null when libcrypto cannot be loaded.
const EVP_MD* opensslSha256() {
  // Kept for the life of the process and shared by all Sha256 objects, which saves a provider
  // lookup for each digest.
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

// The constructor picks the library, and ctx records the choice for the object's whole life;
// add(), hex() and reset() branch on it. failed keeps an OpenSSL error until the next reset().
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;  // null: libsodium's code
  crypto_hash_sha256_state sodium{};
  bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (const EVP_MD* md = opensslSha256()) {
    state_->ctx = EVP_MD_CTX_new();
    // A context that cannot be initialized is freed and set to null, which sends the object down
    // the libsodium path below.
    if (state_->ctx && EVP_DigestInit_ex2(state_->ctx, md, nullptr) != 1) {
      EVP_MD_CTX_free(state_->ctx);
      state_->ctx = nullptr;
    }
  }
  if (!state_->ctx) {
    sodiumReady();
    crypto_hash_sha256_init(&state_->sodium);
  }
}

Sha256::~Sha256() {
  if (state_->ctx) EVP_MD_CTX_free(state_->ctx);
}

void Sha256::add(const void* data, std::size_t size) {
  // With nothing to add, data is not passed on and may be null.
  if (size == 0) return;
  if (state_->ctx) {
    // add() returns nothing, so the error is remembered and shows as an empty text from hex().
    if (EVP_DigestUpdate(state_->ctx, data, size) != 1) state_->failed = true;
  } else {
    crypto_hash_sha256_update(&state_->sodium, static_cast<const unsigned char*>(data), size);
  }
}

// Ends the digest and starts a new one, so the object can be reused at once. A second call without
// add() between gives the hash of empty input, not the earlier hash again.
QString Sha256::hex() {
  std::array<unsigned char, 32> h{};
  bool ok = !state_->failed;
  if (state_->ctx) {
    unsigned int length = 0;
    ok = EVP_DigestFinal_ex(state_->ctx, h.data(), &length) == 1 && length == h.size() && ok;
  } else {
    crypto_hash_sha256_final(&state_->sodium, h.data());
  }
  // Clears failed, which is why ok was taken from it beforehand.
  reset();
  // A failed digest gives no text, which matches no expected hash.
  if (!ok) return QString();
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(h.data()), int(h.size())).toHex());
}

void Sha256::reset() {
  state_->failed = false;
  if (state_->ctx) {
    // The existing context is initialized again rather than replaced; if that fails, the next
    // hex() gives an empty text.
    if (EVP_DigestInit_ex2(state_->ctx, opensslSha256(), nullptr) != 1) state_->failed = true;
  } else {
    crypto_hash_sha256_init(&state_->sodium);
  }
}

QString sha256Hex(const QByteArray& data) {
  Sha256 h;
  h.add(data);
  return h.hex();
}

std::optional<QString> sha256HexOfFile(const QString& path, QString* why) {
  Sha256 h;
  const bool read = readFileInBlocks(path, why, [&h](const unsigned char* data, qint64 n) {
    h.add(data, static_cast<std::size_t>(n));
  });
  if (!read) return std::nullopt;
  QString hex = h.hex();
  // Turns the empty text of a failed digest into no value, so a caller cannot take it for a hash.
  if (hex.isEmpty()) {
    setWhy(why, QStringLiteral("the SHA-256 of %1 could not be computed").arg(path));
    return std::nullopt;
  }
  return hex;
}

TrustedFields parseTrustedComment(const QByteArray& comment) {
  TrustedFields f;
  const QString text = QString::fromUtf8(comment);
  // One tab anywhere makes tabs the only separators, so "timestamp:5\tfile:a b.zip" keeps the
  // blank in the file name. Without a tab the text is split at blanks, and a file name ends at its
  // first one.
  const QStringList parts = text.contains(QLatin1Char('\t'))
                                ? text.split(QLatin1Char('\t'), Qt::SkipEmptyParts)
                                : text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Text that is not a decimal number, a value beyond 64 bits and a negative number all give no
  // value.
  auto number = [](const QString& v) -> std::optional<std::int64_t> {
    bool ok = false;
    const qint64 n = v.trimmed().toLongLong(&ok, 10);
    if (!ok || n < 0) return std::nullopt;
    return n;
  };
  for (const QString& part : parts) {
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    // Skips parts without a colon or with nothing before it, so free text in the comment does no
    // harm.
    if (colon <= 0) continue;
    const QString key = part.left(colon).trimmed();
    // Only the first colon separates: "file:a:b" gives the value "a:b".
    const QString value = part.mid(colon + 1);
    // The first occurrence counts; a second one added to the comment cannot override it.
    if (key == QLatin1String("timestamp") && !f.timestamp) {
      f.timestamp = number(value);
    } else if (key == QLatin1String("expires") && !f.expires) {
      f.expires = number(value);
    } else if (key == QLatin1String("file") && !f.file) {
      f.file = value;
    }
  }
  return f;
}

}  // namespace platform
