#pragma once
// The transfer kind that writes values as a JSON document: each field becomes a member named by its field
// name, records become objects, containers arrays. Print the document with WriteDocument.
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct JsonWriterState;

class JsonTransferWriter : public TransferBase
{
public:
    explicit JsonTransferWriter(TransferInstructionFlags flags);
    ~JsonTransferWriter();
    JsonTransferWriter(const JsonTransferWriter&) = delete;
    JsonTransferWriter& operator=(const JsonTransferWriter&) = delete;

    static constexpr bool IsWriting() { return true; }

    // Typed operations: one member (or array element) appended to the current node.
    void TransferInt32(const int32_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferUInt32(const uint32_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferInt16(const int16_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferUInt16(const uint16_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferInt8(const int8_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferUInt8(const uint8_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferInt64(const int64_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferUInt64(const uint64_t& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferFloat(const float& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferDouble(const double& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferBool(const bool& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferString(const CoreString& value, const char* name, TransferMetaFlags metaFlags = 0);
    void TransferString(const char* value, const char* name, TransferMetaFlags metaFlags = 0);

    // Replaces the current node by a string value.
    void SetString(const char* text);
    // Adds "serializedVersion" (as a string) to the current node.
    void WriteSerializedVersion(int32_t version);
    // Replaces out with the printed document.
    void WriteDocument(CoreString& out, bool pretty) const;

    // The generic field protocol.
    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        if (!BeginValue(name, metaFlags))
            return;
        SerializeTraits<T>::Transfer(data, *this);
        EndValue();
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        Transfer(data, name, metaFlags);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
            SetBool(data);
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
            SetDouble(static_cast<double>(data));
        else if constexpr (sizeof(T) == 8)
            SetInteger64(static_cast<uint64_t>(data), std::is_signed_v<T>);
        else if constexpr (std::is_same_v<T, uint8_t>)
            SetUInt8(data);
        else if constexpr (std::is_signed_v<T>)
            SetInt(static_cast<int32_t>(data));
        else
            SetUInt(static_cast<uint32_t>(data));
    }
    void TransferStringData(CoreString& data) { SetStringBytes(data.c_str(), data.size()); }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        SetArray();
        for (auto& element : data)
            Transfer(element, "data");
    }

    void SetVersion(int16_t version)
    {
        if (version != 1)
            WriteSerializedVersion(version);
    }

    // Raw blobs become arrays of byte numbers.
    void TransferTypeless(uint32_t*, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        m_TypelessName = name;
        m_TypelessMeta = metaFlags;
    }
    void TransferTypelessData(uint32_t byteSize, const void* copyData, TransferMetaFlags = kNoTransferMetaFlags);

    // One typed operation in steps: false when the field is suppressed (nothing to end then).
    bool BeginValue(const char* name, TransferMetaFlags metaFlags);
    void EndValue();
    // The value begun becomes an array; its elements are begun with the name "data".
    void MakeCurrentArray() { SetArray(); }

private:
    void SetBool(bool value);
    void SetInt(int32_t value);
    void SetUInt(uint32_t value);
    void SetUInt8(uint8_t value);
    void SetInteger64(uint64_t bits, bool isSigned);
    void SetDouble(double value);
    void SetStringBytes(const char* text, size_t length);
    void SetArray();

    JsonWriterState* m_State;
    const char* m_TypelessName = nullptr;
    TransferMetaFlags m_TypelessMeta = 0;
};
