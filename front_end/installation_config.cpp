/*
 * Resolves three things from files and environment variables: the installation folder, the server
 * settings file and the update policy. FindInstallation takes the first source that names a
 * folder, ServerSettingsFilePath builds on that folder, and EffectivePolicy in turn reads the file
 * found there as its lowest source before the defaults. Apart from the override folder nothing is
 * cached, so every call reads the disk again and two calls may differ. Failures are reported as
 * text in the Problem members, which callers have to look at before using the other values.
 */
#include "front_end/installation_config.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include "common/QVIni.h"
#include "front_end/engine_configuration.h"
#include "platform/system.h"

namespace {

// Kept as given and made absolute only in Named, so a relative override follows the working
// directory at the time of each lookup.
QString gOverride;

const QString kConfName = QStringLiteral("qvupdate/qvupdate.conf");
const QString kPolicyName = QStringLiteral("qvupdate/policy.conf");
const QString kIniName = QStringLiteral("qvupdate.ini");

QString WithSlash(QString folder) {
  if (!folder.endsWith(u'/')) folder += u'/';
  return folder;
}

// Relative folders are resolved against the process's working directory, not the updater's folder.
// cleanPath drops a trailing slash except for the root, so WithSlash leaves exactly one:
// "/opt/x/../qv/" becomes "/opt/qv/" and "/" stays "/".
QString Absolute(const QString& folder) {
  return WithSlash(QDir::cleanPath(QDir().absoluteFilePath(folder)));
}

// A text value of section/key in file, or none when the file, the section or the key is missing
// or the value is empty.
std::optional<QString> ReadValue(const QString& file, const QString& section, const QString& key) {
  if (!QFileInfo(file).isFile()) return std::nullopt;
  const auto ini = TQVIniFile::Load(file);
  if (!ini) return std::nullopt;
  const QString v = ini->ReadString(section, key, QString()).trimmed();
  if (v.isEmpty()) return std::nullopt;
  return v;
}

// The section's presence is enough; its keys are not checked here.
bool HasSection(const QString& file, const QString& section) {
  if (!QFileInfo(file).isFile()) return false;
  const auto ini = TQVIniFile::Load(file);
  return ini && ini->SectionExists(section);
}

QStringList ConfFiles() {
  QStringList files{UserConfigFolder() + u'/' + kConfName};
  for (const QString& d : SystemConfigFolders()) files << d + u'/' + kConfName;
  return files;
}

QString MainProgramName() {
  return SuiteProgramFileName(SuiteMainProgram);
}

// The folder is filled in even when the main program is missing, since InstallationFolder hands it
// on regardless of Problem. The texts go into one arg call so that a "%2" inside a path is not
// taken for a placeholder.
TQVInstallation Named(const QString& folder, const QString& source) {
  TQVInstallation i;
  i.Folder = Absolute(folder);
  i.Source = source;
  if (!QFileInfo(i.Folder + MainProgramName()).isFile()) {
    i.Problem =
        QStringLiteral(
            "no installation of Quorvane Tools in %1 (named by %2): it holds no %3. Name the "
            "suite's folder with --installation DIR, QVUPDATE_INSTALLATION or installation= in "
            "section [installation] of %4")
            .arg(i.Folder, source, MainProgramName(),
                 SystemConfigFolders().value(0, QStringLiteral("/etc/xdg")) + u'/' + kConfName);
  }
  return i;
}

// Checks of the values; each gives the value in its normal form, or none.
std::optional<QString> CheckMode(const QString& v) {
  const QString l = v.toLower();
  for (const char* m : {"off", "check", "notify", "install"}) {
    if (l == QLatin1String(m)) return l;
  }
  return std::nullopt;
}

// The first character must be a letter or digit, which rules out ".." as a folder name, and "/"
// cannot occur at all. The length limit is 64 characters.
std::optional<QString> CheckChannel(const QString& v) {
  // It becomes a folder of the control file's address.
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"));
  if (re.match(v).hasMatch()) return v;
  return std::nullopt;
}

// One to four numbers with an optional final dot, which matters to the prefix test in
// TQVUpdatePolicy::Offers.
std::optional<QString> CheckPin(const QString& v) {
  static const QRegularExpression re(QStringLiteral("^\\d+(\\.\\d+){0,3}\\.?$"));
  if (re.match(v).hasMatch()) return v;
  return std::nullopt;
}

// Converting back from the number normalises the text: "07" becomes "7", while "0", "366" and "2d"
// are rejected.
std::optional<QString> CheckInterval(const QString& v) {
  bool ok = false;
  const int days = v.toInt(&ok, 10);
  if (ok && days >= 1 && days <= 365) return QString::number(days);
  return std::nullopt;
}

// The port is required and "/" is not allowed, so "proxy.example:3128" passes but a URL with a
// scheme does not.
std::optional<QString> CheckProxy(const QString& v) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9.\\-\\[\\]:]+:\\d{1,5}$"));
  if (re.match(v).hasMatch() && !v.contains(u'@')) return v;
  return std::nullopt;
}

std::optional<QString> CheckLog(const QString& v) {
  const QString l = v.toLower();
  if (l == "1" || l == "yes" || l == "true" || l == "on") return QStringLiteral("1");
  if (l == "0" || l == "no" || l == "false" || l == "off") return QStringLiteral("0");
  return std::nullopt;
}

}  // namespace

void SetInstallationOverride(const QString& folder) {
  gOverride = folder;
}

QString UserConfigFolder() {
  QString home = platform::environmentVariable("XDG_CONFIG_HOME");
  if (home.isEmpty() || !QDir::isAbsolutePath(home))
    home = QDir::homePath() + QStringLiteral("/.config");
  return QDir::cleanPath(home);
}

// The result is never empty: a list with only relative entries falls back to /etc/xdg just as an
// unset variable does.
QStringList SystemConfigFolders() {
  QStringList folders;
  for (const QString& d :
       platform::environmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts)) {
    // Relative entries are invalid by the XDG rules and ignored.
    if (QDir::isAbsolutePath(d)) folders << QDir::cleanPath(d);
  }
  if (folders.isEmpty()) folders << QStringLiteral("/etc/xdg");
  return folders;
}

// The first source that names a folder decides, even if that folder turns out to hold no main
// program. A wrong override therefore gives a Problem instead of silently selecting another
// installation.
TQVInstallation FindInstallation() {
  if (!gOverride.isEmpty()) return Named(gOverride, QStringLiteral("--installation"));
  if (const QString env = platform::environmentVariable("QVUPDATE_INSTALLATION"); !env.isEmpty())
    return Named(env, QStringLiteral("QVUPDATE_INSTALLATION"));
  // File names are appended to this folder without a separator, so it has to end in "/".
  const QString own = platform::executableDir();
  if (QFileInfo(own + kIniName).isFile()) return Named(own, own + kIniName);
  for (const QString& conf : ConfFiles()) {
    if (const auto folder =
            ReadValue(conf, QStringLiteral("installation"), QStringLiteral("installation"))) {
      return Named(*folder, conf);
    }
  }
  return Named(own, QStringLiteral("the updater's folder"));
}

QString InstallationFolder() {
  return FindInstallation().Folder;
}

QString ServerSettingsFilePath() {
  const QString own = platform::executableDir() + kIniName;
  if (QFileInfo(own).isFile()) return own;
  const QString inInstallation = InstallationFolder() + kIniName;
  if (QFileInfo(inInstallation).isFile()) return inInstallation;
  for (const QString& conf : ConfFiles()) {
    if (HasSection(conf, QStringLiteral("server"))) return conf;
  }
  // None: the settings are missing; the text names the file where they were looked for first,
  // beside the updater or, for a suite found elsewhere, in the suite's folder.
  return InstallationFolder() == platform::executableDir() ? own : inInstallation;
}

bool TQVUpdatePolicy::Offers(const QString& build) const {
  return Pin.Value.isEmpty() || build.startsWith(Pin.Value);
}

// The pointers refer to members of this object, so it must outlive the list; do not call this on a
// temporary and keep the result.
QList<std::pair<QString, const TQVSetting*>> TQVUpdatePolicy::Settings() const {
  return {{QStringLiteral("mode"), &Mode},   {QStringLiteral("channel"), &Channel},
          {QStringLiteral("pin"), &Pin},     {QStringLiteral("interval"), &Interval},
          {QStringLiteral("proxy"), &Proxy}, {QStringLiteral("log"), &Log}};
}

TQVUpdatePolicy EffectivePolicy() {
  TQVUpdatePolicy p;
  // The first policy file that exists is used alone. Even an empty one hides those in later
  // folders, and files are not merged.
  for (const QString& d : SystemConfigFolders()) {
    const QString file = d + u'/' + kPolicyName;
    if (QFileInfo(file).isFile()) {
      p.PolicyFile = file;
      break;
    }
  }
  const QString userFile = UserConfigFolder() + u'/' + kConfName;
  const QString settingsFile = ServerSettingsFilePath();

  using Check = std::optional<QString> (*)(const QString&);
  struct Field {
    const char* key;
    Check check;
    const char* fallback;
    TQVSetting* out;
  };
  const Field fields[] = {
      {"mode", CheckMode, "notify", &p.Mode}, {"channel", CheckChannel, "", &p.Channel},
      {"pin", CheckPin, "", &p.Pin},          {"interval", CheckInterval, "1", &p.Interval},
      {"proxy", CheckProxy, "", &p.Proxy},    {"log", CheckLog, "0", &p.Log},
  };
  // Each key is resolved by itself, so the mode may come from the policy while the channel comes
  // from the user. The default is stored first and stays if no source supplies a valid value.
  for (const Field& f : fields) {
    const QString key = QString::fromLatin1(f.key);
    *f.out = {QString::fromLatin1(f.fallback), QStringLiteral("default"), QString()};
    if (!p.PolicyFile.isEmpty()) {
      if (const auto v = ReadValue(p.PolicyFile, QStringLiteral("policy"), key)) {
        if (const auto ok = f.check(*v)) {
          *f.out = {*ok, QStringLiteral("policy"), p.PolicyFile};
        } else if (p.Problem.isEmpty()) {
          // An administrator's typo must not quietly give users what the policy meant to deny.
          p.Problem = QStringLiteral("policy invalid: %1=%2 in %3 is not a valid value")
                          .arg(key, *v, p.PolicyFile);
        }
        // Reached for a bad policy value too: the user's files are then not consulted, the default
        // stays and Problem holds the first error. A key that is absent or empty in the policy
        // falls through to the user's files.
        continue;
      }
    }
    // For the channel, [updates] is tried before [server] within the settings file. If the server
    // settings live in the user's own file, both entries name the same path and the source is
    // reported as "user".
    const std::pair<QString, QStringList> user[] = {
        {userFile, {QStringLiteral("updates")}},
        {settingsFile, key == QLatin1String("channel") ? QStringList{"updates", "server"}
                                                       : QStringList{"updates"}},
    };
    bool found = false;
    for (const auto& [file, sections] : user) {
      for (const QString& section : sections) {
        const auto v = ReadValue(file, section, key);
        if (!v) continue;
        const auto ok = f.check(*v);
        if (!ok) continue;
        *f.out = {*ok, file == userFile ? QStringLiteral("user") : QStringLiteral("settings"),
                  file};
        found = true;
        break;
      }
      if (found) break;
    }
  }
  return p;
}

// An empty result means no refusal. With mode "check", a check gives empty text but an update is
// refused; "off" refuses both, so it is tested first.
QString PolicyRefusalText(const TQVUpdatePolicy& policy, bool update) {
  const QString where =
      policy.Mode.File.isEmpty() ? QStringLiteral("the settings") : policy.Mode.File;
  const QString who = policy.Mode.ByPolicy() ? QStringLiteral("the administrator's policy ")
                                             : QStringLiteral("the user's setting in ");
  if (policy.Mode.Value == QLatin1String("off"))
    return QStringLiteral("updates are switched off (mode=off) by %1%2").arg(who, where);
  if (update && !policy.UpdatesAllowed())
    return QStringLiteral("updates may only be checked for (mode=%1) by %2%3")
        .arg(policy.Mode.Value, who, where);
  return QString();
}
