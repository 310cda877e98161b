#pragma once
// How the unused-asset collection follows an object's references: each class with object references
// registers a scan, usually its own transfer routine run with GCReferenceCollector, a transfer kind that
// visits every reference and marks it. A class without a registration of its own is scanned with the
// nearest registered base class's scan.
#include <cstdint>

#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/UnloadUnusedAssets.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

typedef void (*GCReferenceScanFunction)(Object& object, GarbageCollectorThreadState& state);

// Main thread, outside a collection (class initialisation). Null removes the class's own scan.
void RegisterGCReferenceScan(const Type* type, GCReferenceScanFunction scan);
GCReferenceScanFunction FindGCReferenceScan(const Type* type);

// Visits every object reference of a transfer routine and marks it; everything else is passed over.
class GCReferenceCollector : public TransferBase
{
public:
    explicit GCReferenceCollector(GarbageCollectorThreadState& state, TransferInstructionFlags flags = 0)
        : TransferBase(flags), m_State(state) {}

    static constexpr bool IsRemapping() { return true; }
    static constexpr bool IsRemapPPtrTransfer() { return true; }
    MemoryLabel GetMemoryLabel() const { return kMemDefault; }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (!SerializeTraits<T>::kIsBasicType)
            SerializeTraits<T>::Transfer(data, *this);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        Transfer(data, name, metaFlags);
    }
    template<class T>
    void TransferBasicData(T&) {}
    void TransferStringData(CoreString&) {}
    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        if constexpr (!SerializeTraits<typename Container::value_type>::kIsBasicType)
            for (auto& element : data)
                Transfer(element, "data");
    }
    void TransferTypeless(uint32_t*, const char*, TransferMetaFlags = kNoTransferMetaFlags) {}
    void TransferTypelessData(uint32_t, void*, TransferMetaFlags = kNoTransferMetaFlags) {}

    // Marks the referenced object; the reference itself stays as it is.
    bool RemapInstanceID(int32_t& instanceID)
    {
        GCMarkInstanceID(instanceID, m_State);
        return false;
    }

private:
    GarbageCollectorThreadState& m_State;
};

template<class T>
void GCTransferReferenceScan(Object& object, GarbageCollectorThreadState& state)
{
    GCReferenceCollector collector(state);
    static_cast<T&>(object).Transfer(collector);
}

// Registers T's transfer routine as its reference scan.
template<class T>
void RegisterGCTransferReferenceScan()
{
    RegisterGCReferenceScan(T::GetTypeStatic(), &GCTransferReferenceScan<T>);
}
