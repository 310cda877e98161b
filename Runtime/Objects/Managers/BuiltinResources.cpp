/*
 * Finds the engine's built-in objects by class and name, loading each one on first request.
 * Registration copies the fixed rows, asks the persistent manager for an instance ID for each and
 * sorts the entries; look-ups then search them by halves. Because those IDs belong to one
 * persistent manager, they are fetched again when its generation changes. A single manager object
 * is created at runtime initialisation or on first use, whichever comes first. Its destructor does
 * not touch loaded objects, so DestroyBuiltinResources has to run before it goes.
 */
#include "Runtime/Objects/Managers/BuiltinResources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Objects/Core/Type.h"

namespace
{
// These must equal the classID of the registered types, because look-ups compare them with
// type->classID and pass them to FindTypeByClassID.
enum : int32_t
{
    kShaderID = 48,
    kTexture2DID = 28,
    kMaterialID = 21,
    kFontID = 128,
    kMeshID = 43,
    kSpriteID = 213,
    kMonoScriptID = 115,
    kComputeShaderID = 72,
    kMonoBehaviourID = 114,
};

// One resource of the file. A name alone does not identify it: "Arial.ttf" is a material, a font
// and a texture, so name and class together form the key and each pair should appear once.
struct Row
{
    int64_t id;
    // Entries keep this pointer rather than a copy, so it has to be a string literal or something
    // else that lives as long as the program.
    const char* name;
    int32_t classID;
};

// Registration order; the identifiers are those the resource file was built with.
const Row kRows[] = {
    {17, "Internal-ErrorShader.shader", kShaderID},
    {68, "Internal-Clear.shader", kShaderID},
    {69, "Internal-Colored.shader", kShaderID},
    {10001, "Soft.psd", kTexture2DID},
    {10100, "Arial.ttf", kMaterialID},
    {10101, "Font.shader", kShaderID},
    {10102, "Arial.ttf", kFontID},
    {10103, "Arial.ttf", kTexture2DID},
    {10202, "Cube.fbx", kMeshID},
    {10206, "New-Cylinder.fbx", kMeshID},
    {10207, "New-Sphere.fbx", kMeshID},
    {10208, "New-Capsule.fbx", kMeshID},
    {10209, "New-Plane.fbx", kMeshID},
    {10210, "Quad.fbx", kMeshID},
    {10211, "icosphere.fbx", kMeshID},
    {10212, "icosahedron.fbx", kMeshID},
    {10213, "pyramid.fbx", kMeshID},
    {10200, "Sphere.fbx", kMeshID},
    {10203, "Cylinder.fbx", kMeshID},
    {10204, "Plane.fbx", kMeshID},
    {10205, "Capsule.fbx", kMeshID},
    {10401, "EscToExit_back.png", kTexture2DID},
    {10402, "EscToExit_text.png", kTexture2DID},
    {10411, "WarningSign.psd", kTexture2DID},
    {10403, "OrvixSplash-cube.png", kTexture2DID},
    {10404, "OrvixSplash-cube.png", kSpriteID},
    // The skin is a behaviour of the script-side skin class (its script at 12001).
    {11000, "GameSkin/GameSkin.guiskin", kMonoBehaviourID},
    {11001, "GameSkin/box.png", kTexture2DID},
    {11002, "GameSkin/button active.png", kTexture2DID},
    {11003, "GameSkin/button hover.png", kTexture2DID},
    {11004, "GameSkin/button on hover.png", kTexture2DID},
    {11005, "GameSkin/button on.png", kTexture2DID},
    {11006, "GameSkin/button.png", kTexture2DID},
    {11007, "GameSkin/horizontal scrollbar thumb.png", kTexture2DID},
    {11008, "GameSkin/horizontal scrollbar.png", kTexture2DID},
    {11009, "GameSkin/horizontalslider.png", kTexture2DID},
    {11010, "GameSkin/slider thumb active.png", kTexture2DID},
    {11011, "GameSkin/slider thumb.png", kTexture2DID},
    // The file was built with this spelling.
    {11012, "GameSkin/slidert humb hover.png", kTexture2DID},
    {11013, "GameSkin/toggle active.png", kTexture2DID},
    {11014, "GameSkin/toggle hover.png", kTexture2DID},
    {11015, "GameSkin/toggle on hover.png", kTexture2DID},
    {11016, "GameSkin/toggle on.png", kTexture2DID},
    {11017, "GameSkin/toggle on active.png", kTexture2DID},
    {11018, "GameSkin/toggle.png", kTexture2DID},
    {11019, "GameSkin/vertical scrollbar thumb.png", kTexture2DID},
    {11020, "GameSkin/vertical scrollbar.png", kTexture2DID},
    {11021, "GameSkin/verticalslider.png", kTexture2DID},
    {11022, "GameSkin/window on.png", kTexture2DID},
    {11023, "GameSkin/window.png", kTexture2DID},
    {11024, "GameSkin/textfield.png", kTexture2DID},
    {11025, "GameSkin/textfield on.png", kTexture2DID},
    {11026, "GameSkin/textfield hover.png", kTexture2DID},
    {11981, "VisualContainerAsset", kMonoScriptID},
    {11982, "IMGUIContainerAsset", kMonoScriptID},
    {11983, "ButtonAsset", kMonoScriptID},
    {11984, "ImageAsset", kMonoScriptID},
    {11985, "LabelAsset", kMonoScriptID},
    {11986, "PanelAsset", kMonoScriptID},
    {11987, "RepeatButtonAsset", kMonoScriptID},
    {11988, "ScrollerAsset", kMonoScriptID},
    {11989, "ScrollerButtonAsset", kMonoScriptID},
    {11990, "ScrollViewAsset", kMonoScriptID},
    {11991, "SliderAsset", kMonoScriptID},
    {11992, "TextFieldAsset", kMonoScriptID},
    {11993, "ToggleAsset", kMonoScriptID},
    {11996, "VisualTreeAsset", kMonoScriptID},
    {11997, "StyleSheet", kMonoScriptID},
    {11998, "DeveloperConsole", kMonoScriptID},
    {12001, "GUISkin", kMonoScriptID},
    {15000, "VR/OrvixSplash-HolographicTrackingLoss.png", kTexture2DID},
    {13312, "Tile", kMonoScriptID},
    {13313, "TileBase", kMonoScriptID},
    {17000, "internalskinning.compute", kComputeShaderID},
};

// By name (bytes), then class ID.
bool EntryLess(const BuiltinResourceEntry& a, const char* name, int32_t classID)
{
    // The sort and the search both use this order and must go on agreeing. The three "Arial.ttf"
    // entries come out as class 21, 28, 128.
    const int c = strcmp(a.name, name);
    return c != 0 ? c < 0 : a.classID < classID;
}

BuiltinResourceManager* s_BuiltinResourceManager = nullptr;

// The table lives from runtime initialisation to runtime clean-up; the graphics start-up fills it and the
// graphics shutdown destroys what it loaded.
void InitializeBuiltinResources(void*)
{
    CreateBuiltinResourceManager();
}

void CleanupBuiltinResources(void*)
{
    DestroyBuiltinResourceManager();
}

// This object is what ties the two callbacks to runtime start-up and clean-up; nothing else here
// calls them.
RuntimeInitializeAndCleanupRegistrar s_BuiltinResources(&InitializeBuiltinResources, &CleanupBuiltinResources);
} // namespace

BuiltinResourceManager::BuiltinResourceManager()
    : m_Entries(kMemResource)
    , m_Registered(false)
{
}

// May be called again: the entries are rebuilt from the rows and the registration count goes up,
// but objects loaded earlier are left alone.
void BuiltinResourceManager::RegisterBuiltinResources()
{
    // Set before the loop, since each instance ID is asked for by this path and the row's
    // identifier.
    m_ResourceFilePath = "Library/orvix default resources";
    m_Registered = true;
    ++m_Registrations;
    m_Entries.clear();
    m_Entries.reserve(sizeof(kRows) / sizeof(kRows[0]));
    for (const Row& row : kRows)
    {
        BuiltinResourceEntry entry;
        entry.name = row.name;
        entry.classID = row.classID;
        entry.localIdentifierInFile = row.id;
        entry.instanceID = PersistentManagerGetInstanceID(m_ResourceFilePath.c_str(), row.id);
        m_Entries.push_back(entry);
    }
    // Marks the IDs just fetched as current, so look-ups do not fetch them again until another
    // persistent manager is installed.
    m_Generation = GetPersistentManagerGeneration();
    // The look-up's binary search needs this order. Being stable, the sort would leave the row
    // listed first in front if two rows ever shared a name and class.
    std::stable_sort(m_Entries.begin(), m_Entries.end(),
        [](const BuiltinResourceEntry& a, const BuiltinResourceEntry& b) { return EntryLess(a, b.name, b.classID); });
}

void BuiltinResourceManager::RefreshInstanceIDs() const
{
    const uint32_t generation = GetPersistentManagerGeneration();
    // Without a registered table there is neither a file path nor any entry to refresh.
    if (!m_Registered || generation == m_Generation)
        return;
    m_Generation = generation;
    // Only the IDs change; they are no part of the sort key, so the entries stay in order.
    for (BuiltinResourceEntry& entry : m_Entries)
        entry.instanceID = PersistentManagerGetInstanceID(m_ResourceFilePath.c_str(), entry.localIdentifierInFile);
}

// The reference stays tied to the live table: IDs read through it are current as of this call, and
// registering or destroying the resources empties the array behind it.
const dynamic_array<BuiltinResourceEntry>& BuiltinResourceManager::GetEntries() const
{
    RefreshInstanceIDs();
    return m_Entries;
}

Object* BuiltinResourceManager::GetBuiltinResource(const Type* type, const char* name)
{
    // A class with no native counterpart matches no entry and reports like any other miss.
    return GetBuiltinResource(type ? type->classID : static_cast<int32_t>(kUndefinedClassID), name);
}

Object* BuiltinResourceManager::GetBuiltinResource(int32_t classID, const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The splash texture is asked for before start-up registers the table.
    if (!m_Registered && strcmp(name, "Soft.psd") != 0)
        return nullptr;
    RefreshInstanceIDs();

    int32_t instanceID = 0;
    // This finds the first entry not below the request, which may be a different one, hence the
    // full check after it. "Arial.ttf" with class 28 lands on the texture; with class 43 it lands
    // on the font, class 128, and is rejected.
    auto it = std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
        [classID](const BuiltinResourceEntry& e, const char* n) { return EntryLess(e, n, classID); });
    if (it != m_Entries.end() && strcmp(it->name, name) == 0 && it->classID == classID)
        instanceID = it->instanceID;

    Object* object = nullptr;
    if (instanceID != 0)
    {
        // An object already in memory is returned as it is; only a missing one is loaded from the
        // file.
        object = FindRegisteredObject(instanceID);
        if (object == nullptr)
            object = FindOrLoadObjectByInstanceID(instanceID);
    }
    const Type* type = FindTypeByClassID(classID);
    // The table class must match exactly, but the object may be of a derived class. This test is
    // what makes the static_cast in the GetBuiltinResource template valid. A class that has no
    // type in this player counts as a miss.
    if (object != nullptr && type != nullptr && object->GetType()->IsDerivedFrom(type))
        return object;

    // An unknown name, a failed load and an object of the wrong class all end here with the same
    // message.
    CoreString message("The resource ");
    message += name;
    message += " could not be loaded from the resource file!";
    ReportLogMessage(message.c_str(), 0, "", 0, kLogModeError, 0);
    return nullptr;
}

void BuiltinResourceManager::DestroyBuiltinResources()
{
    // Has to come before the flag is cleared, because an unregistered table is not refreshed, and
    // IDs from a former persistent manager could miss the loaded objects or hit others.
    RefreshInstanceIDs();
    // Looks only among objects in memory, so shutdown does not load a resource just to destroy it.
    for (const BuiltinResourceEntry& entry : m_Entries)
        if (Object* object = FindRegisteredObject(entry.instanceID))
            DestroyObjectAndFree(object);
    m_Entries.clear();
    // The table is gone: look-ups answer as before registration until it is registered again.
    m_Registered = false;
}

// Asking again after DestroyBuiltinResourceManager makes a new, unregistered manager, so a
// reference must not be kept across that call.
BuiltinResourceManager& GetBuiltinResourceManager()
{
    if (s_BuiltinResourceManager == nullptr)
        CreateBuiltinResourceManager();
    return *s_BuiltinResourceManager;
}

void CreateBuiltinResourceManager()
{
    // First use may come before the initialisation callback; the callback must then keep the
    // existing manager and its table.
    if (s_BuiltinResourceManager != nullptr)
        return;
    void* memory = AllocateWithLabel(sizeof(BuiltinResourceManager), alignof(BuiltinResourceManager), kMemResource,
        kAllocateOptionNone, __FILE__, __LINE__);
    s_BuiltinResourceManager = new (memory) BuiltinResourceManager();
}

void DestroyBuiltinResourceManager()
{
    if (s_BuiltinResourceManager == nullptr)
        return;
    // The object was built in place in labelled memory, so its destructor is called by hand and
    // the memory goes back under the label it was allocated with.
    s_BuiltinResourceManager->~BuiltinResourceManager();
    FreeWithLabel(s_BuiltinResourceManager, kMemResource);
    s_BuiltinResourceManager = nullptr;
}
