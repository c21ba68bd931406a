// Writing zip archives for the publisher's tool: the given files, stored under their names,
// deflated. The archive appears whole or not at all.
#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace platform {

// Writes archive with one entry per (entry name, file path), in the order given. False with
// the last failure (system.h) set when a file cannot be read or the archive cannot be written;
// then no archive is left at the path.
bool writeZip(const QString& archive, const QList<std::pair<QString, QString>>& entries);

}  // namespace platform
