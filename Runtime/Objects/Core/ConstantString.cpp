#include "Runtime/Objects/Core/ConstantString.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/Core/HashFunctions.h"

namespace
{
const char kCommonStrings[kCommonStringsBlockSize] =
    "AABB\0"
    "AnimationClip\0"
    "AnimationCurve\0"
    "AnimationState\0"
    "Array\0"
    "Base\0"
    "BitField\0"
    "bitset\0"
    "bool\0"
    "char\0"
    "ColorRGBA\0"
    "Component\0"
    "data\0"
    "deque\0"
    "double\0"
    "dynamic_array\0"
    "FastPropertyName\0"
    "first\0"
    "float\0"
    "Font\0"
    "GameObject\0"
    "Generic Mono\0"
    "GradientNEW\0"
    "GUID\0"
    "GUIStyle\0"
    "int\0"
    "list\0"
    "long long\0"
    "map\0"
    "Matrix4x4f\0"
    "MdFour\0"
    "MonoBehaviour\0"
    "MonoScript\0"
    "m_ByteSize\0"
    "m_Curve\0"
    "m_EditorClassIdentifier\0"
    "m_EditorHideFlags\0"
    "m_Enabled\0"
    "m_ExtensionPtr\0"
    "m_GameObject\0"
    "m_Index\0"
    "m_IsArray\0"
    "m_IsStatic\0"
    "m_MetaFlag\0"
    "m_Name\0"
    "m_ObjectHideFlags\0"
    "m_PrefabInternal\0"
    "m_PrefabParentObject\0"
    "m_Script\0"
    "m_StaticEditorFlags\0"
    "m_Type\0"
    "m_Version\0"
    "Object\0"
    "pair\0"
    "PPtr<Component>\0"
    "PPtr<GameObject>\0"
    "PPtr<Material>\0"
    "PPtr<MonoBehaviour>\0"
    "PPtr<MonoScript>\0"
    "PPtr<Object>\0"
    "PPtr<Prefab>\0"
    "PPtr<Sprite>\0"
    "PPtr<TextAsset>\0"
    "PPtr<Texture>\0"
    "PPtr<Texture2D>\0"
    "PPtr<Transform>\0"
    "Prefab\0"
    "Quaternionf\0"
    "Rectf\0"
    "RectInt\0"
    "RectOffset\0"
    "second\0"
    "set\0"
    "short\0"
    "size\0"
    "SInt16\0"
    "SInt32\0"
    "SInt64\0"
    "SInt8\0"
    "staticvector\0"
    "string\0"
    "TextAsset\0"
    "TextMesh\0"
    "Texture\0"
    "Texture2D\0"
    "Transform\0"
    "TypelessData\0"
    "UInt16\0"
    "UInt32\0"
    "UInt64\0"
    "UInt8\0"
    "unsigned int\0"
    "unsigned long long\0"
    "unsigned short\0"
    "vector\0"
    "Vector2f\0"
    "Vector3f\0"
    "Vector4f\0"
    "m_ScriptingClassIdentifier\0"
    "Gradient\0"
    "Type*\0"
    "int2_storage\0"
    "int3_storage\0"
    "BoundsInt\0";

static_assert(sizeof(kCommonStrings) == 1094, "the common-strings block is part of the file format");

const char* const kEmptyCommonString = kCommonStrings + kCommonStringsBlockSize - 1;
const uint32_t kCommonStringBucketCount = 20;

struct CommonStringEntry
{
    uint32_t hash;
    const char* text;
};

dynamic_array<CommonStringEntry>* s_Buckets = nullptr;

struct HeapHeader
{
    int32_t refCount;
    int32_t label;
};

HeapHeader* HeaderOf(const char* text) { return reinterpret_cast<HeapHeader*>(const_cast<char*>(text) - sizeof(HeapHeader)); }
} // namespace

void CommonStringsRuntimeInitialize()
{
    if (s_Buckets)
        return;
    s_Buckets = static_cast<dynamic_array<CommonStringEntry>*>(
        AllocateWithLabel(sizeof(dynamic_array<CommonStringEntry>) * kCommonStringBucketCount, 16, kMemString, kAllocateOptionNone, __FILE__, __LINE__));
    for (uint32_t i = 0; i < kCommonStringBucketCount; ++i)
        new (s_Buckets + i) dynamic_array<CommonStringEntry>(kMemString);
    for (const char* p = kCommonStrings; p < kEmptyCommonString; p += strlen(p) + 1)
    {
        uint32_t hash = FNV1aHash32(p);
        s_Buckets[hash % kCommonStringBucketCount].push_back(CommonStringEntry{hash, p});
    }
    for (uint32_t i = 0; i < kCommonStringBucketCount; ++i)
    {
        dynamic_array<CommonStringEntry> fitted(kMemString);
        fitted.assign(s_Buckets[i].begin(), s_Buckets[i].end());
        s_Buckets[i].swap(fitted);
    }
}

void CommonStringsRuntimeCleanup()
{
    if (s_Buckets == nullptr)
        return;
    for (uint32_t i = 0; i < kCommonStringBucketCount; ++i)
        s_Buckets[i].~dynamic_array<CommonStringEntry>();
    FreeWithLabel(s_Buckets, kMemString);
    s_Buckets = nullptr;
}

const char* GetCommonStringsBlock() { return kCommonStrings; }

bool IsCommonString(const char* text) { return text >= kCommonStrings && text < kCommonStrings + kCommonStringsBlockSize; }

const char* CommonStringLookup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    if (IsCommonString(text))
        return text;
    if (s_Buckets == nullptr)
        return nullptr;
    uint32_t hash = FNV1aHash32(text);
    const dynamic_array<CommonStringEntry>& bucket = s_Buckets[hash % kCommonStringBucketCount];
    for (const CommonStringEntry& entry : bucket)
        if (entry.hash == hash && strcmp(entry.text, text) == 0)
            return entry.text;
    return nullptr;
}

ConstantString::ConstantString() : m_Text(kEmptyCommonString) {}

ConstantString::ConstantString(const char* text, MemoryLabel label) : m_Text(nullptr) { Assign(text, label); }

ConstantString::ConstantString(const ConstantString& other) : m_Text(nullptr) { AssignCopy(other); }

ConstantString::~ConstantString() { Release(); }

ConstantString& ConstantString::operator=(const ConstantString& other)
{
    if (this != &other)
        AssignCopy(other);
    return *this;
}

void ConstantString::Release()
{
    if (m_Text != nullptr && !IsCommonString(m_Text))
    {
        HeapHeader* header = HeaderOf(m_Text);
        if (__atomic_sub_fetch(&header->refCount, 1, __ATOMIC_ACQ_REL) == 0)
            FreeWithLabel(header, header->label);
    }
    m_Text = nullptr;
}

void ConstantString::Assign(const char* text, MemoryLabel label)
{
    if (text == nullptr)
        text = "";
    const char* common = CommonStringLookup(text);
    if (common)
    {
        // Release after the look-up: the text may be our own current one.
        Release();
        m_Text = common;
        return;
    }
    size_t length = strlen(text);
    char* block = static_cast<char*>(AllocateWithLabel(sizeof(HeapHeader) + length + 1, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
    if (block == nullptr)
    {
        Release();
        m_Text = kEmptyCommonString;
        return;
    }
    HeapHeader* header = reinterpret_cast<HeapHeader*>(block);
    header->refCount = 1;
    header->label = label;
    memcpy(block + sizeof(HeapHeader), text, length + 1);
    Release();
    m_Text = block + sizeof(HeapHeader);
}

void ConstantString::AssignCopy(const ConstantString& other)
{
    const char* text = other.m_Text;
    if (text != nullptr && !IsCommonString(text))
        __atomic_add_fetch(&HeaderOf(text)->refCount, 1, __ATOMIC_RELAXED);
    Release();
    m_Text = text;
}

void ConstantString::Clear()
{
    Release();
    m_Text = kEmptyCommonString;
}

int32_t ConstantString::GetRefCountForTests() const
{
    if (m_Text == nullptr || IsCommonString(m_Text))
        return 0;
    return __atomic_load_n(&HeaderOf(m_Text)->refCount, __ATOMIC_RELAXED);
}

void ConstantStringAssign(ConstantString& string, const char* text, MemoryLabel label) { string.Assign(text, label); }
void ConstantStringAssignCopy(ConstantString& string, const ConstantString& other) { string.AssignCopy(other); }
void ConstantStringClear(ConstantString& string) { string.Clear(); }
