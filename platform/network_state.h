// The machine's network state and dial-up, as the engine asks for them before it connects.
#pragma once

namespace platform {

// The machine's network state, as the desktop's network manager tells it.
enum class NetworkState {
  Unknown,  // the system offers no network state; counts as online
  Online,
  Offline,
};

// Connection flags, in the values the engine reports them with.
inline constexpr int kConnectionModem = 0x01;
inline constexpr int kConnectionLan = 0x02;
inline constexpr int kConnectionProxy = 0x04;
inline constexpr int kConnectionOffline = 0x20;

struct ConnectionState {
  NetworkState state = NetworkState::Unknown;
  int flags = 0;  // valid when Online: kConnectionLan, plus kConnectionProxy with a proxy set
  bool online() const { return state != NetworkState::Offline; }
};

// Asks NetworkManager (through nmcli, when installed) for the machine's state; Unknown when
// there is no network manager or it does not answer within two seconds.
ConnectionState connectionState();

// Dial-up connections do not exist here: both return -1, the value of a call the system does
// not offer (which the engine counts as a successful dial).
int autodial(int flags);
int autodialHangup(int reserved);

}  // namespace platform
