// The post of update information: the form sent to the configured server once the update is
// done, and the server's answer kept for the application.
#include "engine/QVMessages.h"
#include "engine/QVWeb_update.h"
#include "platform/internet.h"
#include "platform/system.h"

void TQV_WebUpdater::DoPostUpdateInfo() {
  TPostUpdateInfo* info = FPostUpdateInfo;
  if (info->Server().isEmpty() || info->Action().isEmpty()) return;

  platform::SessionOptions options;
  options.agent = FAgent;  // the proxy stays empty: the system's settings
  options.waitHook = [this] { return PollWhileWaiting(); };
  auto session = platform::Session::open(options);
  if (!session) {
    Report(qvr::PostServerUnreachable);
    return;
  }
  // Connecting and sending are one step here; the failure's code tells which part failed.
  auto request = session->openPost(info->Server(), FPostPort, info->Action(), info->Data());
  if (!request) {
    using F = TQVFailureKind;
    switch (platform::lastFailure().Kind) {
      case F::NameLookup:
      case F::NoNetwork:
      case F::ConnectionRefused:
      case F::TimedOut:
        Report(qvr::PostServerUnreachable);
        return;
      case F::BadAddress:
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
    PollWhileWaiting();
    const int n = request->read(block, sizeof block);
    if (n <= 0) break;
    result.append(block, n);
  }
  info->SetPostResult(result);
}
