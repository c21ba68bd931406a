// The public key reader: a key line or a whole key file. A key that reads is written back as a
// line and as a file, and both read as the same key.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString why;
  const auto key = platform::parsePublicKey(bytes, &why);
  if (!key) {
    if (why.isEmpty()) fuzz::Fail("a refused key without a reason");
    return 0;
  }
  for (const QByteArray& text :
       {platform::publicKeyLine(*key).toLatin1(), platform::publicKeyFile(*key)}) {
    const auto again = platform::parsePublicKey(text);
    if (!again || again->keyId != key->keyId || again->key != key->key)
      fuzz::Fail("a key changed on the way through its text");
  }
  (void)platform::keyIdText(key->keyId);
  return 0;
}
