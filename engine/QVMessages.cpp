/*
 * Turns a numeric message code and an optional text into the line a user reads. QVFormatMessage
 * asks QVMessageTemplate for the template, which looks the code up in a fixed English table and
 * translates it at that moment; the text then takes the place of "%s". A code that is not in the
 * table gives an empty string all the way through, whatever text came with it. The table is the
 * only shared state and is not changed once built.
 */
#include "engine/QVMessages.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// The templates in English; QVMessageTemplate hands out the user's language (context
// "QVMessages").
const QHash<int, const char*>& Templates() {
  // Built on the first call, and the language guarantees that this happens once even when threads
  // arrive together. QT_TRANSLATE_NOOP only marks a literal for lupdate and leaves it in English
  // here; its context must equal the one QVMessageTemplate passes to translate, or the translation
  // is not found. A bare "%s" hands the caller's text on unchanged. A new template may use "%s"
  // once, since only the first is filled.
  static const QHash<int, const char*> table = {
      {18, "%s"},
      {986, "%s"},
      {908,
       QT_TRANSLATE_NOOP(
           "QVMessages",
           "Download of %s ended early or ran long: the size differs from the announced length")},
      {909, QT_TRANSLATE_NOOP("QVMessages", "Download this file? ")},
      {910, QT_TRANSLATE_NOOP("QVMessages", "An update is available. Download it now?")},
      {911, QT_TRANSLATE_NOOP("QVMessages",
                              "The application must restart to finish the update. Restart now?")},
      {912, QT_TRANSLATE_NOOP("QVMessages", "Cannot copy %s onto itself")},
      {913, QT_TRANSLATE_NOOP("QVMessages", "Cannot open %s")},
      {914, QT_TRANSLATE_NOOP("QVMessages", "Cannot read the size of %s")},
      {915, QT_TRANSLATE_NOOP("QVMessages", "Fetching %s")},
      {916, QT_TRANSLATE_NOOP("QVMessages", "The server answered with status %s")},
      {917, QT_TRANSLATE_NOOP("QVMessages", "Cannot open %s")},
      {918, QT_TRANSLATE_NOOP("QVMessages", "Connecting")},
      {919, QT_TRANSLATE_NOOP("QVMessages", "Dialling (with prompt)")},
      {920, QT_TRANSLATE_NOOP("QVMessages", "Dialling")},
      {921, QT_TRANSLATE_NOOP("QVMessages", "Opening the internet session")},
      {922, QT_TRANSLATE_NOOP("QVMessages", "Cannot open the internet session")},
      {923, QT_TRANSLATE_NOOP("QVMessages", "Connecting to FTP server %s")},
      {925, QT_TRANSLATE_NOOP("QVMessages", "Cannot get the update control file")},
      {926, QT_TRANSLATE_NOOP("QVMessages", "Update control file received")},
      {927, QT_TRANSLATE_NOOP("QVMessages", "The update control file has a wrong signature")},
      {928, QT_TRANSLATE_NOOP("QVMessages", "Checking the release date")},
      {929, QT_TRANSLATE_NOOP("QVMessages", "New version found: %s")},
      {987, "%s"},
      {988, "%s"},
      {930, "%s"},
      {931, QT_TRANSLATE_NOOP("QVMessages", "New build found: %s")},
      {932, QT_TRANSLATE_NOOP("QVMessages", "Comparing file sizes")},
      {933, QT_TRANSLATE_NOOP("QVMessages", "Comparing file versions")},
      {934, QT_TRANSLATE_NOOP("QVMessages", "Showing the update message")},
      {935, QT_TRANSLATE_NOOP("QVMessages", "Showing the update page")},
      {936, QT_TRANSLATE_NOOP("QVMessages", "Asking the update question")},
      {937, QT_TRANSLATE_NOOP("QVMessages", "Getting the list of changes")},
      {938, QT_TRANSLATE_NOOP("QVMessages", "The list of changes was cancelled")},
      {939, QT_TRANSLATE_NOOP("QVMessages", "Getting the licence agreement")},
      {941,
       QT_TRANSLATE_NOOP("QVMessages", "The update control file moved; the new address is stored")},
      {942, QT_TRANSLATE_NOOP("QVMessages", "Opening the web page")},
      {943, QT_TRANSLATE_NOOP("QVMessages", "Reading the file list")},
      {944, QT_TRANSLATE_NOOP("QVMessages", "Compared %s")},
      {946, QT_TRANSLATE_NOOP("QVMessages", "Cannot download %s")},
      {947, QT_TRANSLATE_NOOP("QVMessages", "Cannot expand %s")},
      {948, QT_TRANSLATE_NOOP("QVMessages", "Update actions done")},
      {949, QT_TRANSLATE_NOOP("QVMessages", "Internet session closed")},
      {951, QT_TRANSLATE_NOOP("QVMessages", "Cannot reach the post server")},
      {952, QT_TRANSLATE_NOOP("QVMessages", "Cannot open the post request")},
      {953, QT_TRANSLATE_NOOP("QVMessages", "Dialling failed")},
      {954, QT_TRANSLATE_NOOP("QVMessages", "FTP connection closed")},
      {955, QT_TRANSLATE_NOOP("QVMessages", "Dial-up connection closed")},
      {957, QT_TRANSLATE_NOOP("QVMessages", "The restart did not happen: %s")},
      {958, QT_TRANSLATE_NOOP("QVMessages", "Starting the restarter: %s")},
      {959, QT_TRANSLATE_NOOP("QVMessages", "Restarting from %s")},
      {960, QT_TRANSLATE_NOOP("QVMessages", "Threaded update finished")},
      {961, QT_TRANSLATE_NOOP("QVMessages", "Restarting after the threaded update")},
      {962, QT_TRANSLATE_NOOP("QVMessages", "%s needs a restart")},
      {963, QT_TRANSLATE_NOOP("QVMessages", "Update engine %s")},
      {964, QT_TRANSLATE_NOOP("QVMessages", "Cancel requested")},
      {965, QT_TRANSLATE_NOOP("QVMessages", "Expanding %s")},
      {968, "%s"},
      {971, QT_TRANSLATE_NOOP("QVMessages", "Examining %s")},
      {972, QT_TRANSLATE_NOOP("QVMessages", "Cannot delete %s")},
      {973, QT_TRANSLATE_NOOP("QVMessages", "Cannot move %s")},
      {974, QT_TRANSLATE_NOOP("QVMessages", "Entering FTP folder %s")},
      {975, QT_TRANSLATE_NOOP("QVMessages", "Cannot enter FTP folder %s")},
      {976, "%s"},
      {977, QT_TRANSLATE_NOOP("QVMessages", "Downloading %s")},
      {978, QT_TRANSLATE_NOOP("QVMessages", "Downloading the update")},
      {980, "%s"},
      {981, QT_TRANSLATE_NOOP("QVMessages", "Signed release: key %s")},
      {982, QT_TRANSLATE_NOOP("QVMessages", "The release is unsigned")},
      {983, "%s"},
      {984, "%s"},
      {985, QT_TRANSLATE_NOOP("QVMessages", "Ignored from an unsigned control file: %s")},
      {990, "%s"},
      {991, QT_TRANSLATE_NOOP("QVMessages", "Root of trust taken: version %s")},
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

// Gives the template with its "%s" still in place. Translating on each call, not when the table is
// built, lets a translator installed later take effect.
QString QVMessageTemplate(int Code) {
  // The nullptr default marks an unknown code, such as 924, and value() does not add an entry for
  // it.
  const char* text = Templates().value(Code, nullptr);
  // Without a matching translation, translate returns the English source text, so a known code
  // still yields its template.
  return text ? QCoreApplication::translate("QVMessages", text) : QString();
}

// Code 977 with "a.zip" gives "Downloading a.zip"; code 918 has no "%s", so its result is
// "Connecting" and the text is dropped. StatusCode matters only for the checksum message.
QString QVFormatMessage(int Code, const QString& Text, int StatusCode) {
  // Both numbers must match: the same Code with another StatusCode goes on to the table.
  if (Code == qvr::CompareChecksums.Code && StatusCode == qvr::CompareChecksums.StatusCode)
    return QStringLiteral("Comparing checksums");
  QString t = QVMessageTemplate(Code);
  // Without a text, the colon, the blank and the "%s" go together, four characters in all: code
  // 931 becomes "New build found" instead of ending in a dangling colon. The test runs on the
  // translated template, so a translation has to keep ": %s" at its end for this to work.
  if (Text.isEmpty() && t.endsWith(QLatin1String(": %s"))) t.chop(4);
  const qsizetype at = t.indexOf(QLatin1String("%s"));
  // Replacing by position puts the text in literally, so a "%s" or "%1" within a file name is not
  // expanded again. The index is -1 when the template has no place for a text.
  if (at >= 0) t.replace(at, 2, Text);
  return t;
}
