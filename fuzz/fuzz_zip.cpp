// Extraction of a downloaded zip archive into the suite's two folders, on any file: every file
// written lies in the program folder, its "temp" subfolder or the settings-and-data folder, the
// count is what the report lists, and a failure is an EQVExtractionError, nothing else.
#include <cstddef>
#include <cstdint>

#include "front_end/download_extraction.h"
#include "fuzz/fuzz_support.h"
#include "platform/zip.h"

namespace {
// Archives that would expand to more are skipped: they test nothing more and would fill the
// scratch folder.
constexpr std::uint64_t kMaxExpanded = std::uint64_t{8} * 1024 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const QString box = fuzz::InScratch(QStringLiteral("zip"));
  fuzz::MakeEmptyFolder(box);
  fuzz::MakeEmptyFolder(box + QStringLiteral("/program"));
  fuzz::MakeEmptyFolder(box + QStringLiteral("/data"));
  const QString archive = box + QStringLiteral("/update.zip");
  fuzz::WriteFile(archive, data, size);

  {
    const auto zip = platform::ZipArchive::open(archive);
    if (!zip) return 0;
    std::uint64_t total = 0;
    for (const platform::ZipEntry& e : zip->entries()) {
      if (e.size > kMaxExpanded) return 0;
      total += e.size;
    }
    if (total > kMaxExpanded) return 0;
  }

  TExtractionReport report;
  int written = 0;
  bool failed = false;
  try {
    written = ExtractDownloadedArchive(archive, box + QStringLiteral("/data"),
                                       box + QStringLiteral("/program"), "never.dll", {}, &report,
                                       QStringLiteral("qvupdate"));
  } catch (const EQVExtractionError&) {
    failed = true;
  }
  if (!failed && written != report.written.size())
    fuzz::Fail(
        QStringLiteral("counted %1 files, listed %2").arg(written).arg(report.written.size()));
  for (const QString& f : fuzz::FilesBelow(box)) {
    const QString folder = f.section(QLatin1Char('/'), 0, -2);
    if (f != QStringLiteral("update.zip") && folder != QStringLiteral("program") &&
        folder != QStringLiteral("program/temp") && folder != QStringLiteral("data"))
      fuzz::Fail("wrote outside the two folders: " + f);
  }
  return 0;
}
