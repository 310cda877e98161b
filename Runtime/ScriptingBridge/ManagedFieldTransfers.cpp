// The commands of the stream read, stream write and type-tree kinds over the built-in value types, object
// references, nested classes and arrays. Managed values of the engine's value types have their native
// layout, so one stored form per type serves every kind: the kind's own Transfer reads, writes or
// describes it in place.
#include <algorithm>
#include <cstring>

#include "Host/ManagedRuntime/ManagedRuntime.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReaderSwapped.h"
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
// The stored form of a value made of equal leaves: its type name, version, the flags of its node and of
// each leaf, and the leaf names in stored order.
struct LeafLayout
{
    const char* typeName;
    int16_t version;
    uint32_t nodeFlags;
    uint32_t leafFlags;
    const char* names[4];
};

template<const LeafLayout& L, class Leaf, int Count>
struct StoredLeaves
{
    Leaf v[Count];
    static const char* GetTypeString() { return L.typeName; }
    // An array's element carries the node flag its field would.
    static constexpr TransferMetaFlags kElementNodeFlags = L.nodeFlags;
    template<class T>
    void Transfer(T& transfer)
    {
        if (L.version != 1)
            transfer.SetVersion(L.version);
        for (int i = 0; i < Count; ++i)
            transfer.Transfer(v[i], L.names[i], L.leafFlags);
    }
};

constexpr LeafLayout kVector2 = {"Vector2f", 1, 0x200000, 0, {"x", "y"}};
constexpr LeafLayout kVector2Int = {"int2_storage", 1, 0x200000, 0, {"x", "y"}};
constexpr LeafLayout kVector3 = {"Vector3f", 1, 0x200000, 0, {"x", "y", "z"}};
constexpr LeafLayout kVector3Int = {"int3_storage", 1, 0x200000, 0, {"x", "y", "z"}};
constexpr LeafLayout kVector4 = {"Vector4f", 1, 0x200000, 0, {"x", "y", "z", "w"}};
constexpr LeafLayout kQuaternion = {"Quaternionf", 1, 0x200000, 0, {"x", "y", "z", "w"}};
constexpr LeafLayout kColor = {"ColorRGBA", 1, 0x200000, 1, {"r", "g", "b", "a"}};
constexpr LeafLayout kRect = {"Rectf", 2, 0, 0, {"x", "y", "width", "height"}};
constexpr LeafLayout kRectInt = {"RectInt", 1, 0, 0, {"x", "y", "width", "height"}};
constexpr LeafLayout kColor32 = {"ColorRGBA", 2, 0, 1, {"rgba"}};
constexpr LeafLayout kLayerMask = {"BitField", 2, 0, 0x400001, {"m_Bits"}};

typedef StoredLeaves<kVector2, float, 2> StoredVector2;
typedef StoredLeaves<kVector2Int, int32_t, 2> StoredVector2Int;
typedef StoredLeaves<kVector3, float, 3> StoredVector3;
typedef StoredLeaves<kVector3Int, int32_t, 3> StoredVector3Int;
typedef StoredLeaves<kVector4, float, 4> StoredVector4;
typedef StoredLeaves<kQuaternion, float, 4> StoredQuaternion;
typedef StoredLeaves<kColor, float, 4> StoredColor;
typedef StoredLeaves<kRect, float, 4> StoredRect;
typedef StoredLeaves<kRectInt, int32_t, 4> StoredRectInt;
typedef StoredLeaves<kColor32, uint32_t, 1> StoredColor32;
typedef StoredLeaves<kLayerMask, uint32_t, 1> StoredLayerMask;

// JSON spells a Color32 as four byte members where the stream has one packed word.
typedef StoredByteColor StoredJsonColor32;
static_assert(sizeof(StoredJsonColor32) == 4, "a Color32 is four bytes in place");

// A rect offset's native record: the four margins.
struct StoredRectOffset
{
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    static const char* GetTypeString() { return "RectOffset"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }
};

// A layer mask written before version 2 kept only 16 layers: its bit 5 stood for the upper half too.
struct StoredJsonLayerMask
{
    uint32_t bits;
    static const char* GetTypeString() { return "BitField"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(bits, "m_Bits");
        if constexpr (T::IsReading())
            if (transfer.GetSerializedVersion() == 1 && (bits & 0x20u))
                bits |= 0xFFFF0000u;
    }
};

template<class Part, const char* TypeName, const char* First, const char* Second>
struct StoredPair
{
    Part first, second;
    static const char* GetTypeString() { return TypeName; }
    template<class T>
    void Transfer(T& transfer)
    {
        TransferAnyStoredType(transfer, first, First, L().nodeFlags);
        TransferAnyStoredType(transfer, second, Second, L().nodeFlags);
    }
    static constexpr const LeafLayout& L() { return std::is_same_v<Part, StoredVector3> ? kVector3 : kVector3Int; }
};
constexpr char kAABB[] = "AABB", kCenter[] = "m_Center", kExtent[] = "m_Extent";
constexpr char kBoundsInt[] = "BoundsInt", kPosition[] = "m_Position", kSize[] = "m_Size";
typedef StoredPair<StoredVector3, kAABB, kCenter, kExtent> StoredBounds;
typedef StoredPair<StoredVector3Int, kBoundsInt, kPosition, kSize> StoredBoundsInt;

// Column-major in memory, stored row by row.
struct StoredMatrix
{
    float m[16];
    static const char* GetTypeString() { return "Matrix4x4f"; }
    template<class T>
    void Transfer(T& transfer)
    {
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13", "e20", "e21", "e22", "e23",
            "e30", "e31", "e32", "e33"};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transfer.Transfer(m[r + 4 * c], kNames[4 * r + c]);
    }
};

struct StoredPropertyName
{
    int32_t id;
    static const char* GetTypeString() { return "string"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(id, "id");
        transfer.Align();
    }
};

struct StoredReference
{
    int32_t instanceID;
    static const char* GetTypeString() { return "PPtr<$>"; }
    template<class T>
    void Transfer(T& transfer) { TransferPPtrInstanceID(instanceID, transfer); }
};

// A native value that lives for one command: what it allocates is temporary.
template<class N>
constexpr bool kHoldsStorage = std::is_same_v<N, CoreString> || std::is_same_v<N, AnimationCurve>;

template<class N>
N TemporaryNative()
{
    if constexpr (kHoldsStorage<N>)
        return N(kMemTempAlloc);
    else
        return N();
}

// The elements a read adds are temporary values too, their own storage included.
template<class N>
struct TemporaryValues : dynamic_array<N>
{
    TemporaryValues() : dynamic_array<N>(kMemTempAlloc) {}
    using dynamic_array<N>::resize;
    void resize(size_t n)
    {
        if constexpr (kHoldsStorage<N>)
            dynamic_array<N>::resize(n, TemporaryNative<N>());
        else
            dynamic_array<N>::resize(n);
    }
};

// An array of a row's values: "vector" holding "Array", aligned after "Array".
template<class N>
struct StoredArray
{
    TemporaryValues<N> items;
};

template<class N>
constexpr uint32_t NodeFlagsOf()
{
    if constexpr (requires { N::GetTypeString(); })
    {
        if constexpr (std::is_same_v<N, StoredVector2> || std::is_same_v<N, StoredVector2Int> || std::is_same_v<N, StoredVector3> ||
                      std::is_same_v<N, StoredVector3Int> || std::is_same_v<N, StoredVector4> || std::is_same_v<N, StoredQuaternion> ||
                      std::is_same_v<N, StoredColor>)
            return 0x200000;
    }
    return 0;
}
} // namespace

// Values of 4-byte leaves without gaps are their stored image: the stream reader takes an array of them as
// one block. Each element takes its whole size, which also bounds stored counts.
template<class T>
struct PlainImageTraits
{
    static const char* GetTypeString(const T*) { return T::GetTypeString(); }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = sizeof(T);
    static constexpr bool kStreamIsMemoryImage = true;
    template<class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer) { data.Transfer(transfer); }
};

template<const LeafLayout& L, class Leaf, int Count>
struct SerializeTraits<StoredLeaves<L, Leaf, Count>> : PlainImageTraits<StoredLeaves<L, Leaf, Count>>
{
    static_assert(sizeof(Leaf) == 4 && sizeof(StoredLeaves<L, Leaf, Count>) == 4 * Count, "4-byte leaves without gaps");
};

template<class Part, const char* TypeName, const char* First, const char* Second>
struct SerializeTraits<StoredPair<Part, TypeName, First, Second>> : PlainImageTraits<StoredPair<Part, TypeName, First, Second>>
{
    static_assert(sizeof(StoredPair<Part, TypeName, First, Second>) == 2 * sizeof(Part), "two vectors without gaps");
};

template<class N>
struct SerializeTraits<StoredArray<N>>
{
    static const char* GetTypeString(const StoredArray<N>*) { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(StoredArray<N>& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.items);
        transfer.Align();
    }
};

namespace
{
template<class Kind>
Kind& TransferOf(FieldCommandTarget& t)
{
    return *static_cast<Kind*>(t.transfer);
}

template<class Kind>
constexpr bool kReads = Kind::IsReading();
template<class Kind>
constexpr bool kWrites = Kind::IsWriting();
template<class Kind>
constexpr bool kRemaps = Kind::IsRemapPPtrTransfer();
template<class Kind>
constexpr bool kConverts = Kind::IsConvertingRead();
template<class Kind>
constexpr bool kJsonReads = std::is_same_v<Kind, JsonTransferReader>;
template<class Kind>
constexpr bool kJsonWrites = std::is_same_v<Kind, JsonTransferWriter>;
template<class Kind>
constexpr bool kJson = kJsonReads<Kind> || kJsonWrites<Kind>;

// Whether the data held the field just transferred: the converting reader skips absent ones.
template<class Kind>
bool Present(Kind& transfer)
{
    if constexpr (kConverts<Kind> || kJsonReads<Kind>)
        return transfer.DidReadLastProperty();
    else
        return true;
}

// The converting reader enters every value with children (structs, wrapped values, references) whatever
// type it was stored under and reads the children it finds by name; scalars and strings need their exact
// type or a registered conversion.
template<class N>
constexpr bool kEnteredAsAnyType = std::is_class_v<N> && !std::is_same_v<N, CoreString>;

template<class N>
void ReadConverted(ConvertingReader& reader, N& value, const char* name)
{
    if constexpr (kEnteredAsAnyType<N>)
        reader.TransferAnyType(value, name);
    else
        reader.Transfer(value, name);
}

template<class N>
void ResizeWithDefaults(dynamic_array<N>& items, size_t count)
{
    items.resize(count, TemporaryNative<N>());
}

// A stored "vector" read element by element, whatever its element type: an element absent or stored as a
// scalar type that does not convert keeps its default, and a node without an "Array" gives no elements.
// False when the data does not hold the field.
template<class N>
bool ReadStoredVector(ConvertingReader& reader, const char* name, dynamic_array<N>& items)
{
    if (reader.EnterField(name, "vector", nullptr, true) == kFieldAbsent)
        return false;
    items.resize(0);
    int32_t count = 0;
    if (reader.EnterArray("Array", "Array", count) != kFieldAbsent)
    {
        ResizeWithDefaults(items, static_cast<size_t>(count > 0 ? count : 0));
        int32_t first = 0;
        if constexpr (kIsMemcpyTransferable<N>)
        {
            // Elements stored exactly as they lie in memory are copied at once.
            ConversionFunction conversion = nullptr;
            const ConvertingReaderResult r =
                count > 0 ? reader.EnterField("data", SerializeTraits<N>::GetTypeString(nullptr), &conversion, false) : kFieldAbsent;
            if (r == kFieldFoundFixedLayout && reader.GetCurrentStoredNode().ByteSize() == static_cast<int32_t>(sizeof(N)) && !reader.ConvertEndianess())
            {
                reader.GetCachedReader().ReadBytesAt(items.data(), reader.GetCurrentPosition(), sizeof(N) * static_cast<uint64_t>(count));
                first = count;
            }
            else if (r > 0)
                SerializeTraits<N>::Transfer(items[0], reader);
            else if (r == kFieldConversion && conversion)
                conversion(&items[0], reader);
            if (r != kFieldAbsent)
                reader.LeaveField();
            if (first == 0 && count > 0)
                first = 1;
        }
        for (int32_t i = first; i < count; ++i)
            ReadConverted(reader, items[static_cast<size_t>(i)], "data");
        reader.LeaveArray();
    }
    reader.LeaveField();
    return true;
}

// The remapper sees references only: every other value command does nothing under it.
template<class Kind>
constexpr bool kSkipsValues = kRemaps<Kind>;

// A row's value in its field: straight between the field's memory and the transfer.
template<class Kind, class N, bool AlignAfter>
void InlineField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kSkipsValues<Kind>)
        return;
    Kind& transfer = TransferOf<Kind>(t);
    N scratch{};
    N& value = t.address ? *static_cast<N*>(t.FieldAddress(d)) : scratch;
    if constexpr (kConverts<Kind>)
    {
        ReadConverted(transfer, value, d.fieldName);
        return;
    }
    transfer.Transfer(value, d.fieldName, d.metaFlags | NodeFlagsOf<N>());
    if (AlignAfter)
        transfer.Align();
}

// Writers read the managed elements where they lie: the array is borrowed, never copied.
template<class N>
void ViewOfManaged(const ManagedArrayAccess& access, dynamic_array<N>& out)
{
    const int32_t count = access.array && access.count > 0 ? access.count : 0;
    if (count)
    {
        N* first = static_cast<N*>(ScriptingArrayElementPtr(access.array, 0, sizeof(N)));
        out.assign_external(first, first + count);
    }
}

template<class N>
void CopyToManaged(ManagedArrayAccess& access, ScriptingClassPtr elementClass, const dynamic_array<N>& in)
{
    ResizeAccessArray(access, elementClass, static_cast<int32_t>(in.size()));
    if (access.array && !in.empty())
        memcpy(ScriptingArrayElementPtr(access.array, 0, sizeof(N)), in.data(), sizeof(N) * in.size());
}

template<class Kind, class N, bool Small>
void InlineArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kSkipsValues<Kind>)
        return;
    Kind& transfer = TransferOf<Kind>(t);
    StoredArray<N> stored;
    if constexpr (kConverts<Kind>)
    {
        if (ReadStoredVector(transfer, d.fieldName, stored.items))
            CopyToManaged(t.arrayAccess, d.valueClass, stored.items);
        return;
    }
    if constexpr (kWrites<Kind>)
        ViewOfManaged(t.arrayAccess, stored.items);
    transfer.Transfer(stored, d.fieldName, d.metaFlags);
    const bool present = Present(transfer);
    if (Small)
        transfer.Align();
    if constexpr (kReads<Kind>)
        if (present)
            CopyToManaged(t.arrayAccess, d.valueClass, stored.items);
}

// Fixed-size buffers: stored as an array of their capacity; a read fills what the data holds.
template<class Kind, class N, bool Small>
void FixedBuffer(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kSkipsValues<Kind>)
        return;
    Kind& transfer = TransferOf<Kind>(t);
    const int32_t capacity = d.fieldClass->valueSize / static_cast<int32_t>(sizeof(N));
    N* buffer = t.address ? static_cast<N*>(t.FieldAddress(d)) : nullptr;
    StoredArray<N> stored;
    if (kWrites<Kind> && buffer)
        stored.items.assign_external(buffer, buffer + capacity);
    else if (!kReads<Kind>)
    {
        stored.items.resize(static_cast<size_t>(capacity), N());
        if (buffer)
            memcpy(stored.items.data(), buffer, sizeof(N) * static_cast<size_t>(capacity));
    }
    bool present = true;
    if constexpr (kConverts<Kind>)
        present = ReadStoredVector(transfer, d.fieldName, stored.items);
    else
    {
        transfer.Transfer(stored, d.fieldName, d.metaFlags);
        present = Present(transfer);
    }
    if (Small)
        transfer.Align();
    if (kReads<Kind> && buffer && present)
    {
        // No stored values leave the buffer as it was (an empty array has no storage to copy from).
        const size_t n = stored.items.size() < static_cast<size_t>(capacity) ? stored.items.size() : static_cast<size_t>(capacity);
        if (n > 0)
            memcpy(buffer, stored.items.data(), sizeof(N) * n);
    }
}

// Strings: UTF-8 in the data, a new managed string (up to the first zero byte) in the field. A field the
// data holds is replaced: stored as a type that does not convert, it becomes the empty string.
bool ConvertStoredString(ConvertingReader& transfer, const FieldDescriptor& d, CoreString& text)
{
    ConversionFunction conversion = nullptr;
    const ConvertingReaderResult found = transfer.EnterField(d.fieldName, "string", &conversion, false);
    if (found == kFieldAbsent)
        return false;
    text.clear();
    if (found > 0)
        SerializeTraits<CoreString>::Transfer(text, transfer);
    else if (conversion == nullptr || !conversion(&text, transfer))
        text.clear();
    transfer.LeaveField();
    return true;
}

template<class Kind>
void StringField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kSkipsValues<Kind>)
        return;
    Kind& transfer = TransferOf<Kind>(t);
    ScriptingStringPtr* cell = t.address ? static_cast<ScriptingStringPtr*>(t.FieldAddress(d)) : nullptr;
    if constexpr (std::is_same_v<Kind, BinaryStreamReader>)
    {
        // Text that lies whole in the current block becomes the managed string straight from the stream's
        // bytes, without the engine string in between.
        CacheBlockReader& cache = transfer.GetCachedReader();
        size_t available = 0;
        if (const uint8_t* run = cache.ContiguousRun(4, available))
        {
            int32_t length = 0;
            memcpy(&length, run, 4);
            if (length >= 0 && static_cast<uint64_t>(length) <= available - 4 && static_cast<uint64_t>(length) + 4 <= cache.GetBytesRemaining())
            {
                const char* bytes = reinterpret_cast<const char*>(run + 4);
                const void* zero = memchr(bytes, 0, static_cast<size_t>(length));
                const size_t used = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : static_cast<size_t>(length);
                if (cell)
                    *cell = ScriptingStringFromUtf8Len(bytes, used);
                cache.SkipInBlock(4 + static_cast<size_t>(length));
                cache.Align();
                return;
            }
        }
    }
    CoreString text(kMemTempAlloc);
    if (kWrites<Kind> && cell && *cell)
        text = ScriptingStringToCore(*cell, kMemTempAlloc);
    bool present = true;
    if constexpr (kConverts<Kind>)
        present = ConvertStoredString(transfer, d, text);
    else if constexpr (Kind::IsBuildingTypeTree())
    {
        // The node lies at the field, so the description records where the string's reference is kept.
        transfer.PushField(d.fieldName, "string", cell, d.metaFlags);
        SerializeTraits<CoreString>::Transfer(text, transfer);
        transfer.PopField();
    }
    else
    {
        transfer.Transfer(text, d.fieldName, d.metaFlags);
        present = Present(transfer);
    }
    if (kReads<Kind> && cell && present)
        *cell = ScriptingStringFromUtf8(text.c_str());
}

template<class Kind>
void StringArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kSkipsValues<Kind>)
        return;
    Kind& transfer = TransferOf<Kind>(t);
    StoredArray<CoreString> stored;
    ManagedArrayAccess& access = t.arrayAccess;
    if constexpr (kWrites<Kind>)
    {
        const int32_t count = access.array && access.count > 0 ? access.count : 0;
        stored.items.resize(static_cast<size_t>(count), CoreString(kMemTempAlloc));
        for (int32_t i = 0; i < count; ++i)
            if (ScriptingStringPtr s = *static_cast<ScriptingStringPtr*>(ScriptingArrayElementPtr8(access.array, i)))
                stored.items[i] = ScriptingStringToCore(s, kMemTempAlloc);
    }
    bool present = true;
    if constexpr (kConverts<Kind>)
        present = ReadStoredVector(transfer, d.fieldName, stored.items);
    else
    {
        transfer.Transfer(stored, d.fieldName, d.metaFlags);
        present = Present(transfer);
    }
    if constexpr (kReads<Kind>)
    {
        if (!present)
            return;
        ResizeAccessArray(access, d.valueClass, static_cast<int32_t>(stored.items.size()));
        for (size_t i = 0; access.array && i < stored.items.size(); ++i)
            ScriptingArraySetRef(access.array, static_cast<int32_t>(i), ScriptingStringFromUtf8(stored.items[i].c_str()));
    }
}

// The GUI style record as the field commands move it: the immediate-mode GUI module makes, copies,
// transfers and frees the record it owns the layout of. Every kind has a GUIStyle row when the module is
// there.
struct GUIStyle
{
    ORVIX_DECLARE_SERIALIZE(GUIStyle)
    GUIStyle() : record(GetIMGUIInterface() ? GetIMGUIInterface()->NewGUIStyleRecord() : nullptr) {}
    GUIStyle(const GUIStyle& other) : GUIStyle() { *this = other; }
    GUIStyle& operator=(const GUIStyle& other)
    {
        CopyFrom(other.record);
        return *this;
    }
    ~GUIStyle()
    {
        if (record)
            GetIMGUIInterface()->DeleteGUIStyleRecord(record);
    }
    void CopyFrom(const void* from)
    {
        if (record && from && record != from)
            GetIMGUIInterface()->CopyGUIStyleRecord(record, from);
    }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (record)
            GetIMGUIInterface()->TransferGUIStyleRecord(transfer, record);
    }
    void* record;
};

// The style wrapper's first field holds the module's record itself.
void CopyWrapperToNative(ScriptingObjectPtr wrapper, GUIStyle& out)
{
    if (wrapper)
        out.CopyFrom(*reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + kScriptingCachedPtrOffset));
}

ScriptingObjectPtr CopyNativeToWrapper(ScriptingClassPtr klass, const GUIStyle& value, ScriptingObjectPtr wrapper)
{
    if (wrapper == nullptr)
        wrapper = ScriptingObjectNewAndConstructLogged(klass);
    void* record = wrapper ? *reinterpret_cast<void**>(reinterpret_cast<char*>(wrapper) + kScriptingCachedPtrOffset) : nullptr;
    if (record && value.record && GetIMGUIInterface())
        GetIMGUIInterface()->CopyGUIStyleRecord(record, value.record);
    return wrapper;
}

// Wrapped native values (curves, gradients, rect offsets): the managed wrapper owns a native record, its
// address in the wrapper's first field. Commands never keep that address: they transfer a temporary record
// and copy whole values across, so a read replaces every part of what the wrapper held.
template<class N>
N* WrappedRecord(ScriptingObjectPtr wrapper)
{
    return wrapper ? *reinterpret_cast<N**>(reinterpret_cast<char*>(wrapper) + kScriptingCachedPtrOffset) : nullptr;
}

template<class N>
void CopyWrapperToNative(ScriptingObjectPtr wrapper, N& out)
{
    if (const N* record = WrappedRecord<N>(wrapper))
        out = *record;
}

// A missing wrapper is made as scripts make one: its constructor makes the record.
template<class N>
ScriptingObjectPtr CopyNativeToWrapper(ScriptingClassPtr klass, const N& value, ScriptingObjectPtr wrapper)
{
    if (wrapper == nullptr)
        wrapper = ScriptingObjectNewAndConstructLogged(klass);
    if (N* record = WrappedRecord<N>(wrapper))
        *record = value;
    return wrapper;
}

// The remapper finds no reference in a curve, gradient or rect offset, yet passes the value through
// like every other kind: copied out and back, so a null field ends up holding a new wrapper. A rect
// offset's meta flags are in force (for nothing) in between.
template<class Kind, class N>
void RemapWrapperMetaFlags(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (std::is_same_v<N, StoredRectOffset>)
        if (d.metaFlags)
        {
            TransferOf<Kind>(t).PushMetaFlags(d.metaFlags);
            TransferOf<Kind>(t).PopMetaFlags();
        }
}

template<class Kind, class N>
void RemapWrapperField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if (t.address == nullptr)
        return;
    ScriptingObjectPtr* cell = static_cast<ScriptingObjectPtr*>(t.FieldAddress(d));
    N value = TemporaryNative<N>();
    CopyWrapperToNative(*cell, value);
    RemapWrapperMetaFlags<Kind, N>(d, t);
    *cell = CopyNativeToWrapper(d.valueClass, value, *cell);
}

template<class Kind, class N>
void RemapWrapperArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    ManagedArrayAccess& access = t.arrayAccess;
    const int32_t count = access.array && access.count > 0 ? access.count : 0;
    StoredArray<N> stored;
    ResizeWithDefaults(stored.items, static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        CopyWrapperToNative(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i)), stored.items[i]);
    RemapWrapperMetaFlags<Kind, N>(d, t);
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr existing = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i));
        ScriptingArraySetRef(access.array, i, CopyNativeToWrapper(d.valueClass, stored.items[i], existing));
    }
}

// A null field writes the default value and stays null; a read the data holds stores a wrapper.
template<class Kind, class N>
void WrapperField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kRemaps<Kind>)
    {
        RemapWrapperField<Kind, N>(d, t);
        return;
    }
    Kind& transfer = TransferOf<Kind>(t);
    ScriptingObjectPtr* cell = t.address ? static_cast<ScriptingObjectPtr*>(t.FieldAddress(d)) : nullptr;
    N value = TemporaryNative<N>();
    if (kWrites<Kind> && cell)
        CopyWrapperToNative(*cell, value);
    if constexpr (kConverts<Kind>)
        ReadConverted(transfer, value, d.fieldName);
    else
        transfer.Transfer(value, d.fieldName, d.metaFlags);
    if (kReads<Kind> && cell && Present(transfer))
        *cell = CopyNativeToWrapper(d.valueClass, value, *cell);
}

// Null elements write default values; a read makes wrappers for the elements that have none.
template<class Kind, class N>
void WrapperArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kRemaps<Kind>)
    {
        RemapWrapperArray<Kind, N>(d, t);
        return;
    }
    Kind& transfer = TransferOf<Kind>(t);
    ManagedArrayAccess& access = t.arrayAccess;
    StoredArray<N> stored;
    if constexpr (kWrites<Kind>)
    {
        const int32_t count = access.array && access.count > 0 ? access.count : 0;
        ResizeWithDefaults(stored.items, static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            CopyWrapperToNative(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i)), stored.items[i]);
    }
    bool present = true;
    if constexpr (kConverts<Kind>)
        present = ReadStoredVector(transfer, d.fieldName, stored.items);
    else
    {
        transfer.Transfer(stored, d.fieldName, d.metaFlags);
        present = Present(transfer);
    }
    if constexpr (kReads<Kind>)
    {
        if (!present)
            return;
        ResizeAccessArray(access, d.valueClass, static_cast<int32_t>(stored.items.size()));
        for (size_t i = 0; access.array && i < stored.items.size(); ++i)
        {
            const int32_t at = static_cast<int32_t>(i);
            ScriptingObjectPtr existing = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, at));
            ScriptingArraySetRef(access.array, at, CopyNativeToWrapper(d.valueClass, stored.items[i], existing));
        }
    }
}

// A GUI style read from JSON is told so once per style read, through its managed
// InternalOnAfterDeserialize (on its class or a base class, no arguments).
void GUIStyleAfterDeserialize(ScriptingObjectPtr style)
{
    if (style == nullptr)
        return;
    ScriptingMethodPtr method = ScriptingFindMethod(ScriptingObjectGetClass(style), "InternalOnAfterDeserialize", 0, 0).method;
    if (method == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitWithTarget(call, style, method);
    ScriptCallInvoke(call, nullptr);
}

// The remapper visits a style's nine references (the eight state backgrounds, then the font) on a copy,
// which then replaces the field's style; a null field gets a new style.
template<class Kind>
void RemapGUIStyleField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if (t.address == nullptr)
        return;
    ScriptingObjectPtr* cell = static_cast<ScriptingObjectPtr*>(t.FieldAddress(d));
    if (*cell == nullptr)
        *cell = ScriptingObjectNewAndConstructLogged(d.valueClass);
    GUIStyle value;
    CopyWrapperToNative(*cell, value);
    TransferOf<Kind>(t).Transfer(value, d.fieldName, d.metaFlags);
    *cell = CopyNativeToWrapper(d.valueClass, value, *cell);
}

template<class Kind>
void RemapGUIStyleArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    ManagedArrayAccess& access = t.arrayAccess;
    const int32_t count = access.array && access.count > 0 ? access.count : 0;
    StoredArray<GUIStyle> stored;
    stored.items.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        CopyWrapperToNative(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i)), stored.items[i]);
    TransferOf<Kind>(t).Transfer(stored, d.fieldName, d.metaFlags);
    for (int32_t i = 0; i < count; ++i)
    {
        ScriptingObjectPtr existing = *static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i));
        ScriptingArraySetRef(access.array, i, CopyNativeToWrapper(d.valueClass, stored.items[i], existing));
    }
}

template<class Kind>
void GUIStyleField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kRemaps<Kind>)
    {
        RemapGUIStyleField<Kind>(d, t);
        return;
    }
    WrapperField<Kind, GUIStyle>(d, t);
    if constexpr (kReads<Kind>)
        if (t.address && Present(TransferOf<Kind>(t)))
            GUIStyleAfterDeserialize(*static_cast<ScriptingObjectPtr*>(t.FieldAddress(d)));
}

template<class Kind>
void GUIStyleArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kRemaps<Kind>)
    {
        RemapGUIStyleArray<Kind>(d, t);
        return;
    }
    WrapperArray<Kind, GUIStyle>(d, t);
    if constexpr (kReads<Kind>)
        if (Present(TransferOf<Kind>(t)))
            for (int32_t i = 0; t.arrayAccess.array && i < t.arrayAccess.count; ++i)
                GUIStyleAfterDeserialize(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(t.arrayAccess.array, i)));
}

// References: instance IDs in memory, resolved to the engine object's managed object when read; an object
// that is missing or of another class reads as null.
template<class Kind>
ScriptingObjectPtr ResolveReference(Kind& transfer, int32_t instanceID, ScriptingClassPtr valueClass)
{
    if (instanceID == 0)
        return nullptr;
    ScriptingObjectPtr managed = nullptr;
    if ((transfer.GetFlags() & kTransferOnLoadingThread) == 0)
    {
        Object* object = PPtrGetObject(instanceID);
        managed = object ? ScriptingObjectForNative(object) : nullptr;
    }
    else
    {
        // On the loading thread the main thread may destroy a registered object at any time: the registry
        // lock is held until its managed object is fetched, and released before the persistent manager is
        // asked to read one that is not registered.
        bool registered = false;
        {
            Mutex::AutoLock lock(GetObjectRegistryLock());
            if (Object* object = FindRegisteredObject(instanceID))
            {
                registered = true;
                managed = ScriptingObjectForNative(object);
            }
        }
        if (!registered)
            if (Object* object = PersistentManagerReadObject(instanceID))
                managed = ScriptingObjectForNative(object);
    }
    return managed && ScriptingObjectGetClass(managed)->HasParent(valueClass) ? managed : nullptr;
}

template<class Kind>
bool WritesBack(Kind& transfer)
{
    if constexpr (kRemaps<Kind>)
        return transfer.GetWriteBack();
    else
        return kReads<Kind>;
}

CoreString ReferenceTypeName(const FieldDescriptor& d)
{
    CoreString name("PPtr<$", kMemTempAlloc);
    if (d.valueClass)
        name += d.valueClass->name.c_str();
    name += ">";
    return name;
}

template<class Kind>
void ReferenceField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    Kind& transfer = TransferOf<Kind>(t);
    ScriptingObjectPtr* cell = t.address ? static_cast<ScriptingObjectPtr*>(t.FieldAddress(d)) : nullptr;
    StoredReference stored{cell && (kWrites<Kind> || kRemaps<Kind>) ? ScriptingObjectInstanceID(*cell) : 0};
    if constexpr (Kind::IsBuildingTypeTree())
    {
        // The reference node lies at the field; its identifiers have no place in the managed object.
        transfer.PushField(d.fieldName, ReferenceTypeName(d).c_str(), cell, d.metaFlags);
        stored.Transfer(transfer);
        transfer.PopField();
    }
    else if constexpr (kConverts<Kind>)
        ReadConverted(transfer, stored, d.fieldName); // whatever class the reference was stored as
    else
        transfer.Transfer(stored, d.fieldName, d.metaFlags);
    // The remapper stores its result in every pass, so a reference whose engine object is gone (visited
    // as 0) becomes null even when nothing is written back.
    if (cell && ((kReads<Kind> && Present(transfer)) || kRemaps<Kind>))
        *cell = ResolveReference(transfer, stored.instanceID, d.valueClass);
}

template<class Kind>
void ReferenceArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    Kind& transfer = TransferOf<Kind>(t);
    ManagedArrayAccess& access = t.arrayAccess;
    StoredArray<StoredReference> stored;
    if constexpr (kWrites<Kind> || kRemaps<Kind>)
    {
        const int32_t count = access.array && access.count > 0 ? access.count : 0;
        stored.items.resize_uninitialized(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            stored.items[i].instanceID = ScriptingObjectInstanceID(*static_cast<ScriptingObjectPtr*>(ScriptingArrayElementPtr8(access.array, i)));
    }
    if constexpr (Kind::IsBuildingTypeTree())
    {
        // The element node carries the field's class name.
        transfer.PushField(d.fieldName, "vector", nullptr, d.metaFlags);
        int32_t count = 0;
        transfer.PushArray("Array", "Array", &count, kNoTransferMetaFlags);
        StoredReference element{0};
        transfer.TransferWithTypeString(element, "data", ReferenceTypeName(d).c_str());
        transfer.PopArray();
        transfer.PopField();
    }
    else if constexpr (kConverts<Kind>)
    {
        // Elements are taken whatever class name they were stored under.
        if (!ReadStoredVector(transfer, d.fieldName, stored.items))
            return;
    }
    else
        transfer.Transfer(stored, d.fieldName, d.metaFlags);
    if ((kReads<Kind> && Present(transfer)) || kRemaps<Kind>)
    {
        ResizeAccessArray(access, d.valueClass, static_cast<int32_t>(stored.items.size()));
        for (size_t i = 0; access.array && i < stored.items.size(); ++i)
            ScriptingArraySetRef(access.array, static_cast<int32_t>(i), ResolveReference(transfer, stored.items[i].instanceID, d.valueClass));
    }
}

// Nested serializable classes: their fields' commands follow as sub-commands.
template<class Kind>
void NestedField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (kJsonReads<Kind>)
    {
        // A null class field gets its instance whether or not the text has the member.
        FieldCommandTarget nested = NestedClassTarget(d, t);
        JsonTransferReader& reader = TransferOf<Kind>(t);
        JsonTransferReader::Scope scope;
        if (reader.EnterMember(d.fieldName, d.typeName ? d.typeName : "Generic Mono", d.metaFlags, scope))
        {
            RunSubCommands(t, d.subCommandCount, nested);
            reader.LeaveMember(scope);
        }
        t.cursor.next += d.subCommandCount;
        return;
    }
    if constexpr (kJsonWrites<Kind>)
    {
        FieldCommandTarget nested = NestedClassTarget(d, t);
        JsonTransferWriter& writer = TransferOf<Kind>(t);
        if (writer.BeginValue(d.fieldName, d.metaFlags))
        {
            RunSubCommands(t, d.subCommandCount, nested);
            writer.EndValue();
        }
        t.cursor.next += d.subCommandCount;
        return;
    }
    if constexpr (kConverts<Kind>)
    {
        // A null class field gets its object whether or not the data holds the field.
        FieldCommandTarget nested = NestedClassTarget(d, t);
        if (TransferOf<Kind>(t).EnterField(d.fieldName, d.typeName, nullptr, true) == kFieldAbsent)
        {
            t.cursor.next += d.subCommandCount;
            return;
        }
        RunSubCommands(t, d.subCommandCount, nested);
        TransferOf<Kind>(t).LeaveField();
        t.cursor.next += d.subCommandCount;
        return;
    }
    FieldCommandTarget nested = NestedClassTarget(d, t);
    if constexpr (Kind::IsBuildingTypeTree())
        TransferOf<Kind>(t).PushField(d.fieldName, d.typeName, nullptr, d.metaFlags);
    if constexpr (kRemaps<Kind>)
        if (d.metaFlags)
            TransferOf<Kind>(t).PushMetaFlags(d.metaFlags);
    RunSubCommands(t, d.subCommandCount, nested);
    if constexpr (kRemaps<Kind>)
        if (d.metaFlags)
            TransferOf<Kind>(t).PopMetaFlags();
    if constexpr (Kind::IsBuildingTypeTree())
        TransferOf<Kind>(t).PopField();
    t.cursor.next += d.subCommandCount;
}

template<class Kind>
void BlockField(const FieldDescriptor& d, FieldCommandTarget& t);
template<class Kind>
void ArrayField(const FieldDescriptor& d, FieldCommandTarget& t);

// The stored size of a row's value when the command is the value command of the row of one of the types N
// (with or without the alignment after); 0 for any other command. Every row's value is stored as its
// leaves without gaps, so its size is its stored size.
template<class Kind, class... N>
uint32_t RowValueBytes(FieldCommandFunction f)
{
    uint32_t bytes = 0;
    ((bytes = (f == &InlineField<Kind, N, false> || f == &InlineField<Kind, N, true>) ? sizeof(N) : bytes), ...);
    return bytes;
}

// The fewest stream bytes the commands of one nested element read: plain values at their size, each
// string, array and reference at least its 4-byte count or identifier. A command not known here counts
// nothing, so the answer can only err low; the stream reader bounds stored element counts by it, so a few
// bytes cannot claim a huge array of large managed records.
template<class Kind>
uint64_t LeastStreamBytes(const FieldCommand* c, const FieldCommand* end, int depth)
{
    uint64_t bytes = 0;
    for (; c < end; c += 1 + c->descriptor.subCommandCount)
    {
        const FieldCommandFunction f = c->function;
        if (f == &BlockField<Kind>)
            bytes += c->descriptor.blockBytes;
        else if (f == &NestedField<Kind>)
            bytes += depth < 8 ? LeastStreamBytes<Kind>(c + 1, c + 1 + c->descriptor.subCommandCount, depth + 1) : 0;
        else if (f == &ArrayField<Kind> || f == &StringField<Kind> || f == &ReferenceField<Kind>)
            bytes += 4;
        else
            bytes += RowValueBytes<Kind, int32_t, uint8_t, float, StoredVector3, StoredVector3Int, StoredVector2, StoredVector2Int,
                StoredQuaternion, StoredColor, StoredBounds, StoredBoundsInt, int16_t, int64_t, uint16_t, StoredVector4, StoredRect,
                StoredRectInt, StoredMatrix, StoredColor32, StoredLayerMask, StoredPropertyName, int8_t, uint32_t, uint64_t, double>(f);
    }
    return bytes;
}

template<class Kind>
void NestedArray(const FieldDescriptor& d, FieldCommandTarget& t)
{
    Kind& transfer = TransferOf<Kind>(t);
    if constexpr (kJsonReads<Kind>)
    {
        // Null empties the array, a value of another kind is reported and keeps it.
        ManagedArrayAccess& access = t.arrayAccess;
        const char* name = d.elementTypeName ? d.elementTypeName : "Generic Mono";
        JsonTransferReader::Scope scope;
        if (transfer.EnterMember(d.fieldName, "Array", d.metaFlags, scope))
        {
            const JsonTransferReader::NodeKind kind = transfer.CurrentKind();
            if (kind == JsonTransferReader::kNull)
                ResizeAccessArray(access, d.valueClass, 0);
            else if (kind != JsonTransferReader::kArray)
                ErrorString("Unexpected node type.");
            else
            {
                const int32_t count = static_cast<int32_t>(transfer.CurrentArraySize());
                ResizeAccessArray(access, d.valueClass, count);
                for (int32_t i = 0; access.array && i < count; ++i)
                {
                    JsonTransferReader::Scope element;
                    transfer.EnterElement(static_cast<uint32_t>(i), name, element);
                    FieldCommandTarget target = ArrayElementTarget(d, t, i);
                    RunSubCommands(t, d.subCommandCount, target);
                    transfer.LeaveMember(element);
                }
            }
            transfer.LeaveMember(scope);
        }
    }
    else if constexpr (kJsonWrites<Kind>)
    {
        ManagedArrayAccess& access = t.arrayAccess;
        if (transfer.BeginValue(d.fieldName, d.metaFlags))
        {
            transfer.MakeCurrentArray();
            for (int32_t i = 0; access.array && i < access.count; ++i)
            {
                if (!transfer.BeginValue("data", kNoTransferMetaFlags))
                    continue;
                FieldCommandTarget element = ArrayElementTarget(d, t, i);
                RunSubCommands(t, d.subCommandCount, element);
                transfer.EndValue();
            }
            transfer.EndValue();
        }
    }
    else if constexpr (Kind::IsBuildingTypeTree())
    {
        const char* name = d.elementTypeName ? d.elementTypeName : "Generic Mono";
        transfer.PushField(d.fieldName, name, nullptr, d.metaFlags);
        int32_t count = 0;
        transfer.PushArray("Array", "Array", &count, kNoTransferMetaFlags);
        transfer.PushField("data", name, nullptr, kNoTransferMetaFlags);
        // One element stands for all: no object, no storage.
        FieldCommandTarget element;
        element.isManagedObject = 0;
        element.klass = d.valueClass;
        RunSubCommands(t, d.subCommandCount, element);
        transfer.PopField();
        transfer.PopArray();
        transfer.PopField();
    }
    else if constexpr (kConverts<Kind>)
    {
        const char* name = d.elementTypeName ? d.elementTypeName : "Generic Mono";
        ManagedArrayAccess& access = t.arrayAccess;
        if (transfer.EnterField(d.fieldName, name, nullptr, true) != kFieldAbsent)
        {
            // A stored node without an "Array" holds no elements: the field gets an empty array.
            int32_t count = 0;
            const bool hasArray = transfer.EnterArray("Array", "Array", count) != kFieldAbsent;
            ResizeAccessArray(access, d.valueClass, hasArray ? count : 0);
            if (hasArray)
            {
                for (int32_t i = 0; access.array && i < count; ++i)
                {
                    if (transfer.EnterField("data", name, nullptr, true) == kFieldAbsent)
                        continue;
                    FieldCommandTarget element = ArrayElementTarget(d, t, i);
                    RunSubCommands(t, d.subCommandCount, element);
                    transfer.LeaveField();
                }
                transfer.LeaveArray();
            }
            transfer.LeaveField();
        }
    }
    else if constexpr (kRemaps<Kind>)
    {
        ManagedArrayAccess& access = t.arrayAccess;
        if (d.metaFlags)
            transfer.PushMetaFlags(d.metaFlags);
        for (int32_t i = 0; access.array && i < access.count; ++i)
        {
            FieldCommandTarget element = ArrayElementTarget(d, t, i);
            RunSubCommands(t, d.subCommandCount, element);
        }
        if (d.metaFlags)
            transfer.PopMetaFlags();
    }
    else
    {
        ManagedArrayAccess& access = t.arrayAccess;
        int32_t count = access.count > 0 ? access.count : 0;
        transfer.Transfer(count, "size");
        if constexpr (kReads<Kind>)
        {
            const uint64_t least = LeastStreamBytes<Kind>(t.cursor.next, t.cursor.next + d.subCommandCount, 0);
            if (!transfer.CheckCount(count, static_cast<uint32_t>(std::clamp<uint64_t>(least, 1, UINT32_MAX))))
                count = 0;
            ResizeAccessArray(access, d.valueClass, count);
        }
        for (int32_t i = 0; access.array && i < count; ++i)
        {
            FieldCommandTarget element = ArrayElementTarget(d, t, i);
            RunSubCommands(t, d.subCommandCount, element);
        }
    }
    t.cursor.next += d.subCommandCount;
}

// The array or list field around an element command: reads the current array, runs the element command
// on it, and for the reading kinds stores the (possibly new) array back.
template<class Kind>
void ArrayField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    const bool isList = d.typeCode != mr::kTypeSZArray;
    ScriptingFieldPtr items = isList ? GetListItemsField(d.fieldClass) : nullptr;
    const mr::Field* sizeField = isList && d.fieldClass->fields.size() > 2 ? &d.fieldClass->fields[2] : nullptr;
    ScriptingObjectPtr* cell = t.address ? static_cast<ScriptingObjectPtr*>(t.FieldAddress(d)) : nullptr;
    ScriptingObjectPtr list = nullptr;
    FieldCommandTarget inner = t;
    inner.arrayAccess = ManagedArrayAccess();
    if (cell)
    {
        if (isList)
        {
            list = *cell;
            if (list && items && sizeField)
            {
                inner.arrayAccess.array = *reinterpret_cast<ScriptingArrayPtr*>(reinterpret_cast<char*>(list) + items->offset);
                inner.arrayAccess.count = inner.arrayAccess.array ? *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + sizeField->offset) : -1;
                inner.arrayAccess.keepsOnlyAtBackingLength = kJsonReads<Kind>;
            }
            // A null list stays without an array (count -1): its new list reaches the field only when the
            // element command gave it one, so a list the data does not hold stays null.
            else if (list == nullptr && WritesBack(TransferOf<Kind>(t)))
                list = CreateConstructedObject(d.fieldClass);
        }
        else
        {
            inner.arrayAccess.array = reinterpret_cast<ScriptingArrayPtr>(*cell);
            inner.arrayAccess.count = inner.arrayAccess.array ? ScriptingArrayLength(inner.arrayAccess.array) : -1;
        }
    }
    // The remapper runs on an empty array in place of a missing one, which a writing-back pass stores.
    if constexpr (kRemaps<Kind>)
        if (inner.arrayAccess.array == nullptr)
            ResizeAccessArray(inner.arrayAccess, d.valueClass, 0);
    d.elementCommand(d, inner);
    t.cursor.next = inner.cursor.next;
    if (!WritesBack(TransferOf<Kind>(t)) || cell == nullptr || inner.arrayAccess.count == -1)
        return;
    if (!isList)
    {
        *cell = reinterpret_cast<ScriptingObjectPtr>(inner.arrayAccess.array);
        return;
    }
    if (list == nullptr || items == nullptr || sizeField == nullptr)
        return;
    *reinterpret_cast<ScriptingArrayPtr*>(reinterpret_cast<char*>(list) + items->offset) = inner.arrayAccess.array;
    *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(list) + sizeField->offset) = inner.arrayAccess.count;
    *cell = list;
}

// Readers call OnAfterDeserialize, writers OnBeforeSerialize, unless the transfer suppresses callbacks.
template<class Kind>
void SerializationCallback(const FieldDescriptor& d, FieldCommandTarget& t)
{
    if constexpr (Kind::IsBuildingTypeTree())
        return;
    Kind& transfer = TransferOf<Kind>(t);
    const bool suppressed = (transfer.GetFlags() & kDontInvokeAfterDeserialize) != 0;
    const bool before = kWrites<Kind> || kRemaps<Kind>;
    // A clone is read with callbacks suppressed and gets OnAfterDeserialize from the writing-back remap pass
    // that follows, whatever its flags.
    const bool after = WritesBack(transfer) && (kRemaps<Kind> || !suppressed);
    if ((after && d.afterDeserialize) || (before && !suppressed && d.beforeSerialize))
        InvokeSerializationCallback(d, t);
}

// A run of plain fields laid out alike in the object and the stream, moved as one block of bytes.
template<class Kind>
void BlockField(const FieldDescriptor& d, FieldCommandTarget& t)
{
    Kind& transfer = TransferOf<Kind>(t);
    if constexpr (kReads<Kind>)
    {
        if (t.address)
            transfer.GetCachedReader().ReadBytes(t.FieldAddress(d), d.blockBytes);
        else
            transfer.GetCachedReader().Skip(d.blockBytes);
    }
    else
    {
        static const uint8_t kZeros[64] = {};
        if (t.address)
            transfer.GetCachedWriter().WriteBytes(t.FieldAddress(d), d.blockBytes);
        else
            for (uint32_t left = d.blockBytes; left; left -= left < sizeof(kZeros) ? left : sizeof(kZeros))
                transfer.GetCachedWriter().WriteBytes(kZeros, left < sizeof(kZeros) ? left : sizeof(kZeros));
    }
}

// The bytes of a command's value when the stream holds exactly its memory (4-byte leaves in memory
// order, nothing aligned after); 0 for any other command.
template<class Kind>
uint32_t PlainBytes(FieldCommandFunction f)
{
    const FieldCommandFunction plain[] = {&InlineField<Kind, int32_t, false>, &InlineField<Kind, uint32_t, false>, &InlineField<Kind, float, false>,
        &InlineField<Kind, StoredVector2, false>, &InlineField<Kind, StoredVector2Int, false>, &InlineField<Kind, StoredVector3, false>,
        &InlineField<Kind, StoredVector3Int, false>, &InlineField<Kind, StoredVector4, false>, &InlineField<Kind, StoredQuaternion, false>,
        &InlineField<Kind, StoredColor, false>, &InlineField<Kind, StoredRect, false>, &InlineField<Kind, StoredRectInt, false>,
        &InlineField<Kind, StoredBounds, false>, &InlineField<Kind, StoredBoundsInt, false>};
    const uint32_t sizes[] = {4, 4, 4, 8, 8, 12, 12, 16, 16, 16, 16, 16, 24, 24};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
        if (plain[i] == f)
            return sizes[i];
    return 0;
}

// Joins neighbouring plain fields of one level whose storage follows on without a gap. Commands that own
// sub-commands are kept whole with them, so their counts stay right.
template<class Kind>
void JoinPlainFields(FieldCommandList& list)
{
    dynamic_array<FieldCommand>& commands = list.commands;
    dynamic_array<FieldCommand> joined(kMemDynamicArray);
    joined.reserve(commands.size());
    for (size_t i = 0; i < commands.size();)
    {
        const FieldCommand& c = commands[i];
        uint32_t bytes = PlainBytes<Kind>(c.function);
        if (bytes == 0)
        {
            const size_t owned = 1 + c.descriptor.subCommandCount;
            for (size_t k = 0; k < owned && i < commands.size(); ++k)
                joined.push_back(commands[i++]);
            continue;
        }
        size_t end = i + 1;
        while (end < commands.size())
        {
            const uint32_t next = PlainBytes<Kind>(commands[end].function);
            if (next == 0 || commands[end].descriptor.fieldOffset != c.descriptor.fieldOffset + static_cast<int32_t>(bytes))
                break;
            bytes += next;
            ++end;
        }
        if (end - i == 1)
            joined.push_back(c);
        else
        {
            FieldCommand block = c;
            block.function = &BlockField<Kind>;
            block.descriptor.blockBytes = bytes;
            joined.push_back(block);
        }
        i = end;
    }
    commands.swap(joined);
}

template<class Kind, class N, bool Small>
BuiltinTypeEntry Row(ScriptingClassPtr klass, uint32_t metaFlags, bool fixedBuffer)
{
    return BuiltinTypeEntry{klass, &InlineField<Kind, N, Small>, &InlineArray<Kind, N, Small>, fixedBuffer ? &FixedBuffer<Kind, N, Small> : nullptr,
        metaFlags, 0};
}

template<class Kind, class N>
BuiltinTypeEntry WrapperRow(ScriptingClassPtr klass)
{
    return BuiltinTypeEntry{klass, &WrapperField<Kind, N>, &WrapperArray<Kind, N>, nullptr, 0, 0};
}

template<class Kind>
ManagedFieldCommandTable* MakeTable(const CorlibScriptingClasses& c)
{
    // The engine's classes come from the core module's table, rebuilt by the set-up that precedes this.
    const CoreModuleScriptingClasses& core = GetCoreModuleScriptingClasses();
    ManagedFieldCommandTable* table = OrvixNew<ManagedFieldCommandTable>(kMemSerialization);
    dynamic_array<BuiltinTypeEntry>& rows = table->rows;
    rows.push_back(Row<Kind, int32_t, false>(c.int32, 0, true));
    rows.push_back(Row<Kind, uint8_t, true>(c.boolean, kJsonBoolMetaFlag, true));
    rows.push_back(Row<Kind, float, false>(c.single, 0, true));
    rows.push_back(BuiltinTypeEntry{c.string, &StringField<Kind>, &StringArray<Kind>, nullptr, 0, 0});
    rows.push_back(Row<Kind, StoredVector3, false>(core.vector3, 0, false));
    rows.push_back(Row<Kind, StoredVector3Int, false>(core.vector3Int, 0, false));
    rows.push_back(Row<Kind, StoredVector2, false>(core.vector2, 0, false));
    rows.push_back(Row<Kind, StoredVector2Int, false>(core.vector2Int, 0, false));
    rows.push_back(Row<Kind, StoredQuaternion, false>(core.quaternion, 0, false));
    rows.push_back(Row<Kind, StoredColor, false>(core.color, 0, false));
    rows.push_back(Row<Kind, StoredBounds, false>(core.bounds, 0, false));
    rows.push_back(Row<Kind, StoredBoundsInt, false>(core.boundsInt, 0, false));
    rows.push_back(Row<Kind, uint8_t, true>(c.byte, 0, true));
    rows.push_back(Row<Kind, int16_t, true>(c.int16, 0, true));
    rows.push_back(Row<Kind, int64_t, false>(c.int64, 0, true));
    rows.push_back(Row<Kind, uint16_t, true>(c.charClass, kJsonCharMetaFlag, true));
    rows.push_back(Row<Kind, StoredVector4, false>(core.vector4, 0, false));
    rows.push_back(Row<Kind, StoredRect, false>(core.rect, 0, false));
    rows.push_back(Row<Kind, StoredRectInt, false>(core.rectInt, 0, false));
    rows.push_back(Row<Kind, StoredMatrix, false>(core.matrix4x4, 0, false));
    rows.push_back(Row<Kind, std::conditional_t<kJson<Kind>, StoredJsonColor32, StoredColor32>, false>(core.color32, 0, false));
    rows.push_back(Row<Kind, std::conditional_t<kJson<Kind>, StoredJsonLayerMask, StoredLayerMask>, false>(core.layerMask, 0, false));
    rows.push_back(Row<Kind, StoredPropertyName, false>(core.propertyName, 0, false));
    rows.push_back(WrapperRow<Kind, AnimationCurve>(core.animationCurve));
    rows.push_back(WrapperRow<Kind, Gradient>(core.gradient));
    rows.push_back(WrapperRow<Kind, StoredRectOffset>(core.rectOffset));
    rows.push_back(Row<Kind, int8_t, true>(c.sByte, 0, true));
    rows.push_back(Row<Kind, uint16_t, true>(c.uInt16, 0, true));
    rows.push_back(Row<Kind, uint32_t, false>(c.uInt32, 0, true));
    rows.push_back(Row<Kind, uint64_t, false>(c.uInt64, 0, true));
    rows.push_back(Row<Kind, double, false>(c.doubleClass, 0, true));
    // GUI styles have a row only when the immediate-mode GUI module is there to give their class.
    if (IIMGUI* imgui = GetIMGUIInterface())
            if (ScriptingClassPtr style = imgui->GetGUIStyleClass())
                rows.push_back(BuiltinTypeEntry{style, &GUIStyleField<Kind>, &GUIStyleArray<Kind>, nullptr, 0, 1});
    table->serializationCallbackCommand = &SerializationCallback<Kind>;
    table->arrayFieldCommand = &ArrayField<Kind>;
    table->nestedClassEntry = BuiltinTypeEntry{nullptr, &NestedField<Kind>, &NestedArray<Kind>, nullptr, 0, 0};
    table->objectReferenceEntry = BuiltinTypeEntry{core.object, &ReferenceField<Kind>, &ReferenceArray<Kind>, nullptr, 0, 1};
    if constexpr (std::is_same_v<Kind, BinaryStreamReader> || std::is_same_v<Kind, BinaryStreamWriter>)
        table->finishList = &JoinPlainFields<Kind>;
    return table;
}
} // namespace

void BuildManagedFieldCommandTables()
{
    MonoManager* manager = GetMonoManagerPtr();
    if (manager == nullptr)
        return;
    const CorlibScriptingClasses& c = manager->m_CorlibClasses;
    RegisterManagedFieldCommandTable(kTransferKindStreamRead, MakeTable<BinaryStreamReader>(c));
    RegisterManagedFieldCommandTable(kTransferKindStreamReadSwapped, MakeTable<BinaryStreamReaderSwapped>(c));
    RegisterManagedFieldCommandTable(kTransferKindStreamWrite, MakeTable<BinaryStreamWriter>(c));
    RegisterManagedFieldCommandTable(kTransferKindTypeTree, MakeTable<TypeTreeBuilder>(c));
    RegisterManagedFieldCommandTable(kTransferKindRemap, MakeTable<PPtrRemapper>(c));
    RegisterManagedFieldCommandTable(kTransferKindConvertingRead, MakeTable<ConvertingReader>(c));
}

void JsonTransferReaderBuildReadTable()
{
    if (MonoManager* manager = GetMonoManagerPtr())
        RegisterManagedFieldCommandTable(kTransferKindJsonRead, MakeTable<JsonTransferReader>(manager->m_CorlibClasses));
}

void JsonTransferWriterBuildWriteTable()
{
    if (MonoManager* manager = GetMonoManagerPtr())
        RegisterManagedFieldCommandTable(kTransferKindJsonWrite, MakeTable<JsonTransferWriter>(manager->m_CorlibClasses));
}
