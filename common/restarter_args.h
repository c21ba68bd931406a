// The restarter's command line, shared by the restarter (which reads it) and the engine (which
// builds it and starts the restarter with it).
//
// Pure functions on texts; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace restarter {

// Splits a command line into arguments. Arguments are separated by runs of spaces outside
// double quotation marks. A double quotation mark only opens or closes a quoted stretch and is
// not part of the argument; no other character is special, so a backslash before a quotation
// mark is an ordinary character and the mark still opens or closes. "" gives an empty argument;
// a stretch left open runs to the end of the text.
QStringList splitCommandLine(const QString& commandLine);

// The restarter's arguments, by position:
//   1 id of the process to wait for (a positive decimal number)
//   2 "L": write a log; anything else ("X"): no log
//   3 path of the application to start afterwards, or "null" for none
//   4 parameters for the application; a single space when there are none
//   5 folder that holds the downloaded application components
//   6 and on: file names of the components, one per argument
struct Arguments {
  qint64 processId = 0;
  bool log = false;
  QString application;  // empty when argument 3 is "null"
  QString parameters;   // empty when argument 4 is a single space
  QString componentFolder;
  QStringList components;
};

// Reads split arguments (without the program's own name). None when fewer than five are given
// or the process id is not a positive decimal number; *error then says which.
std::optional<Arguments> parseArguments(const QStringList& args, QString* error = nullptr);

// True when a component name stays inside the folder it is installed into: not empty, not "."
// or "..", and without "/" or "\" ("a..b.dll" is a name like any other).
bool isSafeComponentName(const QString& name);

}  // namespace restarter
