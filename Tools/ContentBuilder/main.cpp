// orvix_content_builder <data folder>: writes the player's data folder.
#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Player/PlayerStartup.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-')
    {
        fprintf(stderr, "usage: orvix_content_builder <data folder>\n");
        return 2;
    }
    RuntimeInitialize();
    InitializeEngine();
    CreatePathNamePersistentManager();
    bool ok;
    {
        ContentBuildResult result;
        ok = BuildPlayerData(argv[1], &result);
        if (ok)
            ConsolePrint("Built %d objects into %zu files in %s\n", result.objectCount, result.files.size(), argv[1]);
    }
    CleanupEngine();
    DestroyPathNamePersistentManager();
    RuntimeCleanup();
    return ok ? 0 : 1;
}
