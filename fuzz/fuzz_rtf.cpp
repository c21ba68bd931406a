// The rich-text reader of the text windows on any bytes.
#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

#include "front_end/RtfReader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A document lays out its text with fonts, which need a GUI application; no screen is used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QTextDocument document;
  QVReadRtf(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
            document);
  (void)document.toPlainText();
  return 0;
}
