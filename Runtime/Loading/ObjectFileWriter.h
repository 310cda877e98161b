#pragma once
// Writes live objects into one serialized file with their own transfer routines, the way the build does:
// references in file form, type trees present, objects at the local identifiers the persistent manager
// gave their instance IDs. Every reference written must resolve: one to an object the manager does not
// know, or to an object of this file that is not written, fails the write.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Loading/PathNamePersistentManager.h"

// The script a stored object is an instance of (a script component's), for its type entry: the script
// asset's instance ID and the 16-byte hash of the script's stored layout. Installed by the scripting layer.
typedef bool (*ObjectScriptFunction)(Object& object, int32_t& scriptInstanceID, uint8_t hash[16]);
void SetObjectFileWriterScriptFunction(ObjectScriptFunction function);

class ObjectFileWriter
{
public:
    // pathName is the name the engine opens the file by ("level0", "globalgamemanagers.assets", ...).
    ObjectFileWriter(PathNamePersistentManager& manager, const char* pathName, uint32_t options = 0);

    // The object's instance ID must be one the manager gave for (pathName, local identifier).
    bool AddObject(Object& object);
    // Creates an object of the class at (pathName, localIdentifier), registered and marked persistent.
    template<class T>
    T* CreateObject(int64_t localIdentifier)
    {
        return static_cast<T*>(CreateObject(T::GetTypeStatic(), localIdentifier));
    }
    Object* CreateObject(const Type* type, int64_t localIdentifier);

    bool Write(const char* filePath);
    // References written into other files, for a check once every file is written.
    const dynamic_array<SerializedObjectIdentifier>& GetExternalReferences() const { return m_ExternalReferences; }
    const CoreString& GetPathName() const { return m_PathName; }

private:
    PathNamePersistentManager& m_Manager;
    CoreString m_PathName;
    uint32_t m_Options;
    dynamic_array<Object*> m_Objects;
    dynamic_array<SerializedObjectIdentifier> m_ExternalReferences;
};
