#include "Modules/Networking/Legacy/NetworkTransport.h"

#include <ctime>
#include <mutex>

#include "Runtime/Foundation/Logging/LogAssert.h"

class NetworkTransportManager
{
public:
    bool running = false;
};

namespace
{
NetworkTransportManager* s_TransportManager = nullptr;
std::mutex s_RandomMutex;
bool s_RandomSeeded = false;
uint32_t s_X[4];
} // namespace

NetworkTransportManager* GetNetworkTransportManager() { return s_TransportManager; }

void NetworkTransportCleanup()
{
    // No transport was ever made: the player-loop hook and the pause callbacks stay as they are.
    if (s_TransportManager == nullptr)
        return;
    delete s_TransportManager;
    s_TransportManager = nullptr;
}

void NetworkTransportOnPause(bool paused)
{
    if (paused && s_TransportManager != nullptr && s_TransportManager->running)
        LogString("Network layer will still work after application suspends");
}

void NetworkTransportSeedRandom(uint32_t seconds)
{
    std::lock_guard<std::mutex> lock(s_RandomMutex);
    s_X[0] = seconds;
    for (int i = 1; i < 4; ++i)
        s_X[i] = 1812433253u * s_X[i - 1] + 1u;
    s_RandomSeeded = true;
}

uint32_t NetworkTransportRandom()
{
    if (!s_RandomSeeded)
        NetworkTransportSeedRandom(static_cast<uint32_t>(time(nullptr)));
    std::lock_guard<std::mutex> lock(s_RandomMutex);
    const uint32_t t = s_X[0] ^ (s_X[0] << 11);
    s_X[0] = s_X[1];
    s_X[1] = s_X[2];
    s_X[2] = s_X[3];
    s_X[3] = s_X[3] ^ (s_X[3] >> 19) ^ t ^ (t >> 8);
    return s_X[3];
}
