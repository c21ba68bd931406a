// An engine that prints every report as "code status error text", one a line, on standard
// output, for the publisher's tool.
#pragma once

#include <QTextStream>

#include "engine/QVWeb_update.h"

class TQVReportingEngine : public TQV_WebUpdater {
 public:
  TQVReportingEngine() {
    SetOnStatus([this](TObject*, const QString& message, int status, int err) {
      // One stream for all lines (a stream per line costs a system call of its own); each line
      // is flushed, so it comes out in order with the tool's other output.
      static QTextStream out(stdout);
      out << FReportCode << ' ' << status << ' ' << err << ' ' << message << '\n' << Qt::flush;
    });
  }

  // The status event carries no message code; remember it for the line.
  void ReportStatus(int Code, const QString& Text, int StatusCode, int ErrCode) override {
    FReportCode = Code;
    TQV_WebUpdater::ReportStatus(Code, Text, StatusCode, ErrCode);
  }

 private:
  int FReportCode = 0;
};
