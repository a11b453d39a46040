// How both ends tell a live peer from a gone one across a slow, lossy link.
#pragma once

#include <enet/enet.h>

#include "platform/net/messages.h"

namespace ironfury::net {

// ENet's own timeout, which counts retransmissions, is left long, so a lossy link only slows a
// packet down and never ends the connection; silence (silenceLimitMs) does.
constexpr enet_uint32 kPeerTimeoutLimit = 1024, kPeerTimeoutMinMs = 30000, kPeerTimeoutMaxMs = 60000;
// ENet pings only while nothing reliable waits for an acknowledgement, and backs off each
// retransmission twofold: after a few losses in a row both ends could fall silent for seconds.
// While it waits so, a ping of our own this often keeps a datagram crossing each way.
constexpr enet_uint32 kHeartbeatMs = 250;
// ENet pings a peer it has heard nothing from for its interval. A watcher's link carries the feed
// every 2 s, and the feed and its acknowledgement are heard both ways: with the host's interval
// past the feed's, a match needs no pings at all. Otherwise the host pings, and the watcher's
// longer interval keeps it from pinging too (each ping heard resets the other's wait). A lost
// ping is sent again within a heartbeat, well inside the watcher's silence limit.
constexpr enet_uint32 kHostPingsWatcherMs = 2500;
constexpr enet_uint32 kWatcherPingsHostMs = 3000;
static_assert(kWatcherPingsHostMs < kWatcherSilenceLimitMs);

// ENet's clock in milliseconds wraps; a time a little ahead of `now` counts as just now.
inline enet_uint32 msSince(enet_uint32 now, enet_uint32 then) { return now - then >= 86'400'000 ? 0 : now - then; }

inline void configureTimeouts(ENetPeer* peer) {
  enet_peer_timeout(peer, kPeerTimeoutLimit, kPeerTimeoutMinMs, kPeerTimeoutMaxMs);
}

inline bool silentTooLong(const ENetPeer* peer, enet_uint32 now, Role role) {
  return msSince(now, peer->lastReceiveTime) > silenceLimitMs(role);
}

// Pings a peer quiet both ways for a heartbeat while ENet waits to retransmit (and says whether it
// did); idle, ENet's own pings suffice.
inline bool keepAlive(ENetPeer* peer, enet_uint32 now) {
  if (enet_list_empty(&peer->sentReliableCommands)) return false;
  if (msSince(now, peer->lastReceiveTime) < kHeartbeatMs || msSince(now, peer->lastSendTime) < kHeartbeatMs) return false;
  enet_peer_ping(peer);
  return true;
}

}  // namespace ironfury::net
