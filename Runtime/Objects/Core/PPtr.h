#pragma once
// Object references. PPtr<T> holds an instance ID and loads on demand when dereferenced; ImmediatePtr<T>
// holds the pointer itself and resolves it while the referring object is read. Both are stored as
// "PPtr<T>" with "m_FileID" (int) and "m_PathID" (SInt64): the file form (file index, local identifier)
// when the transfer flags have bit 0, else the instance ID in m_FileID and 0 in m_PathID.
//
// A transfer kind used with these offers: static IsReading() / IsWriting() / IsRemapping(), GetFlags(),
// Transfer(value, name, metaFlags) for primitives, and for the remapping kind RemapInstanceID(id), which
// returns true when it wrote a new ID back.
#include <cstdint>
#include <cstdio>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/PersistentManager.h"

enum : uint32_t
{
    kTransferReferencesInFileForm = 1u << 0,
    kTransferLeaveOutHierarchy = 1u << 14,
    kTransferOnLoadingThread = 1u << 23,
};

enum : uint32_t
{
    kTransferMetaInternalPart = 0x1,
    kTransferMetaStrongReference = 0x40,
    kTransferMetaHierarchyLink = 0x41,
};

// Whether a kind remaps references. The stream, type-tree and converting kinds say so through
// IsRemapPPtrTransfer (false); test and remap kinds may say it through IsRemapping.
template<class TransferFunction>
constexpr bool TransferIsRemapping()
{
    if constexpr (requires { TransferFunction::IsRemapping(); })
        return TransferFunction::IsRemapping();
    else if constexpr (requires { TransferFunction::IsRemapPPtrTransfer(); })
        return TransferFunction::IsRemapPPtrTransfer();
    else
        return false;
}

// Stores or loads one reference; returns true when the instance ID may have changed (read or remapped).
template<class TransferFunction>
bool TransferPPtrInstanceID(int32_t& instanceID, TransferFunction& transfer)
{
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        return transfer.RemapInstanceID(instanceID);
    }
    else if constexpr (requires { requires TransferFunction::IsBuildingTypeTree(); })
    {
        // The native-offset map places m_FileID where the reference's instance ID lies; m_PathID has no
        // place in the object.
        int64_t pathID = 0;
        transfer.Transfer(instanceID, "m_FileID", kTransferMetaInternalPart);
        transfer.Transfer(pathID, "m_PathID", kTransferMetaInternalPart);
        return false;
    }
    else
    {
        int32_t fileID = 0;
        int64_t pathID = 0;
        const bool fileForm = (transfer.GetFlags() & kTransferReferencesInFileForm) != 0;
        if constexpr (TransferFunction::IsWriting())
        {
            if (fileForm)
            {
                SerializedObjectRef ref = InstanceIDToSerializedRef(instanceID);
                fileID = ref.fileIndex;
                pathID = ref.localIdentifierInFile;
            }
            else
            {
                fileID = instanceID;
            }
        }
        // A text reader leaves the reference as the caller had it when the text lacks m_FileID.
        if constexpr (TransferFunction::IsReading() && requires(TransferFunction& t) { t.GetSerializedVersion(); })
            if (!fileForm)
                fileID = instanceID;
        transfer.Transfer(fileID, "m_FileID", kTransferMetaInternalPart);
        transfer.Transfer(pathID, "m_PathID", kTransferMetaInternalPart);
        if constexpr (TransferFunction::IsReading())
        {
            instanceID = fileForm ? SerializedRefToInstanceID(fileID, pathID) : fileID;
            return true;
        }
        return false;
    }
}

// "PPtr<ClassName>", built once per class.
template<class T>
const char* GetPPtrTypeString()
{
    static const struct Name
    {
        char text[96];
        Name() { snprintf(text, sizeof(text), "PPtr<%s>", T::GetClassNameStatic()); }
    } name;
    return name.text;
}

template<class T>
class PPtr
{
public:
    PPtr() : m_InstanceID(0) {}
    explicit PPtr(int32_t instanceID) : m_InstanceID(instanceID) {}
    PPtr(const T* object) : m_InstanceID(object ? object->GetInstanceID() : 0) {}

    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t instanceID) { m_InstanceID = instanceID; }
    bool IsNull() const { return m_InstanceID == 0; }

    // Loads on demand; null for null, unknown IDs and objects of another class.
    T* Get() const { return dynamic_object_cast<T>(PPtrGetObject(m_InstanceID)); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }
    T& operator*() const { return *Get(); }
    bool operator==(const PPtr& other) const { return m_InstanceID == other.m_InstanceID; }
    bool operator!=(const PPtr& other) const { return m_InstanceID != other.m_InstanceID; }

    static const char* GetTypeString() { return GetPPtrTypeString<T>(); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtrInstanceID(m_InstanceID, transfer); }

private:
    int32_t m_InstanceID;
};

template<class T>
class ImmediatePtr
{
public:
    ImmediatePtr() : m_Object(nullptr) {}
    ImmediatePtr(T* object) : m_Object(object) {}

    T* Get() const { return m_Object; }
    operator T*() const { return m_Object; }
    T* operator->() const { return m_Object; }
    int32_t GetInstanceID() const { return m_Object ? m_Object->GetInstanceID() : 0; }

    static const char* GetTypeString() { return GetPPtrTypeString<T>(); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        int32_t instanceID = GetInstanceID();
        if (!TransferPPtrInstanceID(instanceID, transfer))
            return;
        Object* object = (transfer.GetFlags() & kTransferOnLoadingThread) ? PersistentManagerReadObject(instanceID) : PPtrGetObject(instanceID);
        if (object == nullptr && instanceID != 0 && (transfer.GetFlags() & kTransferOnLoadingThread))
            object = FindRegisteredObject(instanceID);
        m_Object = dynamic_object_cast<T>(object);
    }

private:
    T* m_Object;
};
