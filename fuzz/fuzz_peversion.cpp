// The version reader on any file: a damaged PE file gives no version, never a crash, a hang or
// a read outside the file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/peversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString path = fuzz::InScratch(QStringLiteral("program.exe"));
  fuzz::WriteFile(path, data, size);
  (void)platform::readFileVersion(path);
  return 0;
}
