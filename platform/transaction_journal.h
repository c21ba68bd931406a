// The parts of the transaction that its files share (not for use outside platform/transaction*):
// the journal's format, the names in the state folder, and the step after the point of no return
// that both a commit and a recovery run.
//
// The journal (JSON, written whole through a StagedFile and flushed) lists, in commit order, each
// target with its staged file, its backup and whether it held an old file; "phase" is "commit"
// until the point of no return, then "finish".
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace platform::txn {

inline const QString kJournal = QStringLiteral("journal");
inline const QString kPrevious = QStringLiteral("previous");
inline const QString kPreviousNew = QStringLiteral("previous.new");
inline const QString kManifest = QStringLiteral("manifest");

// --- small file helpers ---

QByteArray native(const QString& path);
QString errnoText(int err);
// lstat succeeds: anything of that name, a dangling link too.
bool exists(const QString& path);
// prefix followed by 12 random letters and digits.
QString randomName(const char* prefix);
// Flushes a file that was not written through a StagedFile (a download moved beside its
// target, a journal). A link counts as flushed with its folder.
bool syncPath(const QString& path);
// Writes a small file whole (a sibling, flushed, renamed, folder flushed).
bool writeDurably(const QString& path, const QByteArray& data);
bool removeTree(const QString& path);
// Moves a file into a folder of the state, across file systems when it must.
bool moveInto(const QString& source, const QString& destination);
// syncFolders for a list; false when a folder could not be flushed.
bool syncAll(const QStringList& folders);

// --- the journal ---

struct JournalEntry {
  QString target;
  QString staged;
  QString backup;
  bool hadOld = false;
  bool removal = false;
};

struct Journal {
  QString id;
  QString phase;  // "commit" or "finish"
  bool keepPrevious = true;
  std::vector<JournalEntry> entries;
};

QByteArray encodeJournal(const Journal& journal);
// None when bytes are no journal of ours.
std::optional<Journal> decodeJournal(const QByteArray& bytes);
// The distinct folders of the entries' targets, in order.
QStringList foldersOfEntries(const std::vector<JournalEntry>& entries);

// The id in the manifest of a rollback set folder; empty when there is none.
QString readManifestId(const QString& folder);
// The part of a commit after its point of no return: the backups become the rollback set (or
// are dropped), then the journal is removed. Repeatable: a run killed in the middle of it is
// finished by the next recovery. False when the rollback set could not be kept (the update
// stands either way).
bool finishJournal(const QString& stateFolder, const Journal& journal);

}  // namespace platform::txn
