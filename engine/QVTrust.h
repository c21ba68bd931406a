// Rules of trusted releases that need no engine: build order, the folders a control file may
// name, and the hex form of package hashes.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// The build "a.b.c.d" as four numbers compared in order: negative, 0 or positive as a is lower,
// equal or higher than b. None when either is not four decimal numbers.
std::optional<int> QVCompareBuilds(const QString& a, const QString& b);

// True when path, made absolute against base and with "." and ".." applied, is one of roots or
// lies below one of them (each root made absolute and cleaned the same way). An empty path is
// inside (it names nothing).
bool QVPathInside(const QString& path, const QStringList& roots, const QString& base);

// QVPathInside for many paths against the same roots: the roots are made absolute and cleaned
// once.
class TQVFolderRule {
 public:
  TQVFolderRule(const QStringList& roots, const QString& base);
  bool Inside(const QString& path) const;

 private:
  QString FBase;
  QStringList FRoots;     // absolute and cleaned
  QStringList FPrefixes;  // each root with its final separator
};

// True for 64 hex digits (either case).
bool QVIsSha256Hex(QStringView text);

// The name of the file in the state folder that holds the last accepted signature time.
inline constexpr char kQVLastSignatureTimeFile[] = "last-signature-time";
// The name of the file in the state folder that holds the newest verified root of trust.
inline constexpr char kQVTrustedRootFile[] = "trusted-root";
// The name of the file in the state folder that holds the installation's rollout number.
inline constexpr char kQVRolloutNumberFile[] = "rollout-number";
