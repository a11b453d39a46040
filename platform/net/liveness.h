// How both ends tell a live peer from a gone one across a slow, lossy link.
#pragma once

#include <enet/enet.h>

#include "platform/net/messages.h"

namespace ironfury::net {

// A peer heard from for this long is gone. ENet's own timeout, which counts retransmissions, is
// left long, so a lossy link only slows a packet down and never ends the connection.
constexpr enet_uint32 kSilenceLimitMs = kPeerSilenceLimitMs;
constexpr enet_uint32 kPeerTimeoutLimit = 1024, kPeerTimeoutMinMs = 30000, kPeerTimeoutMaxMs = 60000;
// ENet pings only while nothing reliable waits for an acknowledgement, and backs off each
// retransmission twofold: after a few losses in a row both ends could fall silent for seconds.
// While it waits so, a ping of our own this often keeps a datagram crossing each way.
constexpr enet_uint32 kHeartbeatMs = 250;
// A watcher's link carries the feed every 2 s and little else: ENet's default ping, every 500 ms
// each way, was most of its bytes. Still well inside the silence limit.
constexpr enet_uint32 kWatcherPingMs = 1000;

// ENet's clock in milliseconds wraps; a time a little ahead of `now` counts as just now.
inline enet_uint32 msSince(enet_uint32 now, enet_uint32 then) { return now - then >= 86'400'000 ? 0 : now - then; }

inline void configureTimeouts(ENetPeer* peer) {
  enet_peer_timeout(peer, kPeerTimeoutLimit, kPeerTimeoutMinMs, kPeerTimeoutMaxMs);
}

inline bool silentTooLong(const ENetPeer* peer, enet_uint32 now) {
  return msSince(now, peer->lastReceiveTime) > kSilenceLimitMs;
}

// Pings a peer quiet both ways for a heartbeat while ENet waits to retransmit; idle, ENet's own
// pings suffice.
inline void keepAlive(ENetPeer* peer, enet_uint32 now) {
  if (enet_list_empty(&peer->sentReliableCommands)) return;
  if (msSince(now, peer->lastReceiveTime) < kHeartbeatMs || msSince(now, peer->lastSendTime) < kHeartbeatMs) return;
  enet_peer_ping(peer);
}

}  // namespace ironfury::net
