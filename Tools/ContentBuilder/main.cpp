// orvix_content_builder [--shipping] <data folder>: writes the player's data folder; --shipping leaves the
// serialized files only inside the data archive.
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Objects/Player/PlayerStartup.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"

int main(int argc, char** argv)
{
    const bool shipping = argc == 3 && strcmp(argv[1], "--shipping") == 0;
    const char* folder = argv[argc - 1];
    if ((argc != 2 && !shipping) || folder[0] == '-')
    {
        fprintf(stderr, "usage: orvix_content_builder [--shipping] <data folder>\n");
        return 2;
    }
    RuntimeInitialize();
    InitializeEngine();
    CreatePathNamePersistentManager();
    bool ok;
    {
        ContentBuildResult result;
        ok = BuildPlayerData(folder, &result, shipping);
        if (ok)
            ConsolePrint("Built %d objects into %zu files in %s\n", result.objectCount, result.files.size(), folder);
    }
    CleanupEngine();
    DestroyPathNamePersistentManager();
    RuntimeCleanup();
    return ok ? 0 : 1;
}
