#include "common/restarter_args.h"

#include <algorithm>

namespace restarter {

QStringList splitCommandLine(const QString& commandLine) {
  QStringList args;
  QString current;
  bool inArgument = false;  // also true for an argument that so far is only ""
  bool quoted = false;
  for (const QChar c : commandLine) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      inArgument = true;
    } else if (c == QLatin1Char(' ') && !quoted) {
      if (inArgument) args << current;
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args << current;
  return args;
}

std::optional<Arguments> parseArguments(const QStringList& args, QString* error) {
  auto fail = [error](const QString& why) -> std::optional<Arguments> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (args.size() < 5) {
    return fail(QStringLiteral("expected at least 5 arguments, got %1").arg(args.size()));
  }
  Arguments a;
  bool ok = false;
  const QString& pid = args[0];
  // toLongLong accepts a sign and surrounding blanks; only plain digits name a process.
  const bool digits = !pid.isEmpty() && std::all_of(pid.begin(), pid.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  a.processId = digits ? pid.toLongLong(&ok) : 0;
  if (!ok || a.processId <= 0) return fail(QStringLiteral("not a process id: \"%1\"").arg(pid));
  a.log = args[1] == QLatin1String("L");
  if (args[2] != QLatin1String("null")) a.application = args[2];
  if (args[3] != QLatin1String(" ")) a.parameters = args[3];
  a.componentFolder = args[4];
  a.components = args.mid(5);
  return a;
}

bool isSafeComponentName(const QString& name) {
  // ".." climbs only as a whole step; "a..b.dll" is an ordinary name.
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

}  // namespace restarter
