// Reading the update control file as an update run reads it: fetched by a folder update into
// the working folder, then its application section, the version decision, the file list and
// the selection of the files that are needed. Nothing here starts a program or asks anything.
#include <QFile>

#include <cstddef>
#include <cstdint>

#include "engine/QVWeb_update.h"
#include "fuzz/fuzz_support.h"

namespace {

// Enough of the system's settings to make a run self-contained: the working folder and the
// settings store lie in the scratch folder.
struct Setup {
  Setup() {
    fuzz::MakeEmptyFolder(fuzz::InScratch(QStringLiteral("work")));
    fuzz::MakeEmptyFolder(fuzz::InScratch(QStringLiteral("server")));
    qputenv("TMPDIR", fuzz::InScratch(QStringLiteral("work")).toLocal8Bit());
    qputenv("HOME", fuzz::Scratch().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", fuzz::InScratch(QStringLiteral("config")).toLocal8Bit());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Setup setup;
  const QString control = fuzz::InScratch(QStringLiteral("server/QVUpdate8.inf"));
  fuzz::WriteFile(control, data, size);

  TQV_WebUpdater engine;
  engine.SetUpdateType(fileUpdate);
  engine.SetUpdateUpdate(wuuSilent);
  engine.SetURL(control);
  if (engine.StartConnection() != 0) fuzz::Fail("a folder update does not connect");
  const int fetched = engine.GetControlFile();
  if (fetched != 0 && fetched != 5)
    fuzz::Fail(QStringLiteral("GetControlFile gave %1").arg(fetched));

  const int decision = engine.DoVersionCheck();
  if (decision < 6 || decision > 13)
    fuzz::Fail(QStringLiteral("DoVersionCheck gave %1").arg(decision));

  const int count = engine.GetFileDetails();
  const int entries = engine.FileList()->Count();
  if (entries > 10000 || (count <= 0 && entries != 0))
    fuzz::Fail(QStringLiteral("count %1 made %2 entries").arg(count).arg(entries));
  for (int i = 0; i < entries; ++i) {
    const QString target = engine.FileList()->Items(i)->TargetDir();
    if (!target.isEmpty() && !target.endsWith(QLatin1Char('/')))
      fuzz::Fail("a target folder without its final separator: " + target);
  }
  if (entries > 0) (void)engine.ProcessFileDetails();
  engine.StopConnection();
  return 0;
}
