// An engine that prints every report as "code status error text", one a line, on standard
// output, for the publisher's tool.
#pragma once

#include <QTextStream>

#include "engine/QVWeb_update.h"

class TQVReportingEngine : public TQV_WebUpdater {
 public:
  TQVReportingEngine() {
    SetOnStatus([this](TObject*, const QString& message, int status, int err) {
      QTextStream(stdout) << FReportCode << ' ' << status << ' ' << err << ' ' << message
                          << Qt::endl;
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
