#pragma once
// The fixed table of the engine's own resource file: code and scripts reach the error shader, the default
// font, primitive meshes, splash and GUI-skin textures by (class, name). The table is registered once at
// engine initialisation and read-only afterwards; its loaded objects are destroyed at shutdown.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class Object;
struct Type;

struct BuiltinResourceEntry
{
    const char* name;
    // Class IDs rather than type records: some classes of the table are not built into every player.
    int32_t classID;
    int64_t localIdentifierInFile;
    int32_t instanceID;
};

class BuiltinResourceManager
{
public:
    BuiltinResourceManager();

    void RegisterBuiltinResources();
    // The object, or null (with an error once the table is registered).
    Object* GetBuiltinResource(const Type* type, const char* name);
    Object* GetBuiltinResource(int32_t classID, const char* name);
    void DestroyBuiltinResources();

    bool IsRegistered() const { return m_Registered; }
    // Counts registrations, so that a holder of looked-up resources knows a new table came.
    uint32_t GetRegistrationCount() const { return m_Registrations; }
    const CoreString& GetResourceFilePath() const { return m_ResourceFilePath; }
    // The entries' instance IDs are those of the persistent manager installed now.
    const dynamic_array<BuiltinResourceEntry>& GetEntries() const;

private:
    // Instance IDs belong to the persistent manager that gave them: after another one is installed (the
    // player's manager replacing the build's, a test's fresh one) they are asked for again.
    void RefreshInstanceIDs() const;

    mutable dynamic_array<BuiltinResourceEntry> m_Entries;
    CoreString m_ResourceFilePath;
    mutable uint32_t m_Generation = 0;
    uint32_t m_Registrations = 0;
    bool m_Registered;
};

BuiltinResourceManager& GetBuiltinResourceManager();
void CreateBuiltinResourceManager();
void DestroyBuiltinResourceManager();

template<class T>
T* GetBuiltinResource(const char* name)
{
    return static_cast<T*>(GetBuiltinResourceManager().GetBuiltinResource(T::GetTypeStatic(), name));
}
