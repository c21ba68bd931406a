#include "platform/network_state.h"

#include <QString>

#include <optional>

#include "platform/process.h"
#include "platform/system.h"

namespace platform {
namespace {

bool proxyConfigured() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    if (!environmentVariable(name).isEmpty()) return true;
  }
  return false;
}

}  // namespace

ConnectionState connectionState() {
  ConnectionState s;
  const std::optional<QByteArray> out =
      outputOf(QStringLiteral("nmcli"),
               {QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("STATE"),
                QStringLiteral("general")},
               2000);
  if (!out) return s;
  const QString state = QString::fromUtf8(*out).trimmed();
  // "connected", "connected (local only)", "connected (site only)": the network is there,
  // which is all an update server on the local network needs.
  if (state.startsWith(QLatin1String("connected"))) {
    s.state = NetworkState::Online;
    s.flags = kConnectionLan | (proxyConfigured() ? kConnectionProxy : 0);
  } else if (state == QLatin1String("disconnected") || state == QLatin1String("asleep")) {
    s.state = NetworkState::Offline;
    s.flags = kConnectionOffline;
  }
  return s;
}

int autodial(int) {
  return -1;
}
int autodialHangup(int) {
  return -1;
}

}  // namespace platform
