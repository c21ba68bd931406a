// What the fuzz targets share: a scratch folder private to the run, inputs written into files
// there, and the checks that a target makes on what a decoder left behind.
//
// A failed check calls Fail(), which prints the reason and aborts, so that libFuzzer saves the
// input as a crash.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Prints "fuzz check failed: " and what, then aborts.
[[noreturn]] void Fail(const QString& what);

// The run's scratch folder, made on first use below $TMPDIR (or /tmp) and removed at exit.
// Without a final "/".
const QString& Scratch();

// Scratch() + "/" + relative.
QString InScratch(const QString& relative);

// Writes the bytes into the file at path (its folder must exist), replacing it.
void WriteFile(const QString& path, const uint8_t* data, size_t size);

// Removes the folder at path with everything in it and makes it again, empty.
void MakeEmptyFolder(const QString& path);

// Every file and symbolic link below root, as paths relative to root with "/", sorted.
QStringList FilesBelow(const QString& root);

// Whether path lies inside the folder (or is the folder itself), after making both absolute
// and clean. Purely by name: links are not resolved.
bool IsInside(const QString& path, const QString& folder);

}  // namespace fuzz
