// SZDD expansion on any file, as an update run expands a compressed download: beside itself,
// under the name its header records. An expansion that succeeds has the length the header
// states, and nothing appears outside the file's folder.
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

#include "engine/QVUnpack.h"
#include "fuzz/fuzz_support.h"
#include "platform/unpack.h"

namespace {
// Longer expansions are skipped: they test nothing more and would fill the scratch folder.
constexpr std::int64_t kMaxExpanded = std::int64_t{8} * 1024 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString box = fuzz::InScratch(QStringLiteral("szdd"));
  fuzz::MakeEmptyFolder(box + QStringLiteral("/in"));
  const QString source = box + QStringLiteral("/in/update.da_");
  fuzz::WriteFile(source, data, size);

  platform::SzddHeader header;
  const platform::UnpackStatus status = platform::readSzddHeader(source, header);
  if (status != platform::UnpackStatus::ok || header.expandedSize > kMaxExpanded) return 0;

  // The platform's expansion into a named target.
  const QString target = box + QStringLiteral("/in/direct.out");
  if (platform::expandSzdd(source, target) == platform::UnpackStatus::ok &&
      QFileInfo(target).size() != header.expandedSize)
    fuzz::Fail(QStringLiteral("expanded %1 bytes, the header says %2")
                   .arg(QFileInfo(target).size())
                   .arg(header.expandedSize));
  QFile::remove(target);

  // The engine's expansion beside the source.
  const QString expanded = ExpandLZFile(source);
  if (!fuzz::IsInside(expanded, box + QStringLiteral("/in")))
    fuzz::Fail("expanded outside the source's folder: " + expanded);
  // Either the expanded file took the source's place, or the source is left alone.
  const QStringList left = fuzz::FilesBelow(box);
  const QString expected =
      expanded == source ? QStringLiteral("in/update.da_") : expanded.mid(box.size() + 1);
  if (left != QStringList{expected})
    fuzz::Fail("the expansion to " + expanded + " left " + left.join(QStringLiteral(", ")));
  if (expanded != source && QFileInfo(expanded).size() != header.expandedSize)
    fuzz::Fail("the engine's expansion has the wrong length");
  return 0;
}
