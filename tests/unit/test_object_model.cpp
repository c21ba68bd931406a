// The engine's object model: defaults, published properties, the file list, the utility
// reference and the run drivers' order of steps.
#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QMetaProperty>
#include <QVariant>
#include <functional>

#include "engine/QVWeb_update.h"

namespace {

// Checks the update engine without a network: first its ordinals, defaults, meta-object properties
// and file list, then the order in which DoUpdate and NewVersionAvailable call their overridable
// steps. The scripted run tests use ScriptedEngine, whose overrides append their own name to calls
// and answer with whatever the test stored in its fields. A test therefore sets the fields first,
// starts the run and then compares the recorded list. Nothing empties calls between runs, so each
// scripted run gets a fresh engine.
TEST(ObjectModel, EnumerationOrdinals) {
  EXPECT_EQ(waAlways, 0);
  EXPECT_EQ(waNever, 2);
  EXPECT_EQ(wucNoConnect, 0);
  EXPECT_EQ(wucConnectSilentHangup, 4);
  EXPECT_EQ(wucNone, 5);
  EXPECT_EQ(wuuPromptOnce, 0);
  EXPECT_EQ(wuuPromptAll, 1);
  EXPECT_EQ(wuuSilent, 2);
  EXPECT_EQ(ftpUpdate, 0);
  EXPECT_EQ(httpUpdate, 1);
  EXPECT_EQ(fileUpdate, 2);
  EXPECT_EQ(vcUpdateOnly, 0);
  EXPECT_EQ(vcAlways, 1);
  EXPECT_EQ(ccEnable, 0);
  EXPECT_EQ(ccDisable, 1);
  EXPECT_EQ(lurLOCALUSER, 0);
  EXPECT_EQ(lurLOCALMACHINE, 1);
  // A static_assert stops the build, not just the test run, if either enumeration grows beyond one
  // byte.
  static_assert(sizeof(TQVUpdateConnect) == 1 && sizeof(TQVUpdateType) == 1);
}

TEST(ObjectModel, NewEngineDefaults) {
  TQV_WebUpdater e;
  EXPECT_EQ(e.Port(), 21);
  EXPECT_EQ(e.UpdateType(), httpUpdate);
  EXPECT_TRUE(e.UseWinTempDir());
  EXPECT_TRUE(e.AutoRestart());
  EXPECT_EQ(e.FileList()->Count(), 0);
  EXPECT_FALSE(e.PostUpdateInfo()->Enabled());
  EXPECT_FALSE(e.LastURLEntry()->Save());
  EXPECT_TRUE(e.LastURLEntry()->Key().isEmpty());
  EXPECT_EQ(e.LastURLEntry()->RegRoot(), lurLOCALUSER);
  EXPECT_EQ(e.DateFormat(), "dd/mm/yyyy");
  EXPECT_EQ(e.TimeFormat(), "hh:nn");
  EXPECT_EQ(e.DateSeparator(), QChar('/'));
  EXPECT_EQ(e.TimeSeparator(), QChar(':'));
  EXPECT_EQ(e.Signature(), "WebUpdate");
  EXPECT_EQ(e.TempDirectory(), ".");
  EXPECT_EQ(e.Agent(), "TQV_WebUpdater");
  EXPECT_EQ(e.Authenticate(), waNever);
  EXPECT_EQ(e.LogFileName(), "WUPDATE.LOG");
  EXPECT_EQ(e.VersionCheck(), vcUpdateOnly);
  EXPECT_EQ(e.UpdateUpdate(), wuuPromptOnce);
  EXPECT_EQ(e.UpdateConnect(), wucNoConnect);
  EXPECT_EQ(e.CertCheck(), ccEnable);
  // No handle exists before a run. The update driver also stops when StartConnection reports
  // success but leaves this null, as the "no connection handle" case below shows.
  EXPECT_EQ(e.HintConnect(), nullptr);
  EXPECT_FALSE(e.Cancelled());
  EXPECT_FALSE(e.InProgress());
  EXPECT_EQ(e.NewVersionDate().Value, 0.0);
  EXPECT_TRUE(e.UACEnabled());
  EXPECT_FALSE(e.AppNeedsRestart());
  EXPECT_EQ(e.Utility(), nullptr);
}

TEST(ObjectModel, VersionIgnoresWrites) {
  TQV_WebUpdater e;
  EXPECT_EQ(e.Version(), "2.2.12.0");
  e.SetVersion("9.9.9.9");
  EXPECT_EQ(e.Version(), "2.2.12.0");
  // The property has to stay writable although the setter drops the value: setProperty returns
  // true, yet reading back still gives 2.2.12.0. Removing the setter would turn this true into
  // false.
  EXPECT_TRUE(e.setProperty("Version", "1.0"));
  EXPECT_EQ(e.property("Version").toString(), "2.2.12.0");
}

TEST(ObjectModel, PublishedPropertiesInDeclaredOrder) {
  const QStringList expected = {"Agent",
                                "ApplyPatch",
                                "Authenticate",
                                "AutoRestart",
                                "CertCheck",
                                "DateFormat",
                                "DateSeparator",
                                "ExtractCAB",
                                "ExistingConnection",
                                "ForceUpdate",
                                "FTPDirectory",
                                "FTPPassive",
                                "Host",
                                "HTTPKeepAliveAuthentication",
                                "KeepIntermediateFiles",
                                "LanguageID",
                                "NewOverallBuild",
                                "Logging",
                                "LogFileName",
                                "LastURLEntry",
                                "Password",
                                "Port",
                                "PostUpdateInfo",
                                "Proxy",
                                "ProxyUserID",
                                "ProxyPassword",
                                "ShowDownloadProgress",
                                "Signature",
                                "SignatureCheck",
                                "TempDirectory",
                                "TimeFormat",
                                "timeout",
                                "receivetimeout",
                                "TimeSeparator",
                                "UpdateType",
                                "UpdateConnect",
                                "UpdateUpdate",
                                "URL",
                                "HideURLInLogFile",
                                "UserID",
                                "UseCRC32",
                                "UseWinTempDir",
                                "Utility",
                                "VersionCheck",
                                "OnFileProgress",
                                "OnFileDownloaded",
                                "OnFileVersionCheck",
                                "OnProcessPostResult",
                                "OnBeforePost",
                                "OnProgress",
                                "OnProgressCancel",
                                "OnStatus",
                                "OnThreadUpdateDone",
                                "OnAppRestart",
                                "OnAppDoClose",
                                "OnBeforeFileDownload",
                                "OnCustomValidate",
                                "OnCustomProcess",
                                "OnGetFileList",
                                "OnConvertPrefix",
                                "OnSetAppParams",
                                "OnSetAppParamAfter",
                                "OnSetAppParamBefore",
                                "OnDownloadedWhatsNew",
                                "OnDownloadedEULA",
                                "OnFileNameFromURL",
                                "OnSuccess",
                                "Version"};
  const QMetaObject& mo = TQV_WebUpdater::staticMetaObject;
  QStringList actual;
  // Starting at propertyOffset skips what the base classes declare, such as QObject's objectName,
  // so only the engine's own properties are compared. The meta-object lists them in declaration
  // order, so adding, renaming or moving one needs the same edit in expected.
  for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i) actual << mo.property(i).name();
  EXPECT_EQ(actual, expected);
}

TEST(ObjectModel, FreshEngineHoldsItsStreamDefaults) {
  TQV_WebUpdater e;
  const QVariantMap defaults = TQV_WebUpdater::StreamDefaults();
  // The fixed size keeps the loop from passing on an empty or shortened map, and fails when a
  // default is added without updating this count.
  ASSERT_EQ(defaults.size(), 23);
  for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
    const QVariant v = e.property(it.key().toLatin1().constData());
    // An unknown name yields an invalid QVariant whose toInt() is 0, which would match any default
    // of zero. This assertion catches a key in StreamDefaults that names no property.
    ASSERT_TRUE(v.isValid()) << it.key().toStdString();
    // Enumerations compare by ordinal.
    EXPECT_EQ(v.toInt(), it.value().toInt()) << it.key().toStdString();
  }
}

TEST(ObjectModel, PropertiesWriteThroughMetaObject) {
  TQV_WebUpdater e;
  EXPECT_TRUE(e.setProperty("Port", 22));
  EXPECT_EQ(e.Port(), 22);
  EXPECT_TRUE(e.setProperty("UpdateType", QVariant::fromValue(fileUpdate)));
  EXPECT_EQ(e.UpdateType(), fileUpdate);
  bool fired = false;
  // The variable is given the exact handler type because QVariant::fromValue records the static
  // type; passing the lambda directly would store the closure's type instead.
  TQVUpdateStatus handler = [&](TObject*, const QString&, int, int) { fired = true; };
  EXPECT_TRUE(e.setProperty("OnStatus", QVariant::fromValue(handler)));
  // Reporting a status by hand shows that the handler stored through the meta-object is the one
  // the engine calls.
  e.ReportStatus(918, QString(), 3, 0);
  EXPECT_TRUE(fired);
}

TEST(FileList, AddInsertRemoveAndSizes) {
  TFileList list;
  EXPECT_EQ(list.TotalSize(), 0);
  EXPECT_EQ(list.CompletedSize(), 0);
  TFileDescription* a = list.Add();
  EXPECT_EQ(a->NewCheckSum(), 0);
  EXPECT_TRUE(a->URL().isEmpty());
  EXPECT_FALSE(a->Mandatory());
  a->SetFileSize(10);
  list.Add()->SetFileSize(20);
  list.Add()->SetFileSize(40);
  // Inserting at 0 shifts the three existing entries up, so the sizes now read 1, 10, 20, 40. The
  // checks below depend on this order.
  TFileDescription* first = list.Insert(0);
  first->SetFileSize(1);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Items(0), first);
  EXPECT_EQ(list.Items(1), a);
  // With four entries the last valid index is 3; one past it answers null instead of failing.
  EXPECT_EQ(list.Items(4), nullptr);
  EXPECT_EQ(list.TotalSize(), 71);

  list.SetActiveItem(2);
  // Only entries before the active one count as completed: with item 2 active that is 1 + 10 = 11,
  // and the 20 of the active item itself is left out.
  EXPECT_EQ(list.CompletedSize(), 11);
  list.SetActiveItem(0);
  EXPECT_EQ(list.CompletedSize(), 0);
  // A negative active index means nothing is completed, the same answer as index 0.
  list.SetActiveItem(-3);
  EXPECT_EQ(list.CompletedSize(), 0);

  // Freeing an entry takes it out; the entries after it move up.
  delete list.Items(1);
  // The entry of size 10 is gone, leaving 1, 20, 40. The count is asserted because the next line
  // dereferences Items(1).
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(1)->FileSize(), 20);
  // Delete takes an index and removes the entry of size 1, so 20 + 40 = 60 remains.
  list.Delete(0);
  EXPECT_EQ(list.Items(0)->FileSize(), 20);
  EXPECT_EQ(list.TotalSize(), 60);

  // Clearing frees every entry (the sanitizer build sees a double free or a leak) and leaves
  // the list usable.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.TotalSize(), 0);
  list.Add()->SetFileSize(5);
  EXPECT_EQ(list.TotalSize(), 5);
}

TEST(FileList, SizeSumsWrapInsteadOfOverflowing) {
  TFileList list;
  list.Add()->SetFileSize(0x7FFFFFFF);
  list.Add()->SetFileSize(1);
  // 0x7FFFFFFF + 1 gives the bit pattern 0x80000000, which reads as -2147483648 in an int. Signed
  // overflow is undefined in C++, so the sum has to be formed in a way that wraps, for example in
  // unsigned arithmetic.
  EXPECT_EQ(list.TotalSize(), static_cast<int>(0x80000000u));
}

TEST(ObjectModel, UtilityIsReferredToAndClearsWhenDestroyed) {
  auto* engine = new TQV_WebUpdater();
  auto* utility = new TQVUpdateUtility();
  engine->SetUtility(utility);
  EXPECT_EQ(engine->Utility(), utility);
  delete utility;
  // Deleting the utility first must leave no dangling pointer in the engine; the getter has to
  // answer null without anyone calling SetUtility again.
  EXPECT_EQ(engine->Utility(), nullptr);

  // The engine does not own its utility.
  auto* kept = new TQVUpdateUtility();
  engine->SetUtility(kept);
  // A QPointer turns null when its object is destroyed, so it shows whether the engine's
  // destructor deleted the utility without touching freed memory.
  QPointer<TQVUpdateUtility> watch(kept);
  delete engine;
  EXPECT_FALSE(watch.isNull());
  delete kept;
}

TEST(ObjectModel, OwnerDestroysEngine) {
  auto* owner = new QObject();
  // The owner is passed as the QObject parent, and a QObject deletes its children in its
  // destructor. The engine must therefore be on the heap and must not be deleted again here.
  QPointer<TQV_WebUpdater> engine(new TQV_WebUpdater(owner));
  delete owner;
  EXPECT_TRUE(engine.isNull());
}

TEST(ObjectModel, CancelOnlySetsTheFlagAndTheNextRunClearsIt) {
  TQV_WebUpdater e;
  e.Cancel();
  EXPECT_TRUE(e.Cancelled());
  EXPECT_EQ(e.NewVersionAvailable(false), -1);  // no connection in this engine
  // The flag is cleared even though the run failed, so an old Cancel cannot stop a later run. The
  // same is checked for DoUpdate below.
  EXPECT_FALSE(e.Cancelled());
  e.Cancel();
  e.DoUpdate(false);
  EXPECT_FALSE(e.Cancelled());
}

// An engine whose steps answer as a test tells them and record the order they ran in.
class ScriptedEngine : public TQV_WebUpdater {
 public:
  QStringList calls;
  // The default lets an update run go on past the version decision; 7 ends it there.
  int versionCheck = 13;
  int fileCount = 0;
  int updates = 0;
  bool connect = true;
  bool hint = true;     // StartConnection leaves a connection handle
  int controlFile = 0;  // GetControlFile's result
  int actions = 0;      // HandleActions' result
  int processed = 0;    // ProcessFileDetails' result once there are files
  // Left unset, the driver moves on without calling the matching Show step, which is why the full
  // successful run below records neither ShowWhatsNew nor ShowEULA.
  std::optional<QByteArray> whatsNew, eula;
  // Zero lets the run continue; the refusal cases set 1.
  int whatsNewAnswer = 0, eulaAnswer = 0;

  // GetControlFile raises this flag, so finding it false after a run that got that far shows that
  // the driver lowered it again.
  bool AppClose() const { return FAppClose; }

  int StartConnection() override {
    calls << "StartConnection";
    if (!connect) return -1;
    // The engine's own address merely serves as a non-null handle; none of these overrides
    // dereferences it.
    if (hint) FHintConnect = this;
    return 0;
  }
  int StopConnection() override {
    calls << "StopConnection";
    FHintConnect = nullptr;
    return 0;
  }
  int GetControlFile() override {
    calls << "GetControlFile";
    FAppClose = true;  // as a control file that updates the application says
    return controlFile;
  }
  int DoVersionCheck() override {
    calls << "DoVersionCheck";
    return versionCheck;
  }
  int HandleActions() override {
    calls << "HandleActions";
    return actions;
  }
  std::optional<QByteArray> GetWhatsNewStream() override {
    calls << "GetWhatsNewStream";
    return whatsNew;
  }
  std::optional<QByteArray> GetEULAStream() override {
    calls << "GetEULAStream";
    return eula;
  }
  int ShowWhatsNew(const QByteArray&) override {
    calls << "ShowWhatsNew";
    return whatsNewAnswer;
  }
  int ShowEULA(const QByteArray&) override {
    calls << "ShowEULA";
    return eulaAnswer;
  }
  // The entries go into the engine's real file list, because ProcessFileDetails looks at that list
  // and not at fileCount.
  int GetFileDetails() override {
    calls << "GetFileDetails";
    for (int i = 0; i < fileCount; ++i) FFileList->Add();
    return fileCount;
  }
  int ProcessFileDetails() override {
    calls << "ProcessFileDetails";
    return FFileList->Count() > 0 ? processed : -1;
  }
  int GetFileUpdates() override {
    calls << "GetFileUpdates";
    return updates;
  }
};

TEST(RunDrivers, QuickCheckResults) {
  struct Case {
    int check;
    int files;
    bool connect;
    int expected;
  };
  // Check 13 gives 2000 and 7 gives 0. Check 8 gives the number of files, so 3 files answer 3 and
  // none answers 0. Checks 6 and 12 give -1, and so does a failed start, even with 13 scripted.
  const Case cases[] = {
      {13, 0, true, 2000}, {7, 0, true, 0},   {8, 3, true, 3},    {8, 0, true, 0},
      {6, 0, true, -1},    {12, 0, true, -1}, {13, 0, false, -1},
  };
  for (const Case& c : cases) {
    ScriptedEngine e;
    e.versionCheck = c.check;
    e.fileCount = c.files;
    e.connect = c.connect;
    EXPECT_EQ(e.NewVersionAvailable(false), c.expected) << "check " << c.check;
    // A failed start ends at once, without closing; every other path closes the session.
    EXPECT_EQ(e.calls.contains("StopConnection"), c.connect);
  }
}

TEST(RunDrivers, UpdateRunsItsStepsInOrderAndSucceedsOnlyWhenAllWent) {
  ScriptedEngine e;
  e.fileCount = 2;
  int successes = 0;
  QStringList reports;
  e.SetOnSuccess([&](TObject* sender) {
    EXPECT_EQ(sender, &e);
    ++successes;
  });
  e.SetOnStatus([&](TObject*, const QString& s, int, int) { reports << s; });
  e.DoUpdate(false);
  const QStringList expected = {"StartConnection", "GetControlFile",     "DoVersionCheck",
                                "HandleActions",   "GetWhatsNewStream",  "GetEULAStream",
                                "GetFileDetails",  "ProcessFileDetails", "GetFileUpdates",
                                "StopConnection"};
  EXPECT_EQ(e.calls, expected);
  EXPECT_EQ(successes, 1);
  // Asserted rather than expected, since the two lines below index into the list.
  ASSERT_GE(reports.size(), 2);
  EXPECT_TRUE(reports[0].contains("Non threaded update"));
  EXPECT_TRUE(reports[1].contains("2.2.12.0"));

  // ForceUpdate skips the version decision; a failed download loop means no success.
  ScriptedEngine forced;
  forced.SetForceUpdate(true);
  forced.fileCount = 1;
  forced.updates = -1;
  // The counter is shared with the first engine's handler and still holds 1 from its run, so it is
  // reset before the second engine uses it.
  successes = 0;
  forced.SetOnSuccess([&](TObject*) { ++successes; });
  forced.DoUpdate(false);
  EXPECT_FALSE(forced.calls.contains("DoVersionCheck"));
  EXPECT_EQ(successes, 0);
}

// Each step that says no ends the update run there: no later step runs, the session is closed
// (unless it never opened), no success is signalled, and where the run found nothing to do or
// was declined the application is not closed for an update.
TEST(RunDrivers, UpdateEndsAtTheFirstStepThatSaysNo) {
  const QStringList upToActions = {"StartConnection", "GetControlFile", "DoVersionCheck",
                                   "HandleActions"};
  struct Case {
    const char* name;
    // The set-up works on a reference because every case builds its own engine inside the loop.
    std::function<void(ScriptedEngine&)> setUp;
    QStringList calls;  // StopConnection follows unless the start failed
    // The flag goes up in GetControlFile. A failing step after that leaves it raised, while
    // finding nothing to do or being declined lowers it. The first two cases expect false because
    // they end before it was ever set.
    bool appClose;
  } cases[] = {
      {"start fails", [](ScriptedEngine& e) { e.connect = false; }, {"StartConnection"}, false},
      {"no connection handle",
       [](ScriptedEngine& e) { e.hint = false; },
       {"StartConnection", "StopConnection"},
       false},
      {"control file fails",
       [](ScriptedEngine& e) { e.controlFile = 4; },
       {"StartConnection", "GetControlFile", "StopConnection"},
       true},
      {"no newer version",
       [](ScriptedEngine& e) { e.versionCheck = 7; },
       {"StartConnection", "GetControlFile", "DoVersionCheck", "StopConnection"},
       false},
      {"actions fail", [](ScriptedEngine& e) { e.actions = 1; },
       upToActions + QStringList{"StopConnection"}, true},
      {"what's new declined",
       [](ScriptedEngine& e) {
         // The licence text is set as well, so that the absence of ShowEULA is due to the refusal
         // and not to a missing stream. The expected list still contains GetEULAStream after the
         // refusal.
         e.whatsNew = "new";
         e.eula = "terms";
         e.whatsNewAnswer = 1;
       },
       upToActions +
           QStringList{"GetWhatsNewStream", "ShowWhatsNew", "GetEULAStream", "StopConnection"},
       false},
      {"licence declined",
       [](ScriptedEngine& e) {
         // With no what's new text the run reaches the licence directly, so the 1 from ShowEULA is
         // the only refusal.
         e.eula = "terms";
         e.eulaAnswer = 1;
       },
       upToActions +
           QStringList{"GetWhatsNewStream", "GetEULAStream", "ShowEULA", "StopConnection"},
       false},
      {"no files", [](ScriptedEngine&) {},
       upToActions +
           QStringList{"GetWhatsNewStream", "GetEULAStream", "GetFileDetails", "StopConnection"},
       false},
      {"file details refused",
       [](ScriptedEngine& e) {
         // One file is needed to get this far: with an empty list the run would end before
         // ProcessFileDetails, as in the "no files" case.
         e.fileCount = 1;
         e.processed = -1;
       },
       upToActions + QStringList{"GetWhatsNewStream", "GetEULAStream", "GetFileDetails",
                                 "ProcessFileDetails", "StopConnection"},
       true},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure message from this pass of the loop.
    SCOPED_TRACE(c.name);
    ScriptedEngine e;
    c.setUp(e);
    bool success = false;
    e.SetOnSuccess([&](TObject*) { success = true; });
    e.DoUpdate(false);
    EXPECT_EQ(e.calls, c.calls);
    EXPECT_FALSE(success);
    EXPECT_EQ(e.AppClose(), c.appClose);
  }
}

TEST(RunDrivers, CancelDuringTheRunWithholdsSuccess) {
  class CancellingEngine : public ScriptedEngine {
   public:
    int GetFileUpdates() override {
      Cancel();
      // Zero is also what a run that succeeds returns here, so only the flag set by Cancel can
      // hold back the success signal.
      return 0;
    }
  } e;
  // Without a file the run would end before GetFileUpdates, and the test would pass without ever
  // cancelling.
  e.fileCount = 1;
  bool success = false;
  e.SetOnSuccess([&](TObject*) { success = true; });
  e.DoUpdate(false);
  EXPECT_FALSE(success);
}

TEST(RunDrivers, AnEngineWithoutAControlFileNeverSucceeds) {
  // No address: the control file cannot be fetched, and the run ends there.
  TQV_WebUpdater e;
  bool success = false;
  e.SetOnSuccess([&](TObject*) { success = true; });
  // Forcing the update skips the version decision, so that decision cannot be what ends the run.
  e.SetForceUpdate(true);
  e.DoUpdate(false);
  EXPECT_FALSE(success);
  EXPECT_EQ(e.NewVersionAvailable(false), -1);
}

TEST(RunDrivers, ProgressCancelReportsWhenAsked) {
  TQV_WebUpdater e;
  QList<int> codes;
  e.SetOnStatus([&](TObject*, const QString&, int status, int) { codes << status; });
  bool cancel = false;
  // With no cancel handler installed, nothing sets cancel and no status is reported.
  e.DoProgressCancel(cancel);
  EXPECT_TRUE(codes.isEmpty());
  // The handler answers through its reference parameter; setting it to true reaches the caller's
  // variable and produces exactly one status report.
  e.SetOnProgressCancel([](TObject*, bool& c) { c = true; });
  e.DoProgressCancel(cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(codes.size(), 1);
}

}  // namespace
