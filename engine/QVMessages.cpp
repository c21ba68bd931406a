#include "engine/QVMessages.h"

#include <QHash>

namespace {

const QHash<int, QString>& Templates() {
  static const QHash<int, QString> table = {
      {18, "%s"},
      {986, "%s"},
      {908, "Download of %s ended early or ran long: the size differs from the announced length"},
      {909, "Download this file? "},
      {910, "An update is available. Download it now?"},
      {911, "The application must restart to finish the update. Restart now?"},
      {912, "Cannot copy %s onto itself"},
      {913, "Cannot open %s"},
      {914, "Cannot read the size of %s"},
      {915, "Fetching %s"},
      {916, "The server answered with status %s"},
      {917, "Cannot open %s"},
      {918, "Connecting"},
      {919, "Dialling (with prompt)"},
      {920, "Dialling"},
      {921, "Opening the internet session"},
      {922, "Cannot open the internet session"},
      {923, "Connecting to FTP server %s"},
      {925, "Cannot get the update control file"},
      {926, "Update control file received"},
      {927, "The update control file has a wrong signature"},
      {928, "Checking the release date"},
      {929, "New version found: %s"},
      {930, "%s"},
      {931, "New build found: %s"},
      {932, "Comparing file sizes"},
      {933, "Comparing file versions"},
      {934, "Showing the update message"},
      {935, "Showing the update page"},
      {936, "Asking the update question"},
      {937, "Getting the list of changes"},
      {938, "The list of changes was cancelled"},
      {939, "Getting the licence agreement"},
      {941, "The update control file moved; the new address is stored"},
      {942, "Opening the web page"},
      {943, "Reading the file list"},
      {944, "Compared %s"},
      {946, "Cannot download %s"},
      {947, "Cannot expand %s"},
      {948, "Update actions done"},
      {949, "Internet session closed"},
      {951, "Cannot reach the post server"},
      {952, "Cannot open the post request"},
      {953, "Dialling failed"},
      {954, "FTP connection closed"},
      {955, "Dial-up connection closed"},
      {957, "The restart did not happen: %s"},
      {958, "Starting the restarter: %s"},
      {959, "Restarting from %s"},
      {960, "Threaded update finished"},
      {961, "Restarting after the threaded update"},
      {962, "%s needs a restart"},
      {963, "Update engine %s"},
      {964, "Cancel requested"},
      {965, "Expanding %s"},
      {968, "%s"},
      {971, "Examining %s"},
      {972, "Cannot delete %s"},
      {973, "Cannot move %s"},
      {974, "Entering FTP folder %s"},
      {975, "Cannot enter FTP folder %s"},
      {976, "%s"},
      {977, "Downloading %s"},
      {978, "Downloading the update"},
      {980, "%s"},
      {981, "Signed release: key %s"},
      {982, "The release is unsigned"},
      {983, "%s"},
      {984, "%s"},
      {985, "Ignored from an unsigned control file: %s"},
      {990, "%s"},
      {991, "Root of trust taken: version %s"},
      {992, "%s"},
      {1010, "Refused: %s"},
      {1011, "%s"},
      {1012, "%s is unchanged on the server: the kept copy is used"},
      {1013, "%s"},
      {1014, "Trying the mirror %s"},
      {1015, "Served by %s"},
  };
  return table;
}

}  // namespace

QString QVMessageTemplate(int Code) {
  return Templates().value(Code);
}

QString QVFormatMessage(int Code, const QString& Text, int StatusCode) {
  if (Code == qvr::CompareChecksums.Code && StatusCode == qvr::CompareChecksums.StatusCode)
    return QStringLiteral("Comparing checksums");
  QString t = QVMessageTemplate(Code);
  if (Text.isEmpty() && t.endsWith(QLatin1String(": %s"))) t.chop(4);
  const qsizetype at = t.indexOf(QLatin1String("%s"));
  if (at >= 0) t.replace(at, 2, Text);
  return t;
}
