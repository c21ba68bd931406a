// The secret key reader, without a password (an encrypted key then asks for one rather than
// running the key derivation that the file names). A key that reads is written back and reads
// as the same key.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)platform::secretKeyEncrypted(bytes);
  QString why;
  const auto key = platform::parseSecretKey(bytes, QString(), &why);
  if (!key) {
    if (why.isEmpty()) fuzz::Fail("a refused secret key without a reason");
    return 0;
  }
  const auto again = platform::parseSecretKey(platform::secretKeyFile(*key, QString()), QString());
  if (!again || again->keyId != key->keyId || again->key != key->key)
    fuzz::Fail("a secret key changed on the way through its file");
  return 0;
}
