// qvpublish: the publisher's command-line tool for preparing and checking a release.
#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "tools/qvpublish/commands.h"

namespace {

// Picks the command named by the first argument and runs it with the rest. One table ties each
// name to its function and its help texts, and it serves dispatch, the list of all commands and
// the help for a single one, so these cannot drift apart. Control goes from the main function
// through a lookup in that table to the command, whose result becomes the exit code of the
// process. Requests for help are answered before a command runs, and a missing or unknown command
// prints the list on standard error and gives exit code 2.
struct Command {
  // Receives the arguments after the command name, with no help option among them.
  std::function<int(const QStringList&)> run;
  // Starts with the command name and has no line end of its own: the printing code puts "qvpublish
  // " before it and "\n" after it. Continuation lines carry their own indent.
  const char* usage;
  const char* help;  // what the command does, its options and exit codes; lines end in "\n"
};

// The table is built on the first call and lives until the process ends, so iterators into it stay
// valid. Both strings of an entry are literals, which is why plain pointers are enough.
const std::map<QString, Command>& Commands() {
  // The map sorts by name, so the printed list runs from "check" to "version" whatever the order
  // here. A new command needs an entry here and a declaration in commands.h; the key must equal
  // the first word of its usage text, since the list prints the usage and not the key.
  static const std::map<QString, Command> table = {
      {"expand",
       {CmdExpand, "expand FILE",
        "Expands an SZDD-compressed file (a name ending in \"_\") beside itself.\n"
        "Exit 0 expanded, 1 failed.\n"}},
      {"extract-cab",
       {CmdExtractCab, "extract-cab CABINET FOLDER",
        "Extracts every file of a CAB cabinet into FOLDER.\nExit 0 extracted, 1 failed.\n"}},
      {"version",
       {CmdVersion, "version FILE",
        "Prints the file version a.b.c.d of a Windows program or library, or \"none\".\n"
        "Exit 0 with a version, 1 without one.\n"}},
      {"checksum",
       {CmdChecksum, "checksum FILE",
        "Prints the newsize=, newchecksum= and newchecksum-crc32= lines of a package for its\n"
        "control-file entry.\nExit 0, 1 when the file cannot be read.\n"}},
      {"keygen",
       {CmdKeygen, "keygen PUBLIC_FILE SECRET_FILE",
        "Makes a release key pair. The secret key file gets mode 0600 and is encrypted with\n"
        "$QVPUBLISH_KEY_PASSWORD when that is set. Existing files are not overwritten.\n"
        "Exit 0 made, 1 failed.\n"}},
      {"sign",
       {CmdSign, "sign FILE --key SECRET_FILE [--expires DAYS]",
        "Signs FILE and writes FILE.minisig (the minisign format). The signature expires after\n"
        "DAYS days (default 90).\n"
        "Exit 0 signed, 1 failed.\n"}},
      {"verify",
       {CmdVerify, "verify FILE --pubkey KEYLINE_OR_FILE [--sig SIGFILE]",
        "Verifies FILE against FILE.minisig (or SIGFILE) and prints the trusted comment.\n"
        "Exit 0 valid, 1 not.\n"}},
      {"check",
       {CmdCheck,
        "check CONTROL_URL --build A.B.C.D [--pubkey KEYLINE_OR_FILE] [--user NAME] [--insecure]\n"
        "          [--delta-base OLD ...]",
        "Checks a published release as an installation of build A.B.C.D sees it: the trace of\n"
        "the program's check, then strictly the signature (with --pubkey), the keys, the date,\n"
        "the count, every package's size and hashes, and every delta (fetched and checked,\n"
        "rebuilt from the earlier release --delta-base where it holds its base). Ends with one\n"
        "verdict line, \"OK: ...\" or \"FAILED: ...\". The password for --user comes from "
        "$QVPUBLISH_PASSWORD.\n"
        "Exit 0 OK (warnings allowed), 1 a problem.\n"}},
      {"release",
       {CmdRelease,
        "release STAGE_FOLDER OUT_FOLDER --build A.B.C.D --base-url URL [--descr TEXT]\n"
        "          [--key SECRET_FILE ...] [--expires DAYS] [--root ROOT_DIR] [--channel NAME]\n"
        "          [--rollout PERCENT] [--critical] [--allow-downgrade] [--delta-from OLD ...]",
        "Packs the stage folder's files into the package, writes the control file that\n"
        "announces it and signs it with each --key (key password: $QVPUBLISH_KEY_PASSWORD),\n"
        "copying the root files of --root into it. --channel writes into the channel's folder\n"
        "below OUT_FOLDER; --rollout offers the build to that share of installations first;\n"
        "--critical marks it urgent. The release is written into a new folder\n"
        "OUT_FOLDER.releases/BUILD-TIME; OUT_FOLDER then becomes a symbolic link to it in one\n"
        "step, so a server never shows half a release. The previous release is kept beside it,\n"
        "and its packages stay reachable through the live folder while installations finish\n"
        "their downloads. --allow-downgrade marks a release with a lower build than\n"
        "installations may have, to pull a bad release. --delta-from (an earlier stage or\n"
        "release folder) adds a delta for every file that changed since OLD, where it is\n"
        "smaller than the file compressed alone; the package is always made too.\n"
        "Exit 0 released, 1 failed (the live folder unchanged).\n"}},
      {"rebuild",
       {CmdRebuild, "rebuild BASE DELTA OUT",
        "Rebuilds a file from BASE and a delta as the program does, into OUT (whole or not at\n"
        "all, flushed to the disk).\nExit 0 rebuilt, 1 failed (the delta damaged or made from\n"
        "another base, BASE unreadable, OUT not writable).\n"}},
      {"root",
       {CmdRoot,
        "root init|rotate DIR --root-key PUB [--root-key PUB ...] [--threshold K]\n"
        "          --release-key PUB [--release-key PUB ...] [--release-threshold K]\n"
        "          [--expires DAYS] --key SECRET_FILE [--key SECRET_FILE ...]",
        "Writes the first root of trust (init) or the next version of it (rotate) into DIR:\n"
        "the root keys and the release keys with their thresholds, signed by every --key\n"
        "(for a rotation the old and the new root keys).\n"
        "Exit 0 written, 1 failed.\n"}},
      {"fetch",
       {CmdFetch,
        "fetch URL FOLDER [--user NAME] [--ftp HOST:PORT --ftp-dir DIR [--passive]]\n"
        "          [--proxy HOST:PORT] [--insecure] [--copy]",
        "Downloads URL into FOLDER through the program's transport, printing its reports.\n"
        "The password for --user comes from $QVPUBLISH_PASSWORD.\n"
        "Exit 0 fetched, 1 failed.\n"}},
      {"client-config",
       {CmdClientConfig,
        "client-config --url URL [--user NAME] [--first-user NAME] [--pubkey KEYLINE_OR_FILE]\n"
        "          [--out FILE]",
        "Writes the settings file qvupdate.ini for installations (to FILE, mode 0600, or to\n"
        "standard output): the server host of URL, the account NAME with the password from\n"
        "$QVPUBLISH_PASSWORD scrambled with a new random key, and the release key.\n"
        "Exit 0 written, 1 failed.\n"}},
  };
  return table;
}

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a wrong command line.
void Overview(QTextStream& s) {
  s << "usage: qvpublish COMMAND [ARGS]   (qvpublish COMMAND --help for one command)\n";
  // Only the usage texts are listed; the longer help appears when one command is asked about.
  for (const auto& [name, cmd] : Commands()) s << "  qvpublish " << cmd.usage << "\n";
}

int Usage() {
  QTextStream err(stderr);
  Overview(err);
  return 2;
}

// Matches whole arguments only, so "--helpme" is left for the command to judge. It is a plain
// function so that std::any_of can take it directly.
bool IsHelp(const QString& a) {
  return a == QLatin1String("--help") || a == QLatin1String("-h");
}

}  // namespace

int main(int argc, char** argv) {
  // Created before anything else and alive until main returns, so a command runs with the Qt
  // application object in place.
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  // Drops the program's own name, so that the first element left is the command.
  args.removeFirst();
  if (args.isEmpty()) return Usage();
  // Taking the name out of the list leaves args holding just what the command should receive.
  const QString name = args.takeFirst();
  // Handled before the table lookup, so an entry called "help" could not be reached.
  if (IsHelp(name) || name == QLatin1String("help")) {
    QTextStream out(stdout);
    if (!args.isEmpty()) {
      // Only the first word after "help" counts: "help sign verify" explains sign.
      const auto it = Commands().find(args.first());
      if (it != Commands().end()) {
        out << "usage: qvpublish " << it->second.usage << "\n\n" << it->second.help;
        return 0;
      }
    }
    // Reached for a bare "help" and also for an unknown name after it: "help sing" prints the
    // whole list and still exits with 0.
    Overview(out);
    return 0;
  }
  // The comparison is exact and case-sensitive, so "Sign" is an unknown command.
  const auto it = Commands().find(name);
  if (it == Commands().end()) {
    // This temporary stream writes its text out at the end of the statement, so the message comes
    // before the list that Usage prints.
    QTextStream(stderr) << "qvpublish: unknown command " << name << "\n";
    return Usage();
  }
  // A help option counts at any position, even where an option's value belongs: "sign a.cab --key
  // -h" prints the help and signs nothing. Testing here spares the commands from knowing the
  // option; sign, for one, would reject "--help" as an unknown argument.
  if (std::any_of(args.begin(), args.end(), IsHelp)) {
    QTextStream(stdout) << "usage: qvpublish " << it->second.usage << "\n\n" << it->second.help;
    return 0;
  }
  return it->second.run(args);
}
