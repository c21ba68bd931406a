// Binary deltas of single files over libzstd's patch-from mode: a delta is one zstd frame whose
// matches may reach into the old file (the base), which serves as the reference; long-distance
// matching and a window that covers base and result find the unchanged runs however far they
// moved. The frame records the result's size and carries zstd's content checksum.
//
// Making a delta (the publisher's side) reads both files whole into memory. Rebuilding (the
// updater's side) streams: the base is mapped read-only, the delta is read in blocks and the
// result is written in blocks into a StagedFile, so the memory a rebuild takes is the base's
// size plus the decoder's window, which is never more than the result (kMaxDeltaResult).
//
// Threads: every function may be called from any thread. Failures set the calling thread's last
// error (platform/system.h) with a text that names the file concerned.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "platform/files.h"

namespace platform {

// The largest result a delta rebuilds: the decoder's window is at most the result's size, and a
// rebuild stays within the base's size plus this.
inline constexpr std::uint64_t kMaxDeltaResult = std::uint64_t(64) << 20;

// The compression level of deltas and of the comparison with a file compressed on its own.
inline constexpr int kDeltaLevel = 19;

// A delta that rebuilds the file target from the file base. The same files and level give the
// same bytes. None (last failure set) when a file cannot be read, the result is larger than
// kMaxDeltaResult, or the library fails.
std::optional<QByteArray> makeDelta(const QString& base, const QString& target,
                                    int level = kDeltaLevel);

// The size of the file compressed on its own at level (the same frame format without a
// reference): what a delta must undercut to be worth publishing. None when it cannot be read.
std::optional<std::uint64_t> compressedSize(const QString& path, int level = kDeltaLevel);

// The size of the result that the delta file announces; none when it does not begin with a
// frame of known size (last failure set).
std::optional<std::uint64_t> deltaResultSize(const QString& delta);

enum class DeltaStatus {
  ok,
  baseUnreadable,  // the base file cannot be opened or mapped
  damaged,         // the delta cannot be read, is not one intact frame, rebuilds another size
                   // than resultSize, or fails its content checksum (e.g. made from another base)
  writeFailed,     // the result cannot be written (a full disk, a size limit)
};

// Rebuilds the result of the delta file delta from base into out, which is open for writing and
// empty. resultSize is the size the delta must rebuild (as listed); a frame that announces any
// other size, or none, is refused before anything is written, and so is a resultSize above
// kMaxDeltaResult (damaged). ok only when the whole frame was decoded, its checksum matched and
// nothing follows it; on any other status out holds a partial file that must not be committed.
// written, when given, receives the bytes written; sha256, the lower-case hex SHA-256 of the
// result (hashed as it is written, so the file need not be read again).
DeltaStatus applyDelta(const QString& base, const QString& delta, std::uint64_t resultSize,
                       StagedFile& out, std::uint64_t* written = nullptr,
                       QString* sha256 = nullptr);

}  // namespace platform
