#include "Runtime/Serialization/Transfer/CommonStrings.h"

#include <cstring>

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

enum : uint32_t { kBucketCount = 20, kMaxNames = 128 };

uint32_t Fnv1a(const char* text)
{
    uint32_t hash = 0x811c9dc5u;
    for (; *text; ++text)
        hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
    return hash;
}

// 20 buckets over the table's names, filled once on first use.
struct CommonStringIndex
{
    int16_t first[kBucketCount];
    int16_t next[kMaxNames];
    uint16_t offset[kMaxNames];
    CommonStringIndex()
    {
        for (int16_t& f : first)
            f = -1;
        int16_t count = 0;
        for (uint32_t at = 0; at + 1 < kTypeTreeCommonStringsSize; at += static_cast<uint32_t>(strlen(s_CommonStrings + at)) + 1)
        {
            const uint32_t bucket = Fnv1a(s_CommonStrings + at) % kBucketCount;
            offset[count] = static_cast<uint16_t>(at);
            next[count] = first[bucket];
            first[bucket] = count;
            ++count;
        }
    }
};
}

const char* GetTypeTreeCommonStrings() { return s_CommonStrings; }

int32_t FindTypeTreeCommonString(const char* text)
{
    if (text == nullptr)
        return -1;
    if (text >= s_CommonStrings && text < s_CommonStrings + kTypeTreeCommonStringsSize)
        return static_cast<int32_t>(text - s_CommonStrings);
    static const CommonStringIndex s_Index;
    for (int16_t i = s_Index.first[Fnv1a(text) % kBucketCount]; i != -1; i = s_Index.next[i])
        if (strcmp(s_CommonStrings + s_Index.offset[i], text) == 0)
            return s_Index.offset[i];
    return -1;
}
