// The restarter's command line: split as the restarter splits it, then read as its arguments.
// Every component name it would install stays inside its folder.
#include <cstddef>
#include <cstdint>

#include "common/restarter_args.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString line =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QStringList args = restarter::splitCommandLine(line);
  QString why;
  const auto parsed = restarter::parseArguments(args, &why);
  if (!parsed) {
    if (why.isEmpty()) fuzz::Fail("refused arguments without a reason");
    return 0;
  }
  if (parsed->processId <= 0) fuzz::Fail("a process id that is not positive was taken");
  for (const QString& c : parsed->components) {
    if (restarter::isSafeComponentName(c) &&
        (c.contains(QLatin1Char('/')) || c.contains(QLatin1Char('\\')) || c == QLatin1String("..")))
      fuzz::Fail("a component name that leaves its folder counts as safe: " + c);
  }
  return 0;
}
