#pragma once
// Named, typed shader values: floats, vectors, matrices, textures and buffer handles (single or arrays),
// grouped by kind in two parallel arrays (names, descriptor words) over one value buffer, so lookups are
// linear scans of one group and a sheet copies as one flat block (the device client carries sheets so).
// Values never move once created: appends add bytes at the end of the buffer whatever the kind.
//
// Colour-flagged values are kept in linear space when the project renders in linear colour space. The
// texture-object setters (which ask the texture for its size and decode values) live with the shaders;
// here a texture is its record.
//
// Threads: one writer at a time; a shared sheet is copied before it is written (its owners do that).
#include <atomic>
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

enum ShaderPropertyKind : int32_t
{
    kShaderPropFloat = 0,
    kShaderPropVector = 1,
    kShaderPropMatrix = 2,
    kShaderPropTexture = 3,
    kShaderPropBuffer = 4,
    kShaderPropKindCount = 5,
};

// Descriptor word.
enum : uint32_t
{
    kSheetOffsetMask = 0xFFFFF,
    kSheetCountShift = 20,
    kSheetCountMask = 0x3FF,
    kSheetColorFlag = 0x40000000u,
    kSheetCompanionFlag = 0x80000000u,
};
constexpr int32_t kSheetMaxArraySize = 1023;
constexpr uint32_t kSheetMaxValueBytes = 1u << 20;

// Options of the setters.
enum : uint32_t
{
    kSheetOptionColor = 1,
    kSheetOptionNoLookup = 2,
};

// TextureDimension.
enum : int32_t
{
    kTexDimNone = 0,
    kTexDimAnyValue = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCube = 4,
    kTexDim2DArray = 5,
    kTexDimCubeArray = 6,
};
// "NONE", "any", "2D", ... ; "Unknown" outside the table.
const char* GetTextureDimensionName(int32_t dimension);

// The 32-byte value of a texture property.
struct SheetTexture
{
    int32_t textureID;
    int32_t dimension;
    int32_t declaredDimension;
    int32_t bindValue;
    int32_t defaultTextureName;
    int32_t stIndex; // companions: index relative to the first vector property; -1 unresolved
    int32_t texelSizeIndex;
    int32_t hdrIndex;
};
static_assert(sizeof(SheetTexture) == 32, "a texture record is eight 32-bit values");

// Names a texture property and its companions; -1 companions are formed from the name text.
struct TextureNameRecord
{
    ShaderPropertyName name = -1;
    ShaderPropertyName stName = -1;
    ShaderPropertyName texelSizeName = -1;
    ShaderPropertyName hdrName = -1;
};
TextureNameRecord MakeTextureNameRecord(ShaderPropertyName name);

// Prepared values for a texture binding.
struct TextureValueRecord
{
    int32_t textureID;
    int32_t dimension;
    int32_t bindValue;
    Vector4f texelSize;
    Vector4f hdr;
};

// What a shader declares for a texture property.
struct TextureDefaultDesc
{
    int32_t declaredDimension;
    ShaderPropertyName defaultTextureName;
};

// Whether colours are kept linear: the query answers the active colour space (1 linear). The player
// settings' owner installs it; without one colours are kept as given.
typedef int32_t (*ActiveColorSpaceQuery)();
void SetActiveColorSpaceQuery(ActiveColorSpaceQuery query);
bool IsActiveColorSpaceLinear();

class ShaderPropertySheet
{
public:
    explicit ShaderPropertySheet(MemoryLabel label = kMemShader);
    ShaderPropertySheet(MemoryLabel label, const ShaderPropertySheet& source);
    ShaderPropertySheet(const ShaderPropertySheet& source) : ShaderPropertySheet(source.m_Label, source) {}
    ShaderPropertySheet& operator=(const ShaderPropertySheet& source)
    {
        Assign(source);
        return *this;
    }
    virtual ~ShaderPropertySheet();
    // The dynamic sheet answers whether entries wait to be merged.
    virtual bool HasPendingProperties() const { return false; }

    // Shared sheets: the owner that brings the count to 0 destroys it.
    void AddRef() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_acquire); }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

    void Assign(const ShaderPropertySheet& source);
    void Clear(bool keepStorage);
    void Reserve(int32_t count);
    void ReserveValues(uint32_t bytes);

    // Index of the property of that name and kind, or -1.
    int32_t Find(ShaderPropertyName name, int32_t kind) const
    {
        const uint64_t entry = m_FindCache[static_cast<uint32_t>(name) & m_FindCacheMask].load(std::memory_order_relaxed);
        if (__builtin_expect(((entry ^ FindCacheKey(name, kind)) & kEntryNameKindBits) == 0, 1))
            return m_GroupStarts[kind] + static_cast<int32_t>((entry >> kEntryIndexShift) & kEntryIndexMask);
        return FindByScan(name, kind);
    }
    // -1 (with an error) when the value buffer would pass what offsets can address.
    int32_t Append(ShaderPropertyName name, int32_t kind, int32_t count);
    int32_t FindOrAdd(ShaderPropertyName name, int32_t kind, int32_t count, uint32_t options)
    {
        if (!(options & kSheetOptionNoLookup))
        {
            const int32_t found = Find(name, kind);
            if (found >= 0)
            {
                if (!OwnsArrays())
                    MakeOwned();
                return found;
            }
        }
        return Append(name, kind, count);
    }
    bool HasProperty(ShaderPropertyName name) const;

    // The common case inline: an existing, non-colour float of an owned sheet, told by its remembered entry
    // alone.
    void SetFloat(ShaderPropertyName name, uint32_t options, float value)
    {
        if (!(options & (kSheetOptionColor | kSheetOptionNoLookup)))
        {
            const uint64_t entry = m_FindCache[static_cast<uint32_t>(name) & m_FindCacheMask].load(std::memory_order_relaxed);
            const uint64_t expected = FindCacheKey(name, kShaderPropFloat) | kEntryWritable;
            if (__builtin_expect(((entry ^ expected) & (kEntryNameKindBits | kEntryColor | kEntryWritable)) == 0, 1))
            {
                memcpy(m_Values.data() + ((entry >> kEntryOffsetShift) << 2), &value, 4);
                Touch();
                return;
            }
        }
        SetFloatSlow(name, options, value);
    }
    void SetVector(ShaderPropertyName name, const Vector4f& value, uint32_t options);
    void SetVectorComponent(ShaderPropertyName name, int32_t component, const Vector4f& defaultValue, uint32_t options, float value);
    void SetMatrix(ShaderPropertyName name, const Matrix4x4f& value, uint32_t options);
    void SetBuffer(ShaderPropertyName name, int32_t handle, uint32_t options);
    int32_t SetArray(ShaderPropertyName name, int32_t kind, const void* values, int32_t count);
    int32_t AddArray(ShaderPropertyName name, int32_t kind, int32_t count);
    float GetFloat(int32_t index) const
    {
        float v;
        memcpy(&v, GetValueData(index), 4);
        return (m_Descriptors[index] & kSheetColorFlag) ? GetColorFloat(v) : v;
    }
    Vector4f GetVector(int32_t index) const;

    // Textures by record.
    int32_t FindOrAddTexture(const TextureNameRecord& name); // byte offset of the record, -1 when refused
    // The companions are vectors, so adding them shifts the texture's index: both return the record's offset.
    int32_t AddTexture(const TextureNameRecord& name, const TextureDefaultDesc* defaults);
    void SetTextureIdWithSize(const TextureNameRecord& name, int32_t textureID, int32_t width, int32_t height, float texelWidth, float texelHeight);
    void SetTextureFromValues(const TextureNameRecord& name, const TextureValueRecord* values);
    // Binds the values as they are, an identifier of 0 included (a texture object binds so).
    void SetTextureBinding(const TextureNameRecord& name, const TextureValueRecord& values);
    void SetTextureScaleOffset(const TextureNameRecord& name, const Vector2f& scale, const Vector2f& offset);
    void SetTextureId(ShaderPropertyName name, int32_t textureID, int32_t dimension, int32_t bindValue);
    void SetTextureRecord(ShaderPropertyName name, const SheetTexture& record);
    void ClearTextureId(int32_t textureID);
    void CopyTextureFrom(const ShaderPropertySheet& source, ShaderPropertyName name);
    void CopyVectorFrom(const ShaderPropertySheet& source, int32_t index);
    // Texture binding with the dimension check (an error names both dimensions; the binding stands).
    void AssignTextureValue(SheetTexture& record, int32_t textureID, int32_t dimension, int32_t bindValue, ShaderPropertyName name);
    // Writes a companion vector of the texture at recordOffset (0 "_ST", 1 "_TexelSize", 2 "_HDR").
    void SetTextureCompanion(const TextureNameRecord& name, int32_t recordOffset, int32_t companion, const Vector4f& value);

    uint32_t ComputeHash();
    uint32_t GetHash() const { return m_Hash; }
    uint32_t GetLayoutHash() const { return m_LayoutHash; }
    uint32_t FlatSize() const;
    void WriteFlat(uint8_t* destination) const;
    // Points the arrays into the block (not owned); false when the block does not hold a sheet.
    bool ReadFlat(const uint8_t* block, uint32_t size);

    // Raw access for the parameter writers.
    int32_t GetCount() const { return m_GroupStarts[kShaderPropKindCount]; }
    int32_t GetGroupStart(int32_t kind) const { return m_GroupStarts[kind]; }
    int32_t GetGroupEnd(int32_t kind) const { return m_GroupStarts[kind + 1]; }
    int32_t GetKind(int32_t index) const;
    ShaderPropertyName GetName(int32_t index) const { return m_Names[index]; }
    uint32_t GetDescriptor(int32_t index) const { return m_Descriptors[index]; }
    int32_t GetElementCount(int32_t index) const { return static_cast<int32_t>((m_Descriptors[index] >> kSheetCountShift) & kSheetCountMask); }
    const uint8_t* GetValueData(int32_t index) const { return m_Values.data() + (m_Descriptors[index] & kSheetOffsetMask); }
    // Writable access counts as a change.
    uint8_t* GetValueData(int32_t index)
    {
        Touch();
        return m_Values.data() + (m_Descriptors[index] & kSheetOffsetMask);
    }
    const SheetTexture& GetTexture(int32_t index) const { return *reinterpret_cast<const SheetTexture*>(GetValueData(index)); }
    uint32_t GetValueBytes() const { return static_cast<uint32_t>(m_Values.size()); }

    // Values prepared from a sheet stay valid while its identity and version are unchanged: the identity is
    // unique to this sheet for the process, the version moves with every change of names or values.
    uint64_t GetIdentity() const { return m_Identity; }
    uint32_t GetVersion() const { return m_Version.load(std::memory_order_relaxed); }

protected:
    SheetTexture& TextureAt(int32_t offset)
    {
        Touch();
        return *reinterpret_cast<SheetTexture*>(m_Values.data() + offset);
    }
    // One writer at a time, so no read-modify-write is needed; readers on other threads load it relaxed.
    void Touch() { m_Version.store(m_Version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    bool OwnsArrays() const { return m_Names.owns_data() && m_Descriptors.owns_data() && m_Values.owns_data(); }
    void MakeOwned();
    void SetFloatSlow(ShaderPropertyName name, uint32_t options, float value);
    // A colour float as read: back to gamma space when colours are kept linear.
    static float GetColorFloat(float stored);
    void StoreColor(float* components, int32_t channels, uint32_t descriptor) const;

    MemoryLabel m_Label;
    std::atomic<int32_t> m_RefCount{1};
    int32_t m_GroupStarts[kShaderPropKindCount + 1] = {};
    dynamic_array<int32_t> m_Names;
    dynamic_array<uint32_t> m_Descriptors;
    dynamic_array<uint8_t> m_Values;
    uint32_t m_Hash = 0;
    uint32_t m_LayoutHash = 0;
    uint64_t m_Identity;
    std::atomic<uint32_t> m_Version{0};
    // Larger sheets remember where Find last found a name, in a slot chosen by the name's low bits. An entry
    // tells the rest of the name, the kind, the index within the kind's group, the value's offset, whether
    // the value is a colour and whether the sheet owned its arrays, so a hit needs no look at the arrays.
    // Appends and a dynamic sheet's merges add to the ends of groups and values never move, so the entries
    // hold through them; every other change of names or groups, a colour mark or a change of ownership
    // forgets the entries. Smaller sheets share one entry that never matches, so the lookups have no case
    // for a missing cache. Relaxed atomics: shared sheets are searched from several threads.
    static constexpr uint32_t kFindCacheSlotBits = 7;
    static constexpr uint32_t kFindCacheSlots = 1u << kFindCacheSlotBits;
    // Entry bits: name above the slot bits 0-24, kind 25-27, colour 28, writable 29, index in the group 30-45,
    // offset / 4 46-63 (offsets stay below 1 MiB).
    static constexpr uint32_t kEntryKindShift = 25;
    static constexpr uint64_t kEntryNameKindBits = (1ull << 28) - 1;
    static constexpr uint64_t kEntryColor = 1ull << 28;
    static constexpr uint64_t kEntryWritable = 1ull << 29;
    static constexpr uint32_t kEntryIndexShift = 30;
    static constexpr uint64_t kEntryIndexMask = 0xFFFF;
    static constexpr uint32_t kEntryOffsetShift = 46;
    static constexpr uint64_t kFindCacheEmpty = 7ull << kEntryKindShift; // a kind no property has
    static uint64_t FindCacheKey(ShaderPropertyName name, int32_t kind)
    {
        return (static_cast<uint32_t>(name) >> kFindCacheSlotBits) | (static_cast<uint64_t>(kind) << kEntryKindShift);
    }
    static inline std::atomic<uint64_t> s_NoFindCache{kFindCacheEmpty};
    std::atomic<uint64_t>* m_FindCache = &s_NoFindCache;
    uint32_t m_FindCacheMask = 0; // slots - 1 once the sheet has its own
    // Whether an entry was remembered since the entries were last forgotten: a per-draw sheet cleared for
    // every draw and never searched skips forgetting them all each time.
    mutable std::atomic<bool> m_FindCacheHeld{false};
    void EnsureFindCache();
    void ForgetFindCache();
    void ForgetFindEntry(ShaderPropertyName name);
    // Sets descriptor flags; the remembered entry of the name goes, as it may tell the colour flag.
    void AddDescriptorFlags(int32_t index, uint32_t flags);
    int32_t FindByScan(ShaderPropertyName name, int32_t kind) const;
};

// Bytes per element of a kind.
int32_t GetShaderPropertyElementSize(int32_t kind);
