/*
 * Collects live objects for one path name and writes them as a serialized file. CreateObject and
 * AddObject fill the list, and both tie an object to an identifier the manager maps to this path.
 * Write then streams each object between BeginWritingFile and EndWritingFile, while the manager
 * records the references it translates. Those records are checked before anything goes to disk.
 */
#include "Runtime/Loading/ObjectFileWriter.h"

#include <algorithm>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Objects/Core/PersistentManager.h"
#include "Runtime/Serialization/SerializedFile/SerializedFileWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"

namespace
{
// Optional hook: while it is null, objects are written without a script entry.
ObjectScriptFunction s_ScriptOf = nullptr;
} // namespace

void SetObjectFileWriterScriptFunction(ObjectScriptFunction function) { s_ScriptOf = function; }

ObjectFileWriter::ObjectFileWriter(PathNamePersistentManager& manager, const char* pathName, uint32_t options)
    : m_Manager(manager), m_PathName(pathName, kMemSerialization), m_Options(options), m_Objects(kMemSerialization),
      m_ExternalReferences(kMemSerialization)
{
}

// The instance ID comes from the manager's mapping of path and local identifier, so later
// references to the object resolve to this file. A live object already under that ID is refused,
// and a null or unproducible type gives null.
Object* ObjectFileWriter::CreateObject(const Type* type, int64_t localIdentifier)
{
    const int32_t instanceID = m_Manager.GetInstanceID(m_PathName.c_str(), localIdentifier);
    if (FindRegisteredObject(instanceID))
    {
        ErrorStringFormat("'%s' already has an object with local identifier %lld.", m_PathName.c_str(), static_cast<long long>(localIdentifier));
        return nullptr;
    }
    Object* object = ObjectProduce(type, type, instanceID, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
    {
        ErrorStringFormat("Could not create an object of class %s for '%s'.", type ? type->name : "(none)", m_PathName.c_str());
        return nullptr;
    }
    object->Reset();
    object->SetIsPersistent(true);
    m_Objects.push_back(object);
    return object;
}

// Adding the same object twice keeps one list entry and still returns true.
bool ObjectFileWriter::AddObject(Object& object)
{
    SerializedObjectIdentifier identifier;
    const int32_t fileIndex = m_Manager.FindOrInsertPathName(m_PathName.c_str(), true);
    if (!m_Manager.InstanceIDToIdentifier(object.GetInstanceID(), identifier) || identifier.fileIndex != fileIndex)
    {
        ErrorStringFormat("The object %s (instance ID %d) is not stored in '%s'.", object.GetClassName(), object.GetInstanceID(), m_PathName.c_str());
        return false;
    }
    if (std::find(m_Objects.begin(), m_Objects.end(), &object) == m_Objects.end())
        m_Objects.push_back(&object);
    return true;
}

bool ObjectFileWriter::Write(const char* filePath)
{
    SerializedFileWriter writer;
    const int32_t fileIndex = m_Manager.FindOrInsertPathName(m_PathName.c_str(), true);
    dynamic_array<int64_t> written(kMemTempAlloc);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bool ok = true;
    m_ExternalReferences.clear();
    // References can be turned into file form just while a write is active, so this precedes the
    // first script lookup and transfer.
    m_Manager.BeginWritingFile(m_PathName.c_str(), writer);
    for (Object* object : m_Objects)
    {
        SerializedObjectIdentifier identifier;
        m_Manager.InstanceIDToIdentifier(object->GetInstanceID(), identifier);
        const int32_t classID = object->GetType()->classID;
        // An index of -1 marks a type entry without a script.
        int16_t scriptIndex = -1;
        int32_t scriptID = 0;
        uint8_t scriptHash[16] = {};
        if (s_ScriptOf && s_ScriptOf(*object, scriptID, scriptHash) && scriptID != 0)
        {
            const SerializedObjectRef script = InstanceIDToSerializedRef(scriptID);
            scriptIndex = writer.AddScriptType(script.fileIndex, script.localIdentifierInFile);
        }
        // Objects with equal class and script index share one type entry, whose tree is built from
        // the first of them. Two behaviours with different scripts therefore get two entries.
        int32_t type = writer.FindType(classID, scriptIndex);
        if (type < 0)
        {
            TypeTree tree(kMemTempAlloc);
            BuildObjectTypeTree(*object, tree, m_Options);
            type = static_cast<int32_t>(writer.AddType(classID, &tree, scriptIndex, scriptHash));
        }
        bytes.clear();
        MemoryCacheWriter cache(bytes);
        BinaryStreamWriter transfer(kReadWriteFromSerializedFile | m_Options, kSerializedFileTargetPlatform);
        transfer.SetCachedWriter(cache);
        TransferObjectWrite(*object, transfer);
        if (!transfer.CompleteWriting())
        {
            ErrorString("Error while writing serialized data.");
            ok = false;
        }
        // AddObject stands left of the && so that it runs even after an earlier failure, and the
        // loop goes on to report further errors.
        ok = writer.AddObject(identifier.localIdentifier, static_cast<uint32_t>(type), bytes.data(), static_cast<uint32_t>(bytes.size())) && ok;
        written.push_back(identifier.localIdentifier);
    }
    // Both lists are copied out here, while the write is still open, and judged afterwards.
    const dynamic_array<int32_t> unresolved = m_Manager.GetUnresolvedWrites();
    const dynamic_array<SerializedObjectIdentifier> references = m_Manager.GetWrittenReferences();
    m_Manager.EndWritingFile();

    for (int32_t id : unresolved)
    {
        Object* target = FindRegisteredObject(id);
        ErrorStringFormat("'%s' refers to %s (instance ID %d), which is not stored in any file.", m_PathName.c_str(),
            target ? target->GetClassName() : "an object", id);
        ok = false;
    }
    // Sorted for the binary search below, since objects are written in the order they were added.
    std::sort(written.begin(), written.end());
    for (const SerializedObjectIdentifier& reference : references)
    {
        // References to other files can't be judged from here; they are kept for
        // GetExternalReferences.
        if (reference.fileIndex != fileIndex)
        {
            m_ExternalReferences.push_back(reference);
            continue;
        }
        if (!std::binary_search(written.begin(), written.end(), reference.localIdentifier))
        {
            ErrorStringFormat("'%s' refers to its own object %lld, which is not written.", m_PathName.c_str(),
                static_cast<long long>(reference.localIdentifier));
            ok = false;
        }
    }
    // With any error reported above, no file is written at all.
    if (!ok)
        return false;
    return writer.WriteToFile(filePath);
}
