// The post of update information: the form sent to the configured server once the update is
// done, and the server's answer kept for the application.
#include <QCoreApplication>
#include <QThread>

#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/internet.h"
#include "platform/system.h"

namespace {

// libcurl results (after platform::kInternetErrorBase) that mean the server was never reached,
// and those that mean no request could be formed from Server and Action.
constexpr int kCurlUnsupportedProtocol = 1;
constexpr int kCurlMalformedUrl = 3;
constexpr int kCurlCannotResolveProxy = 5;
constexpr int kCurlCannotResolveHost = 6;
constexpr int kCurlCannotConnect = 7;
constexpr int kCurlTimedOut = 28;  // with no receive time-out set, only the connect can time out

void ProcessPendingEvents() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) QCoreApplication::processEvents();
}

}  // namespace

void TQV_WebUpdater::DoPostUpdateInfo() {
  TPostUpdateInfo* info = FPostUpdateInfo;
  if (info->Server().isEmpty() || info->Action().isEmpty()) return;

  platform::SessionOptions options;
  options.agent = FAgent;  // the proxy stays empty: the system's settings
  auto session = platform::Session::open(options);
  if (!session) {
    Report(qvr::PostServerUnreachable);
    return;
  }
  // Connecting and sending are one step here; the failure's code tells which part failed.
  auto request = session->openPost(info->Server(), FPostPort, info->Action(), info->Data());
  if (!request) {
    switch (platform::lastError().code - platform::kInternetErrorBase) {
      case kCurlCannotResolveProxy:
      case kCurlCannotResolveHost:
      case kCurlCannotConnect:
      case kCurlTimedOut:
        Report(qvr::PostServerUnreachable);
        return;
      case kCurlUnsupportedProtocol:
      case kCurlMalformedUrl:
        Report(qvr::PostRequestFailed);
        return;
      default:
        info->SetPostResult(QByteArray());  // the send failed
        return;
    }
  }

  QByteArray result;
  char block[platform::kInternetBlockSize];
  for (;;) {
    ProcessPendingEvents();
    const int n = request->read(block, sizeof block);
    if (n <= 0) break;
    result.append(block, n);
  }
  info->SetPostResult(result);
}
