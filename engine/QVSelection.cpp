// File selection: which entries of the control file are really needed, and the user's
// consent before each download.
#include <QDateTime>
#include <QFileInfo>

#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"

// Thins FFileList in place, first by date or version, then by the choice of the FFileNameList
// handler. Returns -1 when no entry is left, otherwise 0.
int TQV_WebUpdater::ProcessFileDetails() {
  int i = 0;
  while (i < FFileList->Count()) {
    TFileDescription* entry = FFileList->Items(i);
    // The text is built only if the report is read, and shows the file name in place of the
    // address when FHideURLInLogFile is set.
    if (ReportIsRead(qvr::EntryExamined)) {
      Report(qvr::EntryExamined,
             (FHideURLInLogFile ? URLtoFile(entry->URL()) : entry->URL()) + QLatin1Char('[') +
                 entry->LocalVersion() + QStringLiteral(",nv=") + entry->NewVersion() +
                 QStringLiteral(",nd=") + entry->NewDate() + QStringLiteral(",ns=") +
                 QString::number(entry->NewSize()) + QStringLiteral(",nc=") +
                 QString::number(entry->NewCheckSum()) + QLatin1Char(']'));
    }

    // An entry with a local file and a release date is judged by date alone; it never reaches the
    // version and custom checks below.
    if (!entry->LocalVersion().isEmpty() && !entry->NewDate().isEmpty()) {
      const TDateTime release = ParseUpdateDateTime(entry->NewDate(), entry->NewTime());
      const QFileInfo local(entry->LocalVersion());
      // An equal time counts as up to date. A local file that does not exist keeps its entry, so
      // it can be fetched.
      if (local.exists() && TDateTime::FromQDateTime(local.lastModified()) >= release) {
        FFileList->Delete(i);
        // The index stays put after a deletion, because the next entry has moved into this place;
        // stepping on would skip it.
        continue;
      }
      ++i;
      continue;
    }

    QString newVersion = entry->NewVersion();
    QString localText = entry->LocalVersion();
    if (!FileNeedsUpdate(newVersion, localText, entry->NewSize(), entry->NewCheckSum())) {
      if (ReportIsRead(qvr::EntryRemoved))
        Report(qvr::EntryRemoved, newVersion + QStringLiteral(" removed from update list"));
      FFileList->Delete(i);
      continue;
    }
    // Starts as true, so the entry stays when there is no handler, no custom version, or a handler
    // that leaves the flag alone.
    bool isNew = true;
    if (FWebUpdateFileVersionCheck && !entry->NewCustomVer().isEmpty())
      FWebUpdateFileVersionCheck(this, entry->NewCustomVer(), localText, isNew);
    if (!isNew) {
      FFileList->Delete(i);
      continue;
    }
    ++i;
  }

  if (FFileNameList) {
    QStringList texts;
    for (int k = 0; k < FFileList->Count(); ++k) texts << FFileList->Items(k)->Description();
    FFileNameList(this, texts);
    int j = 0;
    while (j < FFileList->Count()) {
      // An emptied text drops its entry unless the entry is mandatory. If the handler shortens the
      // list, entries beyond its end stay.
      if (j < texts.size() && texts[j].isEmpty() && !FFileList->Items(j)->Mandatory()) {
        FFileList->Delete(j);
        // Both lists lose the same position, so that texts[j] still belongs to entry j.
        texts.removeAt(j);
        continue;
      }
      ++j;
    }
  }
  return FFileList->Count() == 0 ? -1 : 0;
}

// The caller must pass the same mode variable for the whole run, since a yes under wuuPromptOnce
// is remembered by changing it.
TQV_WebUpdater::TQVConsent TQV_WebUpdater::ConsentToDownload(const TFileDescription& entry,
                                                             TQVUpdateUpdate& mode) {
  switch (mode) {
    case wuuSilent:
      return TQVConsent::Fetch;
    case wuuPromptAll: {
      const auto answer = QVDialogs()->MessageBox(
          QVMessageTemplate(qvr::kAskEachFile) + URLtoFile(entry.URL()), QString(),
          TQVDialogs::Icon::Confirmation, TQVDialogs::Buttons::YesNo);
      // A no here skips this one entry and the next is asked about again, while a no under
      // wuuPromptOnce ends the loop.
      return answer == TQVDialogs::Answer::Yes ? TQVConsent::Fetch : TQVConsent::Skip;
    }
    case wuuPromptOnce: {
      const auto answer =
          QVDialogs()->MessageBox(QVMessageTemplate(qvr::kAskOnce), QString(),
                                  TQVDialogs::Icon::Confirmation, TQVDialogs::Buttons::YesNo);
      if (answer != TQVDialogs::Answer::Yes) return TQVConsent::EndLoop;
      mode = wuuSilent;  // one yes covers every further entry of this run
      return TQVConsent::Fetch;
    }
  }
  // Reached only with a mode outside the three cases; nothing is fetched then.
  return TQVConsent::EndLoop;
}
