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
// The downloads of the run in progress (Transaction::noteDownloads).
inline const QString kDownloads = QStringLiteral("downloads");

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

// Undoes a commit that had not reached its point of no return, from what is on the disk:
// entries in reverse order, each target put back from its backup, or removed when it was new and
// its staged file already moved in; staged files are removed. Repeatable: what an earlier attempt
// already put back is passed over. Every entry is tried; false when any step (or the flush of
// the folders) failed, with the first failure's text in *why: the caller then keeps the journal,
// so the next start finishes the rollback.
bool undoJournal(const std::vector<JournalEntry>& entries, QString* why);

// The part of a commit after its point of no return: the backups become the rollback set (or
// are dropped), the folders are flushed, then the journal is removed. Repeatable: a run killed
// in the middle of it is finished by the next recovery.
struct FinishResult {
  bool previousKept = false;    // the rollback set stands (always false without keepPrevious)
  bool journalRemoved = false;  // false: a flush or the removal failed; the journal stays
  QString problem;              // what failed, when something did
};
FinishResult finishJournal(const QString& stateFolder, const Journal& journal);

}  // namespace platform::txn
