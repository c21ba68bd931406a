// qvmkpe: writes a small Windows PE file that carries a given file version, for demos and tests
// of the version check on machines without the real programs.
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "tools/mkpe/pe_writer.h"

namespace {

int Usage() {
  QTextStream(stderr) << "usage: qvmkpe [--pe32plus] PATH MAJOR.MINOR.RELEASE.BUILD\n"
                         "  each part a decimal number from 0 to 65535\n";
  return 2;
}

std::optional<PeOptions> ParseVersion(const QString& text) {
  const QStringList parts = text.split(u'.');
  if (parts.size() != 4) return std::nullopt;
  uint16_t v[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    const uint n = parts[i].toUInt(&ok, 10);
    // toUInt accepts surrounding blanks and a sign; a version part is digits only.
    if (!ok || n > 0xFFFF || parts[i].isEmpty() ||
        !std::all_of(parts[i].cbegin(), parts[i].cend(), [](QChar c) { return c.isDigit(); }))
      return std::nullopt;
    v[i] = uint16_t(n);
  }
  PeOptions o;
  o.major = v[0];
  o.minor = v[1];
  o.release = v[2];
  o.build = v[3];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  args.removeFirst();
  const bool pe32plus = args.removeAll(QStringLiteral("--pe32plus")) > 0;
  if (args.size() != 2) return Usage();
  auto options = ParseVersion(args[1]);
  if (!options) return Usage();
  options->pe32plus = pe32plus;
  if (!WritePe(args[0], *options)) {
    QTextStream(stderr) << "qvmkpe: cannot write " << args[0] << "\n";
    return 1;
  }
  return 0;
}
