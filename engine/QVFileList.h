// Companion classes of the engine: file entries and their list, the persistence place, the
// post settings and the optional utility component.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "engine/QVTypes.h"

class TFileList;

// Generates a read accessor `Name()` and a write accessor `SetName(v)` for a field.
#define QV_ACCESSORS(Type, Name, Field)                                \
  Type Name() const {                                                  \
    return Field;                                                      \
  }                                                                    \
  void Set##Name(const Type& v) {                                      \
    Field = v; /* NOLINT(bugprone-macro-parentheses): a member name */ \
  }

// One file entry of the control file. A new entry has every field zero, empty or false.
// Deleting an entry takes it out of the list that holds it.
class TFileDescription {
 public:
  explicit TFileDescription(TFileList* collection = nullptr) : FCollection(collection) {}
  virtual ~TFileDescription();
  TFileDescription(const TFileDescription&) = delete;
  TFileDescription& operator=(const TFileDescription&) = delete;

  QV_ACCESSORS(bool, Compressed, FCompressed)
  QV_ACCESSORS(int, NewCheckSum, FNewCheckSum)
  QV_ACCESSORS(int, NewSize, FNewSize)
  QV_ACCESSORS(QString, URL, FURL)
  QV_ACCESSORS(QString, TargetDir, FTargetDir)
  QV_ACCESSORS(QString, LocalVersion, FLocalVersion)
  QV_ACCESSORS(QString, NewVersion, FNewVersion)
  QV_ACCESSORS(QString, Description, FDescription)
  QV_ACCESSORS(QString, NewCustomVer, FNewCustomVer)
  QV_ACCESSORS(int, FileSize, FFileSize)
  QV_ACCESSORS(QString, NewDate, FNewDate)
  QV_ACCESSORS(QString, NewTime, FNewTime)
  QV_ACCESSORS(bool, Mandatory, FMandatory)
  QV_ACCESSORS(bool, Preselect, FPreselect)
  QV_ACCESSORS(bool, Hidden, FHidden)
  QV_ACCESSORS(bool, Selected, FSelected)
  // Lower-case hex of the SHA-256 the release gives for the file; empty when none.
  QV_ACCESSORS(QString, SHA256, FSHA256)

  TFileList* Collection() const { return FCollection; }

 private:
  friend class TFileList;
  TFileList* FCollection;
  bool FCompressed = false;
  int FNewCheckSum = 0;
  int FNewSize = 0;
  QString FURL;
  QString FTargetDir;
  QString FLocalVersion;
  QString FNewVersion;
  QString FDescription;
  QString FNewCustomVer;
  int FFileSize = 0;
  QString FNewDate;
  QString FNewTime;
  bool FMandatory = false;
  bool FPreselect = false;
  bool FHidden = false;
  bool FSelected = false;
  QString FSHA256;
};

// The engine's owned, ordered list of file entries.
class TFileList {
 public:
  TFileList() = default;
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // The class of the entries this list creates.
  static const char* GetItemClass() { return "TFileDescription"; }

  // Appends a new empty entry and returns it; the list owns it.
  TFileDescription* Add();
  // Inserts a new empty entry at index (clamped to 0..Count) and returns it.
  TFileDescription* Insert(int index);
  // The entry at a zero-based index; nullptr when out of range.
  TFileDescription* Items(int index) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  // Frees the entry at index; the entries after it move up by one.
  void Delete(int index);
  // Frees every entry.
  void Clear();

  // Sum of FileSize over all entries.
  int TotalSize() const;
  // Sum of FileSize over the entries before ActiveItem; 0 when ActiveItem <= 0.
  int CompletedSize() const;
  int ActiveItem() const { return FActiveItem; }
  void SetActiveItem(int index) { FActiveItem = index; }

 private:
  friend class TFileDescription;
  void Detach(TFileDescription* item);
  QList<TFileDescription*> FItems;
  int FActiveItem = 0;
};

// Where the engine persists the last control-file URL and the last update date.
class TLastURLEntry : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool Save READ Save WRITE SetSave)
  Q_PROPERTY(QString Key READ Key WRITE SetKey)
  Q_PROPERTY(QString Section READ Section WRITE SetSection)
  Q_PROPERTY(TLastURLReg RegRoot READ RegRoot WRITE SetRegRoot)
 public:
  explicit TLastURLEntry(QObject* owner = nullptr) : QObject(owner) {}
  QV_ACCESSORS(bool, Save, FSave)
  QV_ACCESSORS(QString, Key, FKey)
  QV_ACCESSORS(QString, Section, FSection)
  QV_ACCESSORS(TLastURLReg, RegRoot, FRegRoot)

 private:
  bool FSave = false;
  QString FKey;
  QString FSection;
  TLastURLReg FRegRoot = lurLOCALUSER;
};

// Settings of the optional form post after an update.
class TPostUpdateInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Server READ Server WRITE SetServer)
  Q_PROPERTY(QString Action READ Action WRITE SetAction)
  Q_PROPERTY(QByteArray Data READ Data WRITE SetData)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
 public:
  explicit TPostUpdateInfo(QObject* owner = nullptr) : QObject(owner) {}
  QV_ACCESSORS(QString, Server, FServer)
  QV_ACCESSORS(QString, Action, FAction)
  QV_ACCESSORS(QByteArray, Data, FData)
  QV_ACCESSORS(bool, Enabled, FEnabled)
  QV_ACCESSORS(QByteArray, PostResult, FPostResult)

 private:
  QString FServer;
  QString FAction;
  QByteArray FData;
  bool FEnabled = false;
  QByteArray FPostResult;
};

// Optional companion component; the engine refers to it without owning it.
class TQVUpdateUtility : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ShowAnimation READ ShowAnimation WRITE SetShowAnimation)
  Q_PROPERTY(bool ShowWindow READ ShowWindow WRITE SetShowWindow)
  Q_PROPERTY(QString StatusMessage READ StatusMessage WRITE SetStatusMessage)
  Q_PROPERTY(QString StatusCaption READ StatusCaption WRITE SetStatusCaption)
 public:
  explicit TQVUpdateUtility(QObject* owner = nullptr) : QObject(owner) {}
  QV_ACCESSORS(bool, ShowAnimation, FShowAnimation)
  QV_ACCESSORS(bool, ShowWindow, FShowWindow)
  QV_ACCESSORS(QString, StatusMessage, FStatusMessage)
  QV_ACCESSORS(QString, StatusCaption, FStatusCaption)

 private:
  bool FShowAnimation = false;
  bool FShowWindow = false;
  QString FStatusMessage;
  QString FStatusCaption;
};
