#pragma once
// The reference-visiting transfer kind: walks an object's fields and hands every reference to a functor,
// which may return another instance ID to store in its place (when write-back is on) or only look (the
// collectors). Meta flags of enclosing fields are ORed together, so the functor sees whether a reference
// is strong (kStrongPPtrMetaFlag) through any of its containers.
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

class GenerateIDFunctor
{
public:
    virtual int32_t GenerateInstanceID(int32_t instanceID, TransferMetaFlags metaFlags) = 0;
    virtual ~GenerateIDFunctor() = default;
};

class PPtrRemapper : public TransferBase
{
public:
    PPtrRemapper(TransferInstructionFlags flags, bool writeBack)
        : TransferBase(flags), m_Functor(nullptr), m_MetaFlagStack(kMemTempAlloc), m_MetaFlags(0), m_WriteBack(writeBack)
    {
        m_MetaFlagStack.reserve(4);
        m_MetaFlagStack.push_back(0);
    }

    static constexpr bool IsRemapPPtrTransfer() { return true; }
    static constexpr bool IsRemapping() { return true; }

    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_Functor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_Functor; }
    bool GetWriteBack() const { return m_WriteBack; }
    TransferMetaFlags GetMetaFlags() const { return m_MetaFlags; }

    void PushMetaFlags(TransferMetaFlags flags)
    {
        m_MetaFlags |= flags;
        m_MetaFlagStack.push_back(m_MetaFlags);
    }
    void PopMetaFlags()
    {
        m_MetaFlagStack.pop_back();
        m_MetaFlags = m_MetaFlagStack.back();
    }

    template<class T>
    void Transfer(T& data, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        if (metaFlags)
            PushMetaFlags(metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        if (metaFlags)
            PopMetaFlags();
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
    void TransferSTLStyleArray(Container& data, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        // Arrays of plain values hold no references.
        if constexpr (!SerializeTraits<Element>::kIsBasicType)
        {
            if (metaFlags)
                PushMetaFlags(metaFlags);
            for (Element& element : data)
                Transfer(element, "data");
            if (metaFlags)
                PopMetaFlags();
        }
    }
    void TransferTypeless(uint32_t*, const char*, TransferMetaFlags = kNoTransferMetaFlags) {}
    void TransferTypelessData(uint32_t, const void*, TransferMetaFlags = kNoTransferMetaFlags) {}

    // Returns true when the reference took the functor's answer.
    bool RemapInstanceID(int32_t& instanceID)
    {
        const int32_t mapped = m_Functor ? m_Functor->GenerateInstanceID(instanceID, m_MetaFlags) : instanceID;
        if (!m_WriteBack)
            return false;
        instanceID = mapped;
        return true;
    }

private:
    GenerateIDFunctor* m_Functor;
    dynamic_array<TransferMetaFlags> m_MetaFlagStack;
    TransferMetaFlags m_MetaFlags;
    bool m_WriteBack;
};
