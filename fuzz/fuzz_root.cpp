// The root of trust reader and the rule that takes the next root: any bytes are refused with a
// reason or read; a root that reads is written back and reads the same; no unsigned next root
// is ever taken.
#include <cstddef>
#include <cstdint>

#include "engine/QVRoot.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::SecretKey key = platform::generateKey();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString why;
  const auto root = QVParseRoot(bytes, &why);
  if (root) {
    const auto again = QVParseRoot(QVRootText(*root));
    if (!again || again->Version != root->Version || again->Expires != root->Expires ||
        again->RootKeys.size() != root->RootKeys.size() ||
        again->ReleaseKeys.size() != root->ReleaseKeys.size() ||
        again->RootThreshold != root->RootThreshold ||
        again->ReleaseThreshold != root->ReleaseThreshold)
      fuzz::Fail("a root changed on the way through its text");
  } else if (why.isEmpty()) {
    fuzz::Fail("a refused root without a reason");
  }
  TQVRoot current = QVRootOfKeys({key.publicKey()});
  if (root) current.Version = root->Version - 1;
  const QByteArray signature = platform::signatureFile(
      platform::sign("another file", key, "timestamp:1\tfile:QVUpdate8.root.1", "fuzz"));
  if (QVAcceptNextRoot(current, bytes, "QVUpdate8.root.1", {bytes, signature}, &why))
    fuzz::Fail("a next root was taken without a valid signature");
  return 0;
}
