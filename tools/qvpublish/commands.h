// Commands of the publisher's tool. Each takes the arguments after the command name, prints
// its results to standard output and one-line errors to standard error, and returns the exit
// code of the process.
#pragma once

#include <QStringList>

int CmdExpand(const QStringList& args);
int CmdExtractCab(const QStringList& args);
int CmdFetch(const QStringList& args);
int CmdCheck(const QStringList& args);
int CmdVersion(const QStringList& args);
int CmdChecksum(const QStringList& args);
int CmdKeygen(const QStringList& args);
int CmdSign(const QStringList& args);
int CmdVerify(const QStringList& args);
int CmdRelease(const QStringList& args);
int CmdRoot(const QStringList& args);
int CmdClientConfig(const QStringList& args);
int CmdRebuild(const QStringList& args);
