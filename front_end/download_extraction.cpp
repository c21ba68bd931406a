#include "front_end/download_extraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "platform/system.h"
#include "platform/transaction.h"
#include "platform/zip.h"

namespace {

// Only A-Z fold: the table is ASCII, and a full Unicode fold would let look-alikes such as
// U+017F (long s) match an ASCII name.
QChar AsciiLower(QChar c) {
  return c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 0x20) : c;
}

bool SameIgnoringAsciiCase(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsSeparator(QChar c) {
  return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

QString WithSeparator(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The platform's texts are lower-case clauses; the user reads this one as a sentence.
[[noreturn]] void Fail(QString message, const QString& archive, const QString& entry) {
  if (!message.isEmpty()) message[0] = message[0].toUpper();
  throw EQVExtractionError(message, archive, entry);
}

}  // namespace

std::uint8_t ExtensionIndex(const QString& ext) {
  QString lower(ext.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < ext.size(); ++i) lower[i] = AsciiLower(ext[i]);
  for (std::size_t k = 0; k < InstallableExtensions.size(); ++k) {
    if (lower == InstallableExtensions[k]) return static_cast<std::uint8_t>(k);
  }
  return NotInstallableIndex;
}

QString EntryExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot);
}

QString BareEntryName(const QString& storedName) {
  for (qsizetype i = storedName.size(); i > 0; --i) {
    if (IsSeparator(storedName[i - 1])) return storedName.mid(i);
  }
  return storedName;
}

QString RunningUpdaterFileName() {
  // The program's file does not change while it runs.
  static const QString name = QFileInfo(platform::executablePath()).fileName();
  return name;
}

EntryAction ClassifyEntry(const QString& name, const QString& occasionalDllName,
                          const QString& updaterFileName) {
  if (SameIgnoringAsciiCase(EntryExtension(name), QStringLiteral(".ini"))) return eaSkip;
  if (!occasionalDllName.isEmpty() && SameIgnoringAsciiCase(name, occasionalDllName)) {
    return eaSkip;
  }
  if (!updaterFileName.isEmpty() && SameIgnoringAsciiCase(name, updaterFileName)) {
    return eaTempFolder;
  }
  return eaPlace;
}

QString UnsafeEntryReason(const QString& storedName) {
  // Bare names alone already keep a file inside its folder; these names are refused as well,
  // and reported, so that the guarantee does not rest on that one rule.
  if (!storedName.isEmpty() && IsSeparator(storedName[0])) {
    return QCoreApplication::translate("TExtraction", "the name is an absolute path");
  }
  if (storedName.size() >= 2 && storedName[1] == QLatin1Char(':') &&
      AsciiLower(storedName[0]) >= QLatin1Char('a') &&
      AsciiLower(storedName[0]) <= QLatin1Char('z')) {
    return QCoreApplication::translate("TExtraction", "the name begins with a drive letter");
  }
  qsizetype start = 0;
  for (qsizetype i = 0; i <= storedName.size(); ++i) {
    if (i == storedName.size() || IsSeparator(storedName[i])) {
      if (QStringView(storedName).mid(start, i - start) == QLatin1String("..")) {
        return QCoreApplication::translate("TExtraction",
                                           "the name climbs out of its folder (\"..\")");
      }
      start = i + 1;
    }
  }
  return QString();
}

std::optional<QString> InstalledEntryTarget(const QString& storedName, const QString& docsFolder,
                                            const QString& appFolder,
                                            const QString& occasionalDllName,
                                            const QString& updaterFileName) {
  if (storedName.contains(QChar(0)) || !UnsafeEntryReason(storedName).isEmpty())
    return std::nullopt;
  const QString name = BareEntryName(storedName);
  const QString ext = EntryExtension(name);
  if (ext.isEmpty()) return std::nullopt;
  const unsigned k = ExtensionIndex(ext);
  const bool toDocs = InExtensionSet(SettingsDataExtensions, k);
  if (!toDocs && !InExtensionSet(ProgramExtensions, k)) return std::nullopt;
  const QString& folder = toDocs ? docsFolder : appFolder;
  const EntryAction action = ClassifyEntry(name, occasionalDllName, updaterFileName);
  if (action == eaSkip || folder.isEmpty()) return std::nullopt;
  if (action == eaTempFolder) return QString();
  return WithSeparator(folder) + name;
}

EQVExtractionError::EQVExtractionError(const QString& message, const QString& archivePath,
                                       const QString& entryName)
    : EQVFailure(TQVFailureKind::ExtractionFailed, message),
      FArchivePath(archivePath),
      FEntryName(entryName) {}

int ExtractDownloadedArchive(const QString& archivePath, const QString& docsFolder,
                             const QString& appFolder, const QString& occasionalDllName,
                             const std::function<void()>& processEvents, TExtractionReport* report,
                             const QString& updaterFileName, platform::Transaction* transaction,
                             std::vector<platform::SpaceNeed>* plan) {
  if (processEvents) processEvents();
  const auto archive = platform::ZipArchive::open(archivePath);
  if (!archive) Fail(platform::lastFailure().TechnicalText, archivePath, {});

  int count = 0;
  QSet<QString> placed;
  const auto& entries = archive->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (processEvents) processEvents();
    const platform::ZipEntry& entry = entries[i];

    // libzip shows a NUL as a blank; another reader would stop at it and name another file.
    const QString unsafe = entry.nameHasNul ? QCoreApplication::translate(
                                                  "TExtraction", "the name holds a NUL character")
                                            : UnsafeEntryReason(entry.name);
    if (!unsafe.isEmpty()) {
      if (report) report->refused.push_back({entry.name, unsafe});
      continue;
    }
    const QString name = BareEntryName(entry.name);
    const QString ext = EntryExtension(name);
    if (ext.isEmpty()) continue;
    const unsigned k = ExtensionIndex(ext);
    // The folder is chosen only now, after the events: a browse button may have changed it.
    const bool toDocs = InExtensionSet(SettingsDataExtensions, k);
    if (!toDocs && !InExtensionSet(ProgramExtensions, k)) continue;
    const QString& destination = toDocs ? docsFolder : appFolder;
    const EntryAction action = ClassifyEntry(name, occasionalDllName, updaterFileName);
    if (action == eaSkip) continue;
    // libzip holds the data to the central directory's size, so an entry listed with zero bytes
    // has none; skipping it here also spares creating a "temp" folder for nothing.
    if (entry.size == 0) continue;

    QString folder = destination;
    if (folder.isEmpty()) {
      // An empty folder would put the file into the root folder ("/" + name).
      Fail(QCoreApplication::translate("TExtraction",
                                       "cannot place %1 of the archive %2: no %3 folder is set")
               .arg(name, archivePath,
                    toDocs ? QStringLiteral("settings-and-data") : QStringLiteral("program")),
           archivePath, entry.name);
    }
    if (action == eaTempFolder) {
      folder = WithSeparator(folder) + QStringLiteral("temp");
      if (!plan && !QDir().mkpath(folder)) {
        Fail(QCoreApplication::translate("TExtraction",
                                         "cannot create the folder %1 for %2 of the archive %3")
                 .arg(folder, name, archivePath),
             archivePath, entry.name);
      }
    }
    const QString target = WithSeparator(folder) + name;
    // Two entries of one name would replace each other and count twice; the first one stays.
    if (placed.contains(target)) {
      if (report) {
        report->refused.push_back(
            {entry.name, QCoreApplication::translate(
                             "TExtraction", "an earlier entry of the archive has the same name")});
      }
      continue;
    }
    const bool program = SameIgnoringAsciiCase(ext, QStringLiteral(".exe"));
    const platform::FileKind kind =
        program ? platform::FileKind::program : platform::FileKind::data;
    platform::ZipStatus status = platform::ZipStatus::ok;
    if (plan) {
      plan->push_back({folder, entry.size, target});
    } else if (transaction) {
      // Staged only; the caller commits the whole run's set at once.
      platform::StagedFile* staged = transaction->stage(target, kind, entry.size);
      status = staged ? archive->stage(i, *staged) : platform::ZipStatus::writeFailed;
      if (staged && staged->ok()) staged->finish();
    } else {
      status = archive->extract(i, target, nullptr, kind);
    }
    if (status == platform::ZipStatus::writeFailed) {
      // The platform's text names the file; the entry and archive say where it came from.
      Fail(QStringLiteral("%1 (entry %2 of the archive %3)")
               .arg(platform::lastFailure().TechnicalText, entry.name, archivePath),
           archivePath, entry.name);
    }
    if (status != platform::ZipStatus::ok)
      Fail(platform::lastFailure().TechnicalText, archivePath, entry.name);
    ++count;
    placed.insert(target);
    if (report) report->written.push_back(target);
  }
  return count;
}
