// qvpublish: the publisher's command-line tool for preparing and checking a release.
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <map>

#include "tools/qvpublish/commands.h"

namespace {

struct Command {
  std::function<int(const QStringList&)> run;
  const char* usage;
};

const std::map<QString, Command>& Commands() {
  static const std::map<QString, Command> table = {
      {"expand", {CmdExpand, "expand FILE"}},
      {"extract-cab", {CmdExtractCab, "extract-cab CABINET FOLDER"}},
      {"version", {CmdVersion, "version FILE"}},
      {"checksum", {CmdChecksum, "checksum FILE"}},
      {"keygen",
       {CmdKeygen,
        "keygen PUBLIC_FILE SECRET_FILE   (encrypted with $QVPUBLISH_KEY_PASSWORD when set)"}},
      {"sign", {CmdSign, "sign FILE --key SECRET_FILE [--expires DAYS]"}},
      {"verify", {CmdVerify, "verify FILE --pubkey KEYLINE_OR_FILE [--sig SIGFILE]"}},
      {"check",
       {CmdCheck,
        "check CONTROL_URL --build A.B.C.D [--pubkey KEYLINE_OR_FILE] [--user NAME] "
        "[--insecure]   (password: $QVPUBLISH_PASSWORD)"}},
      {"release",
       {CmdRelease,
        "release STAGE_FOLDER OUT_FOLDER --build A.B.C.D --base-url URL [--descr TEXT] "
        "[--key SECRET_FILE ...] [--expires DAYS] [--root ROOT_DIR] [--channel NAME] "
        "[--rollout PERCENT] [--critical]   (key password: $QVPUBLISH_KEY_PASSWORD)"}},
      {"root",
       {CmdRoot,
        "root init|rotate DIR --root-key PUB [--root-key PUB ...] [--threshold K] "
        "--release-key PUB [--release-key PUB ...] [--release-threshold K] [--expires DAYS] "
        "--key SECRET_FILE [--key SECRET_FILE ...]"}},
      {"fetch",
       {CmdFetch,
        "fetch URL FOLDER [--user NAME] [--ftp HOST:PORT --ftp-dir DIR [--passive]] "
        "[--proxy HOST:PORT] [--insecure] [--copy]   (password: $QVPUBLISH_PASSWORD)"}},
  };
  return table;
}

int Usage() {
  QTextStream err(stderr);
  err << "usage: qvpublish COMMAND [ARGS]\n";
  for (const auto& [name, cmd] : Commands()) err << "  qvpublish " << cmd.usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  args.removeFirst();
  if (args.isEmpty()) return Usage();
  const QString name = args.takeFirst();
  const auto it = Commands().find(name);
  if (it == Commands().end()) return Usage();
  return it->second.run(args);
}
