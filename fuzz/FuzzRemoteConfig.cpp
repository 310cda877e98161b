// A remote configuration as the service sends it, delivered to the connect section's reader: whatever
// arrives, the lists the client acts on keep at least one entry and at most twenty.
#include <cstdint>
#include <string>

#include "Modules/Networking/Connect/ConnectClient.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
bool Quiet(int32_t, const char*, va_list) { return true; }

void ReadConnect(void* config, const char*, JsonTransferReader& reader)
{
    static_cast<OrvixEngine::Connect::ConnectConfig*>(config)->Read(reader);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetConsoleHook(&Quiet);
    using namespace OrvixEngine::Connect;
    ConfigListenerRegistry* registry = OrvixNew<ConfigListenerRegistry>(kMemCloudService);
    ConnectConfig config;
    registry->RegisterListener("connect", &ReadConnect, &config);
    registry->Deliver(CoreString(reinterpret_cast<const char*>(data), size));
    registry->Release();
    for (const std::vector<uint32_t>* list : {&config.appRunningTimeoutInSec, &config.session.dispatchRetryInSec})
    {
        if (list->empty() || list->size() > 20)
            __builtin_trap();
        for (uint32_t seconds : *list)
            if (seconds == 0)
                __builtin_trap();
    }
    return 0;
}
