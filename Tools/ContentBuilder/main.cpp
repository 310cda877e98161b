// orvix_content_builder [--shipping] [--showcase] [--render-node-scene] [--without-kit] [--analytics-url URL]
// <data folder>: writes the player's data folder; --shipping leaves the serialized files only inside the data
// archive; --showcase adds the render showcase to the first scene; --render-node-scene starts the folder in the
// render nodes' replay scene; --without-kit leaves the publisher's kit out (to measure its start-up against);
// --analytics-url aims the analytics client (in test mode) at URL/config and URL/v1/events.
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptingBridge/ManagedEngineServices.h"
#include "Tools/ContentBuilder/Build/AnalyticsContent.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/GameContent.h"

// The build runs this tool with no suppression file, and the software GL driver's shader compiler, which
// checks every variant, keeps allocations the leak scan cannot reach.
#if defined(__SANITIZE_ADDRESS__)
#define ORVIX_CONTENT_LEAK_SCAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_CONTENT_LEAK_SCAN 1
#endif
#endif
#ifdef ORVIX_CONTENT_LEAK_SCAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libLLVM\n"; }
#endif

int main(int argc, char** argv)
{
    bool shipping = false, showcase = false;
    FirstScene first = FirstScene::Tower;
    const char* folder = nullptr;
    bool usage = false;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp(argv[i], "--shipping") == 0)
            shipping = true;
        else if (strcmp(argv[i], "--showcase") == 0)
            showcase = true;
        else if (strcmp(argv[i], "--render-node-scene") == 0)
            first = FirstScene::RenderNodes;
        else if (strcmp(argv[i], "--without-kit") == 0)
            SetBuildWithoutKit(true);
        else if (strcmp(argv[i], "--analytics-url") == 0 && i + 1 < argc && argv[i + 1][0] != '-')
            SetAnalyticsUrl(argv[++i]);
        else if (argv[i][0] != '-' && folder == nullptr)
            folder = argv[i];
        else
            usage = true;
    }
    if (usage || folder == nullptr)
    {
        fprintf(stderr, "usage: orvix_content_builder [--shipping] [--showcase] [--render-node-scene] [--without-kit] [--analytics-url URL] "
                        "<data folder>\n");
        return 2;
    }
    RuntimeInitialize();
    InitializeEngine();
    CreatePathNamePersistentManager();
    bool ok;
    {
        ContentBuildResult result;
        ok = BuildPlayerData(folder, &result, shipping, showcase, first);
        if (ok)
            ConsolePrint("Built %d objects into %zu files in %s\n", result.objectCount, result.files.size(), folder);
    }
    CleanupEngine();
    // The managed runtime stops its finalizers before the allocators they use are torn down.
    ShutdownScriptingManager();
    DestroyPathNamePersistentManager();
    RuntimeCleanup();
    return ok ? 0 : 1;
}
