/*
 * Runs a class's own Transfer routine in one of four compile-time modes. Writing appends raw bytes
 * to a vector and reading consumes them from the same member, while describing records the shape
 * of the fields and remapping offers references to a callback. The caller sets up public members
 * such as bytes or remap, calls Transfer on the outermost value and then inspects the results.
 * Open and Close bracket the fields but do work just when describing; remapping keeps its own
 * stack of meta flags.
 */
#pragma once
// Small transfer kinds for testing class transfer routines: a stream writer and reader over a byte
// vector, a field describer that records (depth, name, type, meta flags) and a reference remapper.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/BaseObject.h"

enum class RecordingKind
{
    kWrite,
    kRead,
    kDescribe,
    kRemap,
};

// One line of the described layout. The outermost field has depth 0, and version stays 1 unless
// SetVersion is called while the field is open.
struct RecordedField
{
    int depth;
    std::string name;
    std::string type;
    uint32_t metaFlags;
    bool alignAfter;
    int version;
};

// The Object test stands before the fallback, so a class derived from Object reports its
// registered name. Any other class needs a static GetTypeString, or the template does not compile.
template<class T>
const char* RecordingTypeName()
{
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, char>) return "char";
    else if constexpr (std::is_same_v<T, uint8_t>) return "UInt8";
    else if constexpr (std::is_same_v<T, int8_t>) return "SInt8";
    else if constexpr (std::is_same_v<T, uint16_t>) return "UInt16";
    else if constexpr (std::is_same_v<T, int16_t>) return "SInt16";
    else if constexpr (std::is_same_v<T, int32_t>) return "int";
    else if constexpr (std::is_same_v<T, uint32_t>) return "unsigned int";
    else if constexpr (std::is_same_v<T, float>) return "float";
    else if constexpr (std::is_same_v<T, double>) return "double";
    else if constexpr (std::is_same_v<T, int64_t>) return "SInt64";
    else if constexpr (std::is_same_v<T, uint64_t>) return "UInt64";
    else if constexpr (std::is_base_of_v<Object, T>) return T::GetTypeStatic()->name;
    else return T::GetTypeString();
}

template<RecordingKind Kind>
class RecordingTransfer
{
public:
    explicit RecordingTransfer(uint32_t flags = 0) : m_Flags(flags) {}

    static constexpr bool IsReading() { return Kind == RecordingKind::kRead; }
    static constexpr bool IsWriting() { return Kind == RecordingKind::kWrite; }
    static constexpr bool IsRemapping() { return Kind == RecordingKind::kRemap; }
    // Reads records of the running layout only.
    static constexpr bool IsConvertingRead() { return false; }
    uint32_t GetFlags() const { return m_Flags; }
    MemoryLabel GetMemoryLabel() const { return kMemBaseObject; }

    // Applies to the innermost field still open, so a class calls it from inside its own Transfer.
    // With nothing open, or in another mode, it has no effect.
    void SetVersion(int version)
    {
        if (Kind == RecordingKind::kDescribe && !m_Open.empty())
            fields[m_Open.back()].version = version;
    }
    // Both directions round to a multiple of 4, which keeps them in step: after 5 bytes the writer
    // pads to 8 and the reader moves from 5 to 8. Describing marks the field closed last; before
    // the first Close, lastClosed is the largest size_t and nothing is marked.
    void Align()
    {
        if constexpr (Kind == RecordingKind::kWrite)
            while (bytes.size() % 4)
                bytes.push_back(0);
        else if constexpr (Kind == RecordingKind::kRead)
            readPosition = (readPosition + 3) & ~size_t(3);
        else if constexpr (Kind == RecordingKind::kDescribe)
            if (lastClosed < fields.size())
                fields[lastClosed].alignAfter = true;
    }

    template<class T>
    void Transfer(T& value, const char* name, uint32_t metaFlags = 0)
    {
        if constexpr (std::is_arithmetic_v<T>)
        {
            if constexpr (Kind == RecordingKind::kWrite)
            {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
                bytes.insert(bytes.end(), p, p + sizeof(T));
            }
            else if constexpr (Kind == RecordingKind::kRead)
            {
                ReadBytes(&value, sizeof(T));
            }
            else if constexpr (Kind == RecordingKind::kDescribe)
            {
                Close(Open(name, RecordingTypeName<T>(), metaFlags));
            }
        }
        else
        {
            size_t index = Open(name, RecordingTypeName<T>(), metaFlags);
            // Flags are joined with those of the enclosing fields, so a reference deep inside a
            // flagged member still sees that flag.
            if (Kind == RecordingKind::kRemap)
                m_MetaStack.push_back(CurrentMeta() | metaFlags);
            value.Transfer(*this);
            if (Kind == RecordingKind::kRemap)
                m_MetaStack.pop_back();
            Close(index);
        }
    }

    void Transfer(CoreString& value, const char* name, uint32_t metaFlags = 0)
    {
        size_t index = Open(name, "string", metaFlags);
        if constexpr (Kind == RecordingKind::kDescribe)
        {
            size_t array = Open("Array", "Array", metaFlags | 1);
            Close(Open("size", "int", metaFlags | 1));
            Close(Open("data", "char", metaFlags | 1));
            // Array is closed after its two children, so the Align below marks Array and not the
            // string itself.
            Close(array);
            Align();
        }
        else if constexpr (Kind == RecordingKind::kWrite)
        {
            // The characters follow a 4-byte length without a terminator, then padding: from an
            // aligned start, "abc" takes 4 + 3 + 1 = 8 bytes.
            int32_t length = static_cast<int32_t>(value.size());
            Transfer(length, "size");
            bytes.insert(bytes.end(), value.c_str(), value.c_str() + length);
            Align();
        }
        else if constexpr (Kind == RecordingKind::kRead)
        {
            int32_t length = 0;
            Transfer(length, "size");
            std::string text(static_cast<size_t>(length), '\0');
            ReadBytes(text.data(), static_cast<size_t>(length));
            value.assign(text.c_str(), text.size());
            Align();
        }
        Close(index);
    }

    template<class T, size_t A>
    void Transfer(dynamic_array<T, A>& value, const char* name, uint32_t metaFlags = 0)
    {
        size_t index = Open(name, "vector", metaFlags);
        if constexpr (Kind == RecordingKind::kRemap)
            m_MetaStack.push_back(CurrentMeta() | metaFlags);
        int32_t count = static_cast<int32_t>(value.size());
        if constexpr (Kind == RecordingKind::kDescribe)
        {
            size_t array = Open("Array", "Array", metaFlags);
            Close(Open("size", "int", metaFlags));
            // One default element stands for them all, so an empty vector still shows its element
            // layout.
            T element{};
            Transfer(element, "data", metaFlags);
            Close(array);
        }
        else
        {
            // Reading replaces count with the stored one before the resize; remapping leaves it at
            // the current size and visits the elements in place. No Align follows, so three
            // uint8_t elements end at byte 7.
            Transfer(count, "size");
            if constexpr (Kind == RecordingKind::kRead)
                value.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
                Transfer(value[i], "data", metaFlags);
        }
        if constexpr (Kind == RecordingKind::kRemap)
            m_MetaStack.pop_back();
        Close(index);
    }

    // The flags are noted and remap runs even when writeBack is off; the result false then tells
    // the caller to keep its ID. Without a remap function the ID maps to itself.
    bool RemapInstanceID(int32_t& instanceID)
    {
        remappedMetaFlags.push_back(CurrentMeta());
        int32_t mapped = remap ? remap(instanceID) : instanceID;
        if (!writeBack)
            return false;
        instanceID = mapped;
        return true;
    }

    std::vector<uint8_t> bytes;
    size_t readPosition = 0;
    // Set by a read past the end and not cleared again.
    bool outOfBounds = false;
    std::vector<RecordedField> fields;
    std::function<int32_t(int32_t)> remap;
    bool writeBack = true;
    std::vector<uint32_t> remappedMetaFlags;

    std::string Describe() const
    {
        std::string out;
        for (const RecordedField& f : fields)
            out += std::string(static_cast<size_t>(f.depth) * 2, ' ') + f.name + " " + f.type + (f.metaFlags ? " meta=" + std::to_string(f.metaFlags) : "") +
                (f.alignAfter ? " align" : "") + (f.version != 1 ? " v" + std::to_string(f.version) : "") + "\n";
        return out;
    }

private:
    size_t Open(const char* name, const char* type, uint32_t metaFlags)
    {
        if constexpr (Kind != RecordingKind::kDescribe)
            return 0;
        fields.push_back(RecordedField{m_Depth++, name, type, metaFlags, false, 1});
        m_Open.push_back(fields.size() - 1);
        return fields.size() - 1;
    }
    // Must mirror Open in reverse order: m_Open loses its last entry whichever index is passed,
    // and the index just feeds lastClosed for Align.
    void Close(size_t index)
    {
        if constexpr (Kind == RecordingKind::kDescribe)
        {
            --m_Depth;
            m_Open.pop_back();
            lastClosed = index;
        }
    }
    void ReadBytes(void* destination, size_t count)
    {
        if (readPosition + count > bytes.size())
        {
            // A short read yields zeros and jumps to the end, so the next non-empty read fails too
            // rather than picking up leftover bytes.
            memset(destination, 0, count);
            outOfBounds = true;
            readPosition = bytes.size();
            return;
        }
        memcpy(destination, bytes.data() + readPosition, count);
        readPosition += count;
    }
    uint32_t CurrentMeta() const { return m_MetaStack.empty() ? 0 : m_MetaStack.back(); }

    uint32_t m_Flags;
    int m_Depth = 0;
    size_t lastClosed = static_cast<size_t>(-1);
    std::vector<uint32_t> m_MetaStack;
    std::vector<size_t> m_Open;
};

typedef RecordingTransfer<RecordingKind::kWrite> RecordingWriter;
typedef RecordingTransfer<RecordingKind::kRead> RecordingReader;
typedef RecordingTransfer<RecordingKind::kDescribe> RecordingDescriber;
typedef RecordingTransfer<RecordingKind::kRemap> RecordingRemapper;
