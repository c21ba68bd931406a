// wusetup: the outside restarter. Started by the update engine with the command line that
// restarter_args.h describes; see restarter.h for what it does.
#include <QString>
#include <QStringList>

#include <cstdio>

#include "restarter/restarter.h"

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  // A host that hands over the command line as one text gets it split by the restarter's own
  // rules. A single argument with a space cannot be a complete command line by itself.
  if (args.size() == 1 && args[0].contains(QLatin1Char(' '))) {
    args = restarter::splitCommandLine(args[0]);
  }
  QString error;
  const auto parsed = restarter::parseArguments(args, &error);
  if (!parsed) {
    std::fprintf(stderr,
                 "wusetup: %s\n"
                 "usage: wusetup PID L|X APPLICATION|null PARAMETERS FOLDER [COMPONENT...]\n",
                 error.toLocal8Bit().constData());
    return 2;
  }
  return restarter::run(*parsed);
}
