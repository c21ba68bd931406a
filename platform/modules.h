// Libraries of the program that are loaded while it runs, only when their part is wanted (the
// window of qvupdate, which brings the windowing libraries with it).
//
// Main thread or any thread; a library once loaded stays loaded until the program ends.
#pragma once

#include <QString>

namespace platform {

// Loads the library at path (an absolute file name: no search path is used) and returns the
// address of symbol in it. Null on failure, with *why, when given, set to the loader's reason.
void* moduleSymbol(const QString& path, const char* symbol, QString* why = nullptr);

}  // namespace platform
