#include "Runtime/Serialization/Transfer/CommonStrings.h"

#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
// The names back to back, each with its terminator, then one empty name in the last byte.
const char s_CommonStrings[kTypeTreeCommonStringsSize] =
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
    "BoundsInt\0"
    "";
static_assert(sizeof(s_CommonStrings) == kTypeTreeCommonStringsSize, "the common table is part of the stored format");

struct CommonStringRegistry
{
    dynamic_array<CommonStringEntry> buckets[kCommonStringBucketCount];
    CommonStringRegistry()
    {
        for (dynamic_array<CommonStringEntry>& bucket : buckets)
            bucket.set_label(kMemString);
    }
};
std::atomic<CommonStringRegistry*> s_CommonStringRegistry{nullptr};

template<class Visit>
void ForEachCommonString(Visit visit)
{
    for (uint32_t at = 0; at + 1 < kTypeTreeCommonStringsSize; at += static_cast<uint32_t>(strlen(s_CommonStrings + at)) + 1)
        visit(s_CommonStrings + at);
}

void CreateCommonStringRegistry(void*)
{
    if (s_CommonStringRegistry.load(std::memory_order_acquire) != nullptr)
        return;
    CommonStringRegistry* registry = OrvixNew<CommonStringRegistry>(kMemString);
    if (registry == nullptr)
        return;
    // Sized exactly before filling: every bucket ends at its own size.
    uint32_t counts[kCommonStringBucketCount] = {};
    ForEachCommonString([&](const char* text) { ++counts[CommonStringHash(text) % kCommonStringBucketCount]; });
    for (uint32_t b = 0; b < kCommonStringBucketCount; ++b)
        registry->buckets[b].reserve(counts[b]);
    ForEachCommonString([&](const char* text) {
        const uint32_t hash = CommonStringHash(text);
        registry->buckets[hash % kCommonStringBucketCount].push_back(CommonStringEntry{hash, text});
    });
    s_CommonStringRegistry.store(registry, std::memory_order_release);
}

void DestroyCommonStringRegistry(void*) { OrvixDelete(s_CommonStringRegistry.exchange(nullptr, std::memory_order_acq_rel), kMemString); }

// Up before other initialisers intern names, down after every other clean-up.
RuntimeInitializeAndCleanupRegistrar s_CommonStringRegistryRegistrar(&CreateCommonStringRegistry, &DestroyCommonStringRegistry, -1000);
} // namespace

uint32_t CommonStringHash(const char* text)
{
    uint32_t hash = 0x811c9dc5u;
    for (; *text; ++text)
        hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
    return hash;
}

const dynamic_array<CommonStringEntry>* GetCommonStringBuckets()
{
    const CommonStringRegistry* registry = s_CommonStringRegistry.load(std::memory_order_acquire);
    return registry ? registry->buckets : nullptr;
}

const char* GetTypeTreeCommonStrings() { return s_CommonStrings; }

int32_t FindTypeTreeCommonString(const char* text)
{
    if (text == nullptr)
        return -1;
    if (text >= s_CommonStrings && text < s_CommonStrings + kTypeTreeCommonStringsSize)
        return static_cast<int32_t>(text - s_CommonStrings);
    if (const CommonStringRegistry* registry = s_CommonStringRegistry.load(std::memory_order_acquire))
    {
        const uint32_t hash = CommonStringHash(text);
        for (const CommonStringEntry& entry : registry->buckets[hash % kCommonStringBucketCount])
            if (entry.hash == hash && strcmp(entry.text, text) == 0)
                return static_cast<int32_t>(entry.text - s_CommonStrings);
        return -1;
    }
    int32_t found = -1;
    ForEachCommonString([&](const char* name) {
        if (found < 0 && strcmp(name, text) == 0)
            found = static_cast<int32_t>(name - s_CommonStrings);
    });
    return found;
}
