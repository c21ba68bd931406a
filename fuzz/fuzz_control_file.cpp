// Reading the update control file as an update run reads it once it has the file: its
// application section, the version decision, the file list and the selection of the files that
// are needed. The input is handed to the engine as the fetched control file, from memory; nothing
// is fetched, nothing here starts a program or asks anything.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "engine/QVWeb_update.h"
#include "fuzz/fuzz_support.h"

namespace {

// Enough of the system's settings to make a run self-contained: the working folder (which the
// {TMP} prefix names) and the settings store lie in the scratch folder.
struct Setup {
  Setup() {
    fuzz::MakeEmptyFolder(fuzz::InScratch(QStringLiteral("work")));
    qputenv("TMPDIR", fuzz::InScratch(QStringLiteral("work")).toLocal8Bit());
    qputenv("HOME", fuzz::Scratch().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", fuzz::InScratch(QStringLiteral("config")).toLocal8Bit());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Setup setup;
  TQV_WebUpdater engine;
  engine.SetUpdateUpdate(wuuSilent);
  // Nobody reads the reports here (no status handler, no log), but the texts of the ordinary
  // ones are still built, one per file entry, and that took most of the time of a list at its
  // bound of entries; only the failures' texts are built now.
  engine.SetStatusFailuresOnly(true);
  // No trust, no target roots, no signature check and inputs far below the size bound: nothing
  // refuses the file, whatever it holds.
  const int taken = engine.UseControlFileBytes(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (taken != 0) fuzz::Fail(QStringLiteral("UseControlFileBytes gave %1").arg(taken));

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
  return 0;
}
