/*
 * Brings up the managed runtime on first use and then lets benchmarks switch the shared script
 * manager between assembly lists. The runtime start rests on the object model and file system, and
 * the UI set-up rests on the runtime, so each entry point first calls the one below it. The screen
 * and canvas managers are created only when none exists.
 */
#include "bench/BenchManagedRuntime.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "bench/BenchObjectModel.h"

bool EnsureBenchManagedRuntime()
{
    // The outcome is kept either way: after a failed start, later calls return false without
    // trying again.
    static const bool started = [] {
        EnsureBenchLoading();
        if (mr::IsInitialized())
            return true;
        // Static, so the scratch folder, which also holds the Managed directory, outlives this
        // lambda and goes at program exit.
        static BenchScratchFile metadata("global-metadata.dat");
        std::string error;
        if (!mr::WriteMetadataFile(metadata.path.c_str(), error))
            return false;
        const std::string managed = metadata.folder + "/Managed";
        std::filesystem::create_directories(managed);
        if (FILE* facade = fopen((managed + "/OrvixEngine.dll").c_str(), "wb"))
            fclose(facade);
        return MonoManagerInitializeRuntime(managed.c_str(), managed.c_str(), 0, nullptr);
    }();
    if (started)
        mr::EnsureThreadAttached();
    return started;
}

MonoManager& UseBenchAssemblies(std::initializer_list<const char*> names)
{
    mr::EnsureThreadAttached();
    MonoManager* manager = GetMonoManagerPtr() ? GetMonoManagerPtr() : ObjectProduce<MonoManager>();
    // Comparing the image count too forces a load when the names are set but their images are not.
    // The size test also keeps the indexing below in range, since `&&` stops once `same` is false.
    bool same = manager->m_AssemblyNames.size() == names.size() && manager->m_AssemblyImages.size() == names.size();
    size_t i = 0;
    for (const char* name : names)
        same = same && manager->m_AssemblyNames[i++] == name;
    if (same)
        return *manager;
    manager->m_AssemblyNames.clear();
    for (const char* name : names)
        manager->m_AssemblyNames.push_back(CoreString(name));
    // The order the manager's own load from disk follows.
    MonoManagerLoadAssemblies(*manager);
    SetUpCorlibScriptingClasses(*manager);
    MonoManagerBuildClassMaps(*manager);
    return *manager;
}

bool EnsureBenchUIRuntime()
{
    if (!EnsureBenchManagedRuntime())
        return false;
    UseBenchAssemblies({"OrvixEngine.dll", "OrvixEngine.CoreModule.dll", "OrvixEngine.UIModule.dll", "OrvixEngine.UI.dll"});
    if (GetScreenManagerPtr() == nullptr)
        CreateScreenManager();
    ScreenRecordSetScreenSize(800, 600, 1);
    if (GetCanvasManagerPtr() == nullptr)
        CreateCanvasManager();
    return true;
}
