// Child processes: every program this system starts goes through here. Three ways to start one:
// detached (nobody waits for it), run and waited for, or run for its standard output. Nothing
// passes through a command interpreter.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The environment every started program gets: ours without the account and the secrets the
// updater and the publisher's tool read from it (QVUPDATE_FIRST_ACCOUNT, QVUPDATE_ACCOUNT,
// QVUPDATE_SCRAMBLED_PASSWORD, QVUPDATE_SCRAMBLE_KEY, QVPUBLISH_PASSWORD,
// QVPUBLISH_KEY_PASSWORD).
QProcessEnvironment childEnvironment();

// Splits a command line into a program and its arguments: blanks separate, double quotes group
// (QProcess::splitCommand's rules).
QStringList splitCommand(const QString& commandLine);

// What a started program's standard streams are joined to.
enum class ChildStreams {
  Inherited,  // ours: the terminal or log the application writes to
  Discarded,  // /dev/null, so that a chatty program cannot fill ours or block on a pipe
};

// Starts program (a path, or a name looked up on PATH) with arguments in workingFolder (the
// current folder when empty) and does not wait for it. True when it started, with its process
// id in *pid when pid is given; on false, lastFailure() says why.
bool startDetached(const QString& program, const QStringList& arguments,
                   const QString& workingFolder = {},
                   ChildStreams streams = ChildStreams::Inherited, qint64* pid = nullptr);

// Runs program with arguments, its streams joined to ours, and waits for it without a time
// limit. True only when it started and exited normally with 0; on false, lastFailure() says why.
bool runAndWait(const QString& program, const QStringList& arguments);

// Runs program (looked up on PATH) with arguments and LC_ALL=C, standard input and error on
// /dev/null, in a process group of its own, and returns its standard output (at most 64 KiB).
// None when it cannot be started, fails, or takes longer than timeoutMs; a program that runs
// out of time is killed with everything it started.
std::optional<QByteArray> outputOf(const QString& program, const QStringList& arguments,
                                   int timeoutMs);

// True while the process exists and has not ended (a process that has exited but was not yet
// collected by its parent counts as ended).
bool processRunning(qint64 processId);

// True when a process of this user runs the program file at path: as its executable, or named
// by its command line (a Windows program runs under a loader that names it there). Reads
// /proc; processes that cannot be read are passed over.
bool programRunning(const QString& path);

}  // namespace platform
