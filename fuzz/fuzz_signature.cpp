// The minisign signature reader: any bytes are refused or read; a signature that reads is
// written back in the same form, reads again the same, and is checked against a key without
// harm.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::SecretKey key = platform::generateKey();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString why;
  const auto sig = platform::parseSignature(bytes, &why);
  if (!sig) {
    if (why.isEmpty()) fuzz::Fail("a refused signature without a reason");
    return 0;
  }
  const auto again = platform::parseSignature(platform::signatureFile(*sig));
  if (!again) fuzz::Fail("a signature that was read does not read back");
  if (again->keyId != sig->keyId || again->signature != sig->signature ||
      again->globalSignature != sig->globalSignature || again->prehashed != sig->prehashed)
    fuzz::Fail("a signature changed on the way through its text");
  platform::PublicKey pk = key.publicKey();
  pk.keyId = sig->keyId;
  if (platform::verify(bytes, *sig, pk)) fuzz::Fail("a signature by no key verified");
  (void)platform::parseTrustedComment(sig->trustedComment);
  return 0;
}
