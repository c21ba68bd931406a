// The actions that a control file asks for around an update, and the two text dialogs.
#include "engine/QVActions.h"

#include <QFile>
#include <QRegularExpression>

#include "common/QVIni.h"
#include "engine/QVControlFile.h"
#include "engine/QVDialogs.h"
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/files.h"
#include "platform/shell.h"

bool QVIsRichText(const QByteArray& text) {
  static const QByteArray kRtf = QByteArrayLiteral("{\\RTF");
  if (text.size() < kRtf.size()) return false;
  for (qsizetype i = 0; i < kRtf.size(); ++i) {
    char c = text.at(i);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kRtf.at(i)) return false;
  }
  return true;
}

QStringList QVTextLines(const QByteArray& text) {
  static const QRegularExpression kBreak(QStringLiteral("\r\n|\n|\r"));
  const QString decoded = TQVIniFile::DecodeText(text);
  if (decoded.isEmpty()) return {};
  QStringList lines = decoded.split(kBreak);
  if (lines.size() > 1 && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

namespace {

// One fetch into the working folder over the engine's own connection; the local copy is removed
// as soon as it has been read, so no downloaded text outlives its dialog.
std::optional<QByteArray> DownloadToStream(TQV_WebUpdater& e, const QString& URL) {
  const QString folder = e.WinTempDir();
  if (!e.URLGetFile(e.HintConnect(), URL, folder, false)) return std::nullopt;
  const QString local = folder + e.URLtoFile(URL);
  std::optional<QByteArray> content;
  {
    QFile file(local);
    if (file.open(QIODevice::ReadOnly)) content = file.readAll();
  }
  platform::deleteFile(local);
  return content;
}

std::optional<QStringList> DownloadToStrings(TQV_WebUpdater& e, const QString& URL) {
  const auto content = DownloadToStream(e, URL);
  if (!content) return std::nullopt;
  return QVTextLines(*content);
}

// The control file writes programs in Windows form; "\" is read as the folder separator. The
// outcome is not looked at: a program that does not start is not reported, and the update does
// not wait for one that does.
void StartProgram(QString program, const QString& parameters) {
  program.replace(QLatin1Char('\\'), QLatin1Char('/'));
  platform::shellOpen(program, parameters, QString());
}

// A message box breaks lines at LF here; ConvertLineBreaks produces the CR of the control
// file's own convention.
QString MessageText(const QString& value) {
  return ConvertLineBreaks(value).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// The address of a text in the section for the engine's language; empty when the control file
// names none, and then nothing is reported. Only the what's-new address is offered to
// OnBeforeFileDownload, which may change it.
QString WhatsNewAddress(TQV_WebUpdater& e) {
  QString url = e.ReadControlFile()->ReadString(QStringLiteral("whatsnew") + e.LanguageID(), "file",
                                                QString());
  if (url.isEmpty()) return url;
  if (const auto& before = e.OnBeforeFileDownload()) before(&e, 0, QString(url), url);
  e.Report(qvr::WhatsNewFetch);
  return url;
}

QString EULAAddress(TQV_WebUpdater& e) {
  const QString url =
      e.ReadControlFile()->ReadString(QStringLiteral("eula") + e.LanguageID(), "file", QString());
  if (!url.isEmpty()) e.Report(qvr::EULAFetch);
  return url;
}

}  // namespace

namespace {

// Programs and pages are started or shown only from a control file this engine may trust.
bool MayAct(TQV_WebUpdater& e, const char* key, const QString& value) {
  if (value.isEmpty()) return false;
  if (e.ActionsTrusted()) return true;
  e.Report(qvr::ActionIgnored, QString::fromLatin1(key));
  return false;
}

}  // namespace

int TQV_WebUpdater::HandleActions() {
  const auto ini = ReadControlFile();
  int result = 0;

  const QString msg = MessageText(ini->ReadString("action", "msg", QString()));
  if (!msg.isEmpty()) {
    Report(qvr::ShowMessage);
    QVDialogs()->MessageBox(msg, QString(), TQVDialogs::Icon::Information, TQVDialogs::Buttons::Ok);
  }

  const QString html = ExpandPrefixes(ini->ReadString("action", "htmldlg", QString()));
  if (MayAct(*this, "htmldlg", html)) {
    Report(qvr::ShowHTML);
    ShowHTMLDialog(html);
  }

  // The handler sees the parameters even when there is no program: a host may use it to learn
  // that the control file has been read.
  const QString before = ExpandPrefixes(ini->ReadString("action", "runbefore", QString()));
  QString beforeParams = ini->ReadString("action", "runbeforeparam", QString());
  DoSetAppParamBefore(beforeParams);
  if (MayAct(*this, "runbefore", before)) StartProgram(before, beforeParams);

  if (FCustomProcess) {
    FCustomProcess(this, ini->ReadString("custom", "processmsg", QString()),
                   ini->ReadString("custom", "processparam", QString()));
  }

  // No named browser exists here, so the address goes straight to the default handler, which
  // is given web addresses only: a control file must not be able to open local files or
  // scripts through it.
  const QString url = ExpandPrefixes(ini->ReadString("action", "showURL", QString()));
  if (MayAct(*this, "showURL", url)) {
    Report(qvr::OpenWebPage);
    platform::openWebAddress(url);
  }

  const QString query = MessageText(ini->ReadString("action", "query", QString()));
  if (!query.isEmpty()) {
    Report(qvr::AskQuestion);
    if (QVDialogs()->MessageBox(query, QString(), TQVDialogs::Icon::Information,
                                TQVDialogs::Buttons::YesNo) != TQVDialogs::Answer::Yes) {
      FAppClose = false;
      result = -1;
    }
  }

  if (FCancelled) result = -1;
  return result;
}

int TQV_WebUpdater::UpdateActions() {
  if (FCancelled) return -1;
  const auto ini = ReadControlFile();

  if (FPostUpdateInfo->Enabled()) {
    bool allow = true;
    if (FBeforePost) FBeforePost(this, allow);
    if (allow) {
      DoPostUpdateInfo();
      bool ok = true;
      if (FProcessPostResult) FProcessPostResult(this, ok);
      if (!ok) return -1;
    }
  }

  if (FSaveUpdate) UpdateDatePut(FNewVersionDate);

  const QString updateURL = ini->ReadString("action", "updateURL", QString());
  if (!updateURL.isEmpty()) {
    Report(qvr::NewControlURL);
    URLPut(updateURL);
  }

  if (FUtility && FApplyPatch) ExtractPatcher();

  const QString after = ExpandPrefixes(ini->ReadString("action", "runafter", QString()));
  QString afterParams = ini->ReadString("action", "runafterparam", QString());
  DoSetAppParamAfter(afterParams);
  if (MayAct(*this, "runafter", after)) StartProgram(after, afterParams);

  Report(qvr::AfterActionsDone);
  return 0;
}

std::optional<QByteArray> TQV_WebUpdater::GetWhatsNewStream() {
  const QString url = WhatsNewAddress(*this);
  if (url.isEmpty()) return std::nullopt;
  return DownloadToStream(*this, url);
}

std::optional<QStringList> TQV_WebUpdater::GetWhatsNew() {
  const QString url = WhatsNewAddress(*this);
  if (url.isEmpty()) return std::nullopt;
  return DownloadToStrings(*this, url);
}

std::optional<QByteArray> TQV_WebUpdater::GetEULAStream() {
  const QString url = EULAAddress(*this);
  if (url.isEmpty()) return std::nullopt;
  return DownloadToStream(*this, url);
}

std::optional<QStringList> TQV_WebUpdater::GetEULA() {
  const QString url = EULAAddress(*this);
  if (url.isEmpty()) return std::nullopt;
  return DownloadToStrings(*this, url);
}

int TQV_WebUpdater::ShowWhatsNew(const QByteArray& Text) {
  const bool rich = QVIsRichText(Text);
  // A host that shows plain texts its own way takes them over; rich text always needs the
  // window, which can render it.
  if (FOnDownloadedWhatsNew && !rich) {
    int res = 1;
    FOnDownloadedWhatsNew(this, QVTextLines(Text), res);
    return res == 1 ? 0 : -1;
  }

  const auto ini = ReadControlFile();
  TQVTextDialog dialog;
  dialog.kind = TQVTextDialog::Kind::WhatsNew;
  dialog.caption = ini->ReadString("whatsnew", "caption", QString());
  if (dialog.caption.isEmpty()) dialog.caption = QStringLiteral("What's new");
  dialog.text = Text;
  dialog.rich = rich;
  dialog.okCaption = ini->ReadString("whatsnew", "okbtn", QStringLiteral("Ok"));
  dialog.cancelCaption = ini->ReadString("whatsnew", "cancelbtn", QStringLiteral("Cancel"));
  if (QVDialogs()->ShowTextDialog(dialog)) return 0;
  Report(qvr::WhatsNewCancelled);
  return -1;
}

int TQV_WebUpdater::ShowEULA(const QByteArray& Text) {
  const bool rich = QVIsRichText(Text);
  int result = 0;
  if (FOnDownloadedEULA) {
    int res = 1;
    FOnDownloadedEULA(this, QVTextLines(Text), res);
    if (res != 1) result = -1;
    if (rich) return result;
  }

  const auto ini = ReadControlFile();
  TQVTextDialog dialog;
  dialog.kind = TQVTextDialog::Kind::Licence;
  dialog.caption = ini->ReadString("eula", "caption", QString());
  dialog.text = Text;
  dialog.rich = rich;
  dialog.okCaption = ini->ReadString("eula", "okbtn", QStringLiteral("Ok"));
  dialog.acceptCaption = ini->ReadString("eula", "accept", QStringLiteral("I accept"));
  dialog.notAcceptCaption = ini->ReadString("eula", "notaccept", QStringLiteral("I do not accept"));
  // A refusal by the handler stands, whatever is chosen in the window.
  if (!QVDialogs()->ShowTextDialog(dialog)) result = -1;
  return result;
}

void TQV_WebUpdater::ShowHTMLDialog(const QString& s) {
  if (const auto page = DownloadToStream(*this, s)) QVDialogs()->ShowHTMLPage(*page, s);
}
