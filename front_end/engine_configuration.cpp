#include "front_end/engine_configuration.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <exception>
#include <optional>
#include <system_error>

#include "common/QVIni.h"
#include "engine/QVWeb_update.h"
#include "front_end/installation_config.h"
#include "front_end/installation_folders.h"
#include "platform/peversion.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/signature.h"
#include "platform/system.h"
#include "platform/transaction.h"

namespace {

const QString kSection = QStringLiteral("server");

// Four hex digits per UTF-16 code unit keeps every code unit representable, including the
// ones a scrambled text holds that no INI value could carry as a character (controls, lone
// surrogates).
std::optional<QString> DecodeHexUtf16(const QString& hex) {
  if (hex.isEmpty() || hex.size() % 4 != 0) return std::nullopt;
  QString text;
  text.reserve(hex.size() / 4);
  for (qsizetype i = 0; i < hex.size(); i += 4) {
    char16_t unit = 0;
    for (qsizetype k = i; k < i + 4; ++k) {
      const char16_t c = hex[k].unicode();
      int digit;
      if (c >= u'0' && c <= u'9')
        digit = c - u'0';
      else if (c >= u'a' && c <= u'f')
        digit = c - u'a' + 10;
      else if (c >= u'A' && c <= u'F')
        digit = c - u'A' + 10;
      else
        return std::nullopt;
      unit = static_cast<char16_t>(unit * 16 + digit);
    }
    text.append(QChar(unit));
  }
  return text;
}

QString UpToNul(const QString& s) {
  const qsizetype nul = s.indexOf(QChar(u'\0'));
  return nul < 0 ? s : s.left(nul);
}

// name with its extension replaced by ext: the extension starts at the last "." after the last
// folder or drive delimiter ("/", "\" or ":"); a name without one gets ext appended.
QString ChangeFileExt(const QString& name, const QString& ext) {
  for (qsizetype i = name.size() - 1; i >= 0; --i) {
    const QChar c = name[i];
    if (c == u'.') return name.left(i) + ext;
    if (c == u'/' || c == u'\\' || c == u':') break;
  }
  return name + ext;
}

const std::array<QString, 17>& SuiteTitles() {
  static const std::array<QString, 17> titles = {
      QStringLiteral("Corpus Browser"),   QStringLiteral("Token Counter"),
      QStringLiteral("Phrase Finder"),    QStringLiteral("Context Viewer"),
      QStringLiteral("Lemma Editor"),     QStringLiteral("Text Splitter"),
      QStringLiteral("Tag Cleaner"),      QStringLiteral("Char Converter"),
      QStringLiteral("File Renamer"),     QStringLiteral("Batch Runner"),
      QStringLiteral("Index Maker"),      QStringLiteral("Quorvane%1 API").arg(SuiteMajorVersion),
      QStringLiteral("Web Collector"),    QStringLiteral("Chart Maker"),
      QStringLiteral("Settings Manager"), QStringLiteral("Setup Helper"),
      QStringLiteral("Quorvane"),
  };
  return titles;
}

void SetLaunchError(const QString& text) {
  platform::setLastError(static_cast<int>(std::errc::no_such_file_or_directory), text);
}

}  // namespace

QString ServerSettingsFile() {
  return ServerSettingsFilePath();
}

TQVServerSettings LoadServerSettings(const QString& path) {
  TQVServerSettings s;
  const bool exists = QFileInfo::exists(path);
  std::optional<TQVIniFile> ini;
  if (exists) ini = TQVIniFile::Load(path);

  struct Field {
    const char* env;
    const char* key;
    bool required;
    bool hex;
    QString* out;
  };
  const Field fields[] = {
      {"QVUPDATE_HOST", "host", true, false, &s.Host},
      {"QVUPDATE_FIRST_ACCOUNT", "first_account", false, false, &s.FirstAccount},
      {"QVUPDATE_ACCOUNT", "account", true, false, &s.Account},
      {"QVUPDATE_SCRAMBLED_PASSWORD", "scrambled_password", true, true, &s.ScrambledPassword},
      {"QVUPDATE_SCRAMBLE_KEY", "scramble_key", true, true, &s.ScrambleKey},
  };

  QString firstMissing;
  for (const Field& f : fields) {
    const QString key = QString::fromLatin1(f.key);
    QString value = platform::environmentVariable(f.env);
    QString source = QString::fromLatin1(f.env);
    if (value.isEmpty() && ini) {
      value = ini->ReadString(kSection, key, QString());
      source = path;
    }
    if (value.isEmpty()) {
      if (f.required && firstMissing.isEmpty()) firstMissing = key;
      continue;
    }
    if (!f.hex) {
      *f.out = value;
      continue;
    }
    const auto decoded = DecodeHexUtf16(value);
    if (!decoded || UpToNul(*decoded).isEmpty()) {
      // The problem names where the value came from, never the value.
      if (s.Problem.isEmpty()) {
        s.Problem = QStringLiteral("settings invalid: %1 in %2 is not hex of UTF-16 code units")
                        .arg(key, source);
      }
      continue;
    }
    *f.out = *decoded;
  }

  // A key that is set but cannot be read must not leave the releases unchecked.
  const char* keyFields[2][2] = {{"QVUPDATE_PUBLICKEY", "publickey"},
                                 {"QVUPDATE_PUBLICKEY2", "publickey2"}};
  for (const auto& [env, key] : keyFields) {
    QString value = platform::environmentVariable(env);
    QString source = QString::fromLatin1(env);
    if (value.isEmpty() && ini) {
      value = ini->ReadString(kSection, QString::fromLatin1(key), QString());
      source = path;
    }
    value = value.trimmed();
    if (value.isEmpty()) continue;
    if (!platform::parsePublicKey(value.toLatin1())) {
      if (s.Problem.isEmpty()) {
        s.Problem = QStringLiteral("settings invalid: %1 in %2 is not a public key line")
                        .arg(QString::fromLatin1(key), source);
      }
      continue;
    }
    s.PublicKeys << value;
  }

  auto setting = [&](const char* env, const char* key, QString* source) {
    QString value = platform::environmentVariable(env);
    *source = QString::fromLatin1(env);
    if (value.isEmpty() && ini) {
      value = ini->ReadString(kSection, QString::fromLatin1(key), QString());
      *source = path;
    }
    return value.trimmed();
  };
  QString source;
  if (const QString root = setting("QVUPDATE_ROOT", "root", &source); !root.isEmpty()) {
    s.TrustRoot = QDir::cleanPath(QDir(platform::executableDir()).absoluteFilePath(root));
  }
  // The channel becomes a part of the control file's address: one folder name, nothing else.
  static const QRegularExpression channelName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
  if (const QString channel = setting("QVUPDATE_CHANNEL", "channel", &source); !channel.isEmpty()) {
    if (channelName.match(channel).hasMatch()) {
      s.Channel = channel;
    } else if (s.Problem.isEmpty()) {
      s.Problem = QStringLiteral(
                      "settings invalid: channel in %1 is not a channel name (letters, "
                      "digits, \".\", \"_\", \"-\")")
                      .arg(source);
    }
  }

  // Mirrors, numbered from 1 without gaps.
  for (int n = 1; ini && n <= 100; ++n) {
    const QString value =
        ini->ReadString(kSection, QStringLiteral("mirror%1").arg(n), QString()).trimmed();
    if (value.isEmpty()) break;
    s.Mirrors << (value.contains(QLatin1String("://"))
                      ? value
                      : QStringLiteral("https://%1/downloads/version%2/")
                            .arg(value)
                            .arg(SuiteMajorVersion));
  }

  if (!firstMissing.isEmpty()) {
    if (!exists) {
      s.Problem = QStringLiteral("settings missing: %1").arg(path);
    } else if (!ini) {
      s.Problem = QStringLiteral("settings unreadable: %1").arg(path);
    } else {
      s.Problem =
          QStringLiteral("settings incomplete: %1 has no [server] %2").arg(path, firstMissing);
    }
  }
  return s;
}

TQVServerSettings ServerSettings() {
  TQVServerSettings s = LoadServerSettings(ServerSettingsFile());
  // A channel chosen by the policy or by the user wins over the settings file's. Settings
  // against a policy that cannot be read are no usable settings either.
  const TQVUpdatePolicy policy = EffectivePolicy();
  if (policy.Channel.ByPolicy() || policy.Channel.Source == QLatin1String("user"))
    s.Channel = policy.Channel.Value;
  if (s.Problem.isEmpty()) s.Problem = policy.Problem;
  return s;
}

QString DownloadServerHost() {
  return ServerSettings().Host;
}

QString ControlFolderURL() {
  const TQVServerSettings s = ServerSettings();
  QString url = QStringLiteral("https://") + s.Host +
                QStringLiteral("/downloads/version%1/").arg(SuiteMajorVersion);
  if (!s.Channel.isEmpty()) url += s.Channel + QLatin1Char('/');
  return url;
}

QString LogFilePathOfUpdater() {
  return platform::stateRoot() + QStringLiteral("/QVUpdate%1.log").arg(SuiteMajorVersion);
}

QString ControlFileURL() {
  return ControlFolderURL() + QStringLiteral("QVUpdate%1.inf").arg(SuiteMajorVersion);
}

QString SuiteProgramTitle(uint8_t index) {
  const auto& titles = SuiteTitles();
  return index < titles.size() ? titles[index] : QString();
}

QString SuiteProgramFileName(uint8_t index) {
  QString name = SuiteProgramTitle(index);
  name.replace(u' ', u'_');
  if (name.isEmpty()) return name;
  return name + QString::number(SuiteMajorVersion) +
         (index == SuiteApiLibrary ? QStringLiteral(".dll") : QStringLiteral(".exe"));
}

QString SuiteProgramPath(uint8_t index) {
  // The installation as found at start, not the program folder chosen in the window.
  return InstallationFolder() + SuiteProgramFileName(index);
}

void GetFileVersionWords(const QString& fileName, uint16_t& major, uint16_t& minor,
                         uint16_t& release, uint16_t& build) {
  const auto v = platform::readFileVersion(fileName);
  if (!v) return;
  major = v->major;
  minor = v->minor;
  release = v->release;
  build = v->build;
}

void ConfigureUpdater(TQV_WebUpdater* updater, const QString& mainProgramPath) {
  // A main program without a version resource leaves the words at 0, so the engine compares
  // against build 0.0.0.0 and any published build counts as newer.
  uint16_t major = 0, minor = 0, release = 0, build = 0;
  GetFileVersionWords(mainProgramPath, major, minor, release, build);
  const QString controlFile = ControlFileURL();

  updater->SetAuthenticate(waAuto);
  updater->SetDateFormat(QStringLiteral("dd/mm/yyyy"));
  updater->SetPort(22);
  updater->SetLocalOverallBuild(
      QStringLiteral("%1.%2.%3.%4").arg(major).arg(minor).arg(release).arg(build));
  updater->SetDateSeparator(u'/');
  // The log (when switched on) lives in the user's state folder, named after the control file;
  // the address itself as a path would grow a folder tree "https:/host/..." where the program
  // happens to run.
  updater->SetLogFileName(LogFilePathOfUpdater());
  updater->PostUpdateInfo()->SetEnabled(false);
  updater->SetShowDownloadProgress(true);
  updater->SetSignature(ChangeFileExt(controlFile, QString()));
  updater->SetTempDirectory(QStringLiteral("."));
  updater->SetTimeFormat(QStringLiteral("hh:nn"));
  updater->SetTimeSeparator(u':');
  updater->SetUpdateUpdate(wuuSilent);
  updater->SetUserID(ServerSettings().FirstAccount);
}

void ApplyServerSettings(TQV_WebUpdater* updater) {
  const TQVServerSettings s = ServerSettings();
  QString password = UpToNul(s.ScrambledPassword).left(16);
  Descramble(password, s.ScrambleKey);
  updater->SetPassword(UpToNul(password).left(16));
  updater->SetUserID(s.Account);
  updater->SetPort(22);
  updater->SetURL(ControlFileURL());
  updater->SetUpdateUpdate(wuuSilent);
  updater->SetTrustedKeys(s.PublicKeys);
  updater->SetMirrors(s.Mirrors);
  updater->SetTrustRootFile(s.TrustRoot);
  updater->SetReleaseChannel(s.Channel);
  updater->SetAppFolder(InstallationFolder());
  updater->SetReleaseStateFolder(platform::installationStateFolder(InstallationFolder()));
  const TQVUpdatePolicy policy = EffectivePolicy();
  updater->SetProxy(policy.Proxy.Value);
  updater->SetLogging(policy.LogOn());
  // The folders a control file may name: the program folder, the working folder with the
  // scratch folder below it, and the settings-and-data folder. The window sets them again from
  // the folders it shows before each check.
  QStringList roots{InstallationFolder(), updater->WinTempDir()};
  try {
    const QString data = SettingsAndDataFolder();
    if (!data.isEmpty()) roots << data;
  } catch (const std::exception&) {
    // No documents folder: the run stops on the missing settings-and-data folder anyway.
  }
  updater->SetTargetRoots(roots);
}

bool LaunchProgram(const QString& file, const QString& workingFolder, const QString& params,
                   bool elevated) {
  if (elevated) return LaunchElevated(nullptr, file, QFileInfo(file).absolutePath(), params);
  // The shell's "open": a program is started, a document goes to the desktop's handler.
  return platform::shellOpen(file, params, workingFolder);
}

bool LaunchElevated(QWidget*, const QString& file, const QString& workingFolder,
                    const QString& params) {
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    const QString why =
        QStringLiteral("cannot start %1 with administrator rights: pkexec is not installed")
            .arg(file);
    SetLaunchError(why);
    qWarning("%s", qPrintable(why));
    return false;
  }
  QStringList args{QFileInfo(file).absoluteFilePath()};
  if (!params.isEmpty()) args += platform::splitCommand(params);
  return platform::startDetached(pkexec, args, workingFolder);
}

QString QVApplicationTitle() {
  return QStringLiteral("Quorvane Update");
}
