// Cabinet extraction on any file, as an update run extracts a downloaded cabinet into a target
// folder: whatever the cabinet holds, every file written lies inside that folder.
#include <cstddef>
#include <cstdint>

#include "engine/QVUnpack.h"
#include "fuzz/fuzz_support.h"
#include "platform/unpack.h"

namespace {
// Cabinets that would expand to more are skipped: they test nothing more and would fill the
// scratch folder.
constexpr std::uint64_t kMaxExpanded = std::uint64_t{8} * 1024 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString box = fuzz::InScratch(QStringLiteral("cab"));
  fuzz::MakeEmptyFolder(box + QStringLiteral("/target/folder"));
  const QString cabinet = box + QStringLiteral("/update.cab");
  fuzz::WriteFile(cabinet, data, size);

  {
    const auto cab = platform::Cabinet::open(cabinet);
    if (!cab) return 0;
    std::uint64_t total = 0;
    for (const platform::CabEntry& e : cab->entries()) total += e.size;
    if (total > kMaxExpanded) return 0;
  }

  const QString target = box + QStringLiteral("/target/folder");
  QStringList reported;
  (void)ExtractCabinet(cabinet, target + QLatin1Char('/'),
                       [&reported](const QString& path) { reported << path; });
  for (const QString& path : reported) {
    if (!fuzz::IsInside(path, target)) fuzz::Fail("reported a file outside the target: " + path);
  }
  for (const QString& f : fuzz::FilesBelow(box)) {
    if (f != QStringLiteral("update.cab") && !f.startsWith(QStringLiteral("target/folder/")))
      fuzz::Fail("wrote outside the target folder: " + f);
  }
  return 0;
}
