#pragma once
// The transfer kind that fills values from a parsed JSON document. The value being read drives the walk:
// each field looks up a member of the current object by its name (or a registered former name), converts
// it leniently to the field's type and writes it; absent members leave fields as they are.
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

struct JsonReaderState;

class JsonTransferReader : public TransferBase
{
public:
    // Kinds of the node being read.
    enum NodeKind : int32_t { kNull, kFalse, kTrue, kObject, kArray, kString, kNumber, kNone };

    JsonTransferReader();
    ~JsonTransferReader();
    JsonTransferReader(const JsonTransferReader&) = delete;
    JsonTransferReader& operator=(const JsonTransferReader&) = delete;

    // Parses text (in situ: decoded strings are written back into text, which must outlive the reader).
    // Returns the parse error code, 0 on success; the root is then the current node.
    int32_t InitDocument(char* text, TransferInstructionFlags flags, bool inSitu);
    int32_t InitDocument(const char* text, TransferInstructionFlags flags);
    int32_t GetParseError() const;
    // The JSON utility's reader: parsed in situ with kIgnoreHierarchyLinks added; null with error set
    // ("JSON parse error: ..." or "JSON must represent an object type.") when it cannot be used.
    static JsonTransferReader* CreateFromText(char* text, CoreString& error, TransferInstructionFlags flags);
    static void Destroy(JsonTransferReader* reader);

    static constexpr bool IsReading() { return true; }
    bool DidReadLastProperty() const { return m_DidRead; }

    // Typed operations (found flag set when the member was found and read).
    void TransferInt32(int32_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferUInt32(uint32_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferInt16(int16_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferUInt16(uint16_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferInt8(int8_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferUInt8(uint8_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferInt64(int64_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferUInt64(uint64_t& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferFloat(float& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferDouble(double& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferBool(bool& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }
    void TransferString(CoreString& value, const char* name, TransferMetaFlags metaFlags = 0) { Transfer(value, name, metaFlags); }

    // Member look-ups on the current node: with and without former names.
    bool HasMemberInCurrent(const char* name) const;
    bool HasMember(const char* name) const;
    // Version of the value being read: "serializedVersion" as a number or string, 1 when absent.
    int32_t GetSerializedVersion();

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(&data), metaFlags);
    }
    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName, TransferMetaFlags metaFlags = kNoTransferMetaFlags)
    {
        Scope scope;
        m_DidRead = false;
        if (!EnterMember(name, typeName, metaFlags, scope))
            return;
        SerializeTraits<T>::Transfer(data, *this);
        LeaveMember(scope);
        m_DidRead = true;
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (std::is_same_v<T, bool>)
            data = ReadBool();
        else if constexpr (std::is_same_v<T, float>)
            data = ReadFloat();
        else if constexpr (std::is_same_v<T, double>)
            data = ReadDouble();
        else if constexpr (sizeof(T) == 8)
            data = static_cast<T>(ReadInteger64(std::is_signed_v<T>));
        else if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, char>)
            data = static_cast<T>(ReadUInt8());
        else
            data = static_cast<T>(ReadInteger32(std::is_signed_v<T>, sizeof(T)));
    }
    void TransferStringData(CoreString& data) { ReadString(data); }

    template<class Container>
    void TransferSTLStyleArray(Container& data, TransferMetaFlags = kNoTransferMetaFlags)
    {
        typedef typename Container::value_type Element;
        const NodeKind kind = CurrentKind();
        if (kind == kNull)
        {
            data.resize(0);
            return;
        }
        if (kind != kArray)
        {
            ReportUnexpectedNode();
            return;
        }
        const uint32_t count = CurrentArraySize();
        data.resize(count);
        if constexpr (SerializeTraits<Element>::kIsBasicType)
        {
            // A number or flag reads only its own node and the inherited flags: no scope per element.
            for (uint32_t i = 0; i < count; ++i)
            {
                SelectElement(i);
                TransferBasicData(data[i]);
            }
            SelectParent();
            return;
        }
        const char* elementType = SerializeTraits<Element>::GetTypeString(static_cast<const Element*>(nullptr));
        for (uint32_t i = 0; i < count; ++i)
        {
            Scope scope;
            EnterElement(i, elementType, scope);
            SerializeTraits<Element>::Transfer(data[i], *this);
            LeaveMember(scope);
        }
    }

    void SetVersion(int16_t version);
    bool IsCurrentVersion() { return GetSerializedVersion() == m_ExpectedVersion; }
    bool IsOldVersion(int16_t version) { return GetSerializedVersion() == version; }
    bool IsVersionSmallerOrEqual(int16_t version) { return GetSerializedVersion() <= version; }

    void TransferTypeless(uint32_t* byteSize, const char* name, TransferMetaFlags metaFlags = kNoTransferMetaFlags);
    void TransferTypelessData(uint32_t byteSize, void* copyData, TransferMetaFlags = kNoTransferMetaFlags);

    // What a member scope saves and restores.
    struct Scope
    {
        void* node = nullptr;
        const char* typeName = nullptr;
        uint32_t arrayIndex = 0;
        int16_t expectedVersion = 1;
    };
    // Makes the member current (steps 1-6 of one operation); false when skipped or absent.
    bool EnterMember(const char* name, const char* typeName, TransferMetaFlags metaFlags, Scope& scope);
    void EnterElement(uint32_t index, const char* typeName, Scope& scope);
    void LeaveMember(const Scope& scope);
    NodeKind CurrentKind() const;
    uint32_t CurrentArraySize() const;

private:
    // Element i of the array being read becomes current; SelectParent makes the array current again.
    void SelectElement(uint32_t index);
    void SelectParent();

    bool ReadBool();
    float ReadFloat();
    double ReadDouble();
    uint64_t ReadInteger64(bool isSigned);
    uint8_t ReadUInt8();
    int64_t ReadInteger32(bool isSigned, size_t width);
    void ReadString(CoreString& out);
    void ReportUnexpectedNode();

    JsonReaderState* m_State;
    bool m_DidRead = false;
    int16_t m_ExpectedVersion = 1;
    uint32_t m_TypelessSize = 0;
    void* m_TypelessNode = nullptr;
    const void* m_ElementParent = nullptr;
};
