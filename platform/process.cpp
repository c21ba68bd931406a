/*
 * Launches programs through QProcess when the caller needs only success or failure, and through
 * posix_spawnp() when it needs the output; running processes are examined with kill() and /proc.
 * Both launch routes drop kSecretVariables from the child's environment: childEnvironment() does
 * it for QProcess, isSecret() for the list that outputOf() builds by hand. The QProcess routes
 * record failures with setLastError() and clear them on success, while outputOf() reports a
 * failure only by returning no value.
 */
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system.h"

extern char** environ;

namespace platform {
namespace {

// The account and the secrets the updater and the publisher's tool read from their environment;
// a program they start never sees them.
constexpr const char* kSecretVariables[] = {
    "QVUPDATE_FIRST_ACCOUNT", "QVUPDATE_ACCOUNT",   "QVUPDATE_SCRAMBLED_PASSWORD",
    "QVUPDATE_SCRAMBLE_KEY",  "QVPUBLISH_PASSWORD", "QVPUBLISH_KEY_PASSWORD"};

// Takes a raw NAME=value string. The '=' test makes the whole name count: QVUPDATE_ACCOUNT=x
// matches, QVUPDATE_ACCOUNT_ID=x does not.
bool isSecret(const char* entry) {
  for (const char* name : kSecretVariables) {
    const size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

// ENOENT stands for every failure to start; only the text tells the causes apart.
void setStartError(const QString& program, const QString& why) {
  setLastError(ENOENT, QStringLiteral("cannot start %1: %2").arg(program, why));
}

}  // namespace

QProcessEnvironment childEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : kSecretVariables) env.remove(QString::fromLatin1(name));
  return env;
}

QStringList splitCommand(const QString& commandLine) {
  return QProcess::splitCommand(commandLine);
}

bool startDetached(const QString& program, const QStringList& arguments,
                   const QString& workingFolder, ChildStreams streams, qint64* pid) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(childEnvironment());
  if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
  if (streams == ChildStreams::Discarded) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  // The child outlives this QProcess object, which may be destroyed as soon as the start is
  // confirmed.
  if (process.startDetached(pid)) {
    clearLastError();
    return true;
  }
  setStartError(program, process.errorString());
  return false;
}

bool runAndWait(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setProcessEnvironment(childEnvironment());
  // Forwarded output goes straight to our own streams, so none of it piles up in QProcess's
  // buffers during the wait.
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start();
  if (!process.waitForStarted(-1)) {
    setStartError(program, process.errorString());
    return false;
  }
  process.waitForFinished(-1);
  // Tested before the exit code, which means something only after a normal exit.
  if (process.exitStatus() != QProcess::NormalExit) {
    setLastError(EINTR, QStringLiteral("%1 ended abnormally").arg(program));
    return false;
  }
  if (process.exitCode() != 0) {
    setLastError(ECHILD, QStringLiteral("%1 exited with %2").arg(program).arg(process.exitCode()));
    return false;
  }
  clearLastError();
  return true;
}

std::optional<QByteArray> outputOf(const QString& program, const QStringList& arguments,
                                   int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  // Close-on-exec keeps both ends out of programs started meanwhile by other threads; a stray copy
  // of the write end would hold back end-of-file. The dup2 action below gives the child a standard
  // output without that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // Inherited LC_ALL and LANGUAGE are left out so that the LC_ALL=C added below decides the
  // language; connectionState() compares the output with fixed English words.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0 &&
        !isSecret(*e))
      env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");
  // These arrays point into the strings of env and argCopy. Both vectors must be complete before
  // the pointers are taken and stay untouched until the spawn, since growing them could move the
  // text.
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy{program.toStdString()};
  for (const QString& a : arguments) argCopy.push_back(a.toStdString());
  for (std::string& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  // A group of its own, so that a program that hangs goes with everything it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is what kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Our copy of the write end has to go, or read() would never see end-of-file after the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  QByteArray out;
  // One deadline covers the whole run; output that keeps arriving does not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out afresh.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
    if (out.size() > 65536) break;
  }
  close(fds[0]);
  // The negative pid addresses the whole group. This must precede waitpid(), which would otherwise
  // wait for the hung program.
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace platform

namespace platform {

bool processRunning(qint64 processId) {
  const pid_t pid = static_cast<pid_t>(processId);
  // Zero and negative values would make kill() address process groups. The comparison rejects ids
  // that do not fit pid_t: 4294967297 would be cut to 1.
  if (pid <= 0 || pid != processId) return false;
  // EPERM means the process exists but belongs to someone else: it still runs.
  if (::kill(pid, 0) == -1 && errno == ESRCH) return false;
  // kill() also succeeds for a zombie, whose program has ended; /proc tells them apart.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
  // Without a readable stat file, the answer from kill() stands.
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');  // the command name may hold anything
  if (close < 0 || close + 2 >= text.size()) return true;
  // The state letter follows the parenthesis and one blank: in "42 (sh) Z 1" the parenthesis is at
  // 6 and the Z at 8.
  const char state = text[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool programRunning(const QString& path) {
  // Resolving links lets the comparison with /proc's exe link work on real paths; the result is
  // empty when the file does not exist.
  const QString wanted = QFileInfo(path).canonicalFilePath();
  if (wanted.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(wanted);
  const QDir proc(QStringLiteral("/proc"));
  const QString self = QString::number(::getpid());
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (pid == self || pid.isEmpty() || !pid.at(0).isDigit()) continue;
    if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
      return true;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // Arguments are separated by NUL bytes. One counts only if it equals the canonical path byte
    // for byte, so a relative spelling does not match.
    for (const QByteArray& arg : cmdline.read(qint64{64} * 1024).split('\0')) {
      if (arg == name) return true;
    }
  }
  return false;
}

}  // namespace platform
