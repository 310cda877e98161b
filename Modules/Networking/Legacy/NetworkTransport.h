#pragma once
// The engine's low-level network transport. Nothing in this engine creates its manager; the module keeps
// the shut-down path, which finds no manager and returns.
#include <cstdint>

class NetworkTransportManager;

// Null unless a transport was created.
NetworkTransportManager* GetNetworkTransportManager();
void NetworkTransportCleanup();
// The transport's pause callback.
void NetworkTransportOnPause(bool paused);

// The transport's random source: xorshift128 seeded from the wall clock on first use.
uint32_t NetworkTransportRandom();
void NetworkTransportSeedRandom(uint32_t seconds);
