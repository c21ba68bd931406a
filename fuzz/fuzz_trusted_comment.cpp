// The reader of a signature's trusted comment: any text gives fields, never a negative time.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const platform::TrustedFields f = platform::parseTrustedComment(bytes);
  if ((f.timestamp && *f.timestamp < 0) || (f.expires && *f.expires < 0))
    fuzz::Fail("a negative time was read");
  return 0;
}
