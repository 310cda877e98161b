/*
 * Stores named shader values by kind and packs the whole sheet to and from a flat block. A setter
 * finds or appends the property, which yields an index into the name and descriptor arrays; the
 * descriptor's offset then leads to the bytes in the value buffer. Appending to one kind shifts
 * the indices of later kinds but leaves offsets alone, so texture code passes record offsets
 * around instead of indices. Writers must own the arrays first, and they bump the version that
 * outside caches compare. Hashes are brought up to date by ComputeHash alone, not by the setters.
 */
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <xxhash.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// Bytes per element, indexed by kind: float, vector, matrix, texture record, buffer handle. These
// sizes are also used to bound-check flat blocks, so changing one changes which blocks are
// accepted.
const int32_t kElementSizes[kShaderPropKindCount] = {4, 16, 64, 32, 4};
const char* const kDimensionNames[] = {"NONE", "any", "2D", "3D", "cubemap", "texarray", "cubearray"};
const char* const kCompanionSuffixes[3] = {"_ST", "_TexelSize", "_HDR"};
// Same order as the suffixes above and as the companion numbers 0, 1 and 2. The first is a scale
// of 1 with an offset of 0.
const Vector4f kCompanionDefaults[3] = {Vector4f(1, 1, 0, 0), Vector4f(1, 1, 1, 1), Vector4f(1, 1, 0, 0)};
constexpr uint32_t kHashSeed = 0x8F37154B;

std::atomic<ActiveColorSpaceQuery> s_ColorSpaceQuery{nullptr};
std::atomic<uint64_t> s_NextIdentity{1};

int32_t& CompanionSlot(SheetTexture& record, int32_t companion)
{
    return companion == 0 ? record.stIndex : companion == 1 ? record.texelSizeIndex : record.hdrIndex;
}
ShaderPropertyName CompanionName(const TextureNameRecord& name, int32_t companion)
{
    return companion == 0 ? name.stName : companion == 1 ? name.texelSizeName : name.hdrName;
}
} // namespace

int32_t GetShaderPropertyElementSize(int32_t kind) { return kind >= 0 && kind < kShaderPropKindCount ? kElementSizes[kind] : 0; }

const char* GetTextureDimensionName(int32_t dimension)
{
    return dimension >= 0 && dimension < 7 ? kDimensionNames[dimension] : "Unknown";
}

TextureNameRecord MakeTextureNameRecord(ShaderPropertyName name)
{
    TextureNameRecord record;
    record.name = name;
    return record;
}

void SetActiveColorSpaceQuery(ActiveColorSpaceQuery query) { s_ColorSpaceQuery.store(query, std::memory_order_release); }

bool IsActiveColorSpaceLinear()
{
    // The acquire load pairs with the release store of the setter, so a thread that sees the
    // function pointer also sees what was written before it was installed. No query counts as not
    // linear.
    const ActiveColorSpaceQuery query = s_ColorSpaceQuery.load(std::memory_order_acquire);
    return query != nullptr && query() == 1;
}

// A relaxed increment is enough here because the identity must be unique, not ordered against
// other memory.
ShaderPropertySheet::ShaderPropertySheet(MemoryLabel label)
    : m_Label(label), m_Names(label), m_Descriptors(label), m_Values(label), m_Identity(s_NextIdentity.fetch_add(1, std::memory_order_relaxed))
{
}

ShaderPropertySheet::ShaderPropertySheet(MemoryLabel label, const ShaderPropertySheet& source)
    : m_Label(label), m_Names(label), m_Descriptors(label), m_Values(label), m_Identity(s_NextIdentity.fetch_add(1, std::memory_order_relaxed))
{
    // The copy takes contents and hashes but keeps its own identity and its own reference count of
    // 1.
    Assign(source);
}

namespace
{
constexpr size_t kFindCacheFromCount = 16;
} // namespace

ShaderPropertySheet::~ShaderPropertySheet()
{
    // A mask of 0 means the pointer still names the static entry shared by the small sheets, which
    // must not be freed.
    if (m_FindCacheMask != 0)
        FreeWithLabel(m_FindCache, m_Label);
}

void ShaderPropertySheet::EnsureFindCache()
{
    // Runs at most once per sheet: a cache, once made, stays until the destructor, even if the
    // sheet later shrinks below the threshold.
    if (m_FindCacheMask == 0 && m_Names.size() >= kFindCacheFromCount)
    {
        // Under the sheet's own label: a frame's scratch sheet keeps its cache in the frame's memory.
        void* memory = AllocateWithLabel(sizeof(std::atomic<uint64_t>) * kFindCacheSlots, alignof(std::atomic<uint64_t>), m_Label,
            kAllocateOptionNone, __FILE__, __LINE__);
        m_FindCache = static_cast<std::atomic<uint64_t>*>(memory);
        for (uint32_t i = 0; i < kFindCacheSlots; ++i)
            new (m_FindCache + i) std::atomic<uint64_t>(kFindCacheEmpty);
        // With 128 slots the mask is 127. Name 300 goes to slot 300 & 127 = 44 and its entry keeps
        // 300 >> 7 = 2, so slot and entry together give the full name back.
        m_FindCacheMask = kFindCacheSlots - 1;
    }
}

void ShaderPropertySheet::ForgetFindCache()
{
    // A false flag means all slots are already empty. It also covers sheets without a cache of
    // their own, since FindByScan never sets it for them and the shared entry is not written.
    if (!m_FindCacheHeld.load(std::memory_order_relaxed))
        return;
    for (uint32_t i = 0; i <= m_FindCacheMask; ++i)
        m_FindCache[i].store(kFindCacheEmpty, std::memory_order_relaxed);
    m_FindCacheHeld.store(false, std::memory_order_relaxed);
}

void ShaderPropertySheet::ForgetFindEntry(ShaderPropertyName name)
{
    // The slot may hold another name with the same low bits. Dropping that entry costs one more
    // scan and nothing else.
    if (m_FindCacheMask != 0)
        m_FindCache[static_cast<uint32_t>(name) & m_FindCacheMask].store(kFindCacheEmpty, std::memory_order_relaxed);
}

void ShaderPropertySheet::AddDescriptorFlags(int32_t index, uint32_t flags)
{
    m_Descriptors[index] |= flags;
    ForgetFindEntry(m_Names[index]);
}

void ShaderPropertySheet::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Acquire-release ordering makes writes by the other owners visible before the destructor
    // runs.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        OrvixDelete(this, m_Label);
}

void ShaderPropertySheet::Assign(const ShaderPropertySheet& source)
{
    if (this == &source)
        return;
    // The version moves but the identity stays, because this is the same sheet with new contents.
    Touch();
    memcpy(m_GroupStarts, source.m_GroupStarts, sizeof(m_GroupStarts));
    m_Names.assign(source.m_Names.begin(), source.m_Names.end());
    m_Descriptors.assign(source.m_Descriptors.begin(), source.m_Descriptors.end());
    m_Values.assign(source.m_Values.begin(), source.m_Values.end());
    // The hashes are copied as they stand in the source; they describe its values as of its last
    // ComputeHash.
    m_Hash = source.m_Hash;
    m_LayoutHash = source.m_LayoutHash;
    ForgetFindCache();
    EnsureFindCache();
}

void ShaderPropertySheet::Clear(bool keepStorage)
{
    Touch();
    memset(m_GroupStarts, 0, sizeof(m_GroupStarts));
    m_Hash = m_LayoutHash = 0;
    ForgetFindCache();
    // Arrays that point into a flat block are not this sheet's to reuse, so in that case they are
    // replaced by fresh empty ones even when the caller asked to keep storage.
    if (keepStorage && m_Names.owns_data() && m_Values.owns_data())
    {
        m_Names.clear();
        m_Descriptors.clear();
        m_Values.clear();
        return;
    }
    m_Names = dynamic_array<int32_t>(m_Label);
    m_Descriptors = dynamic_array<uint32_t>(m_Label);
    m_Values = dynamic_array<uint8_t>(m_Label);
}

void ShaderPropertySheet::Reserve(int32_t count)
{
    m_Names.reserve(static_cast<size_t>(count));
    m_Descriptors.reserve(static_cast<size_t>(count));
}

void ShaderPropertySheet::ReserveValues(uint32_t bytes) { m_Values.reserve(bytes); }

// A sheet read from a flat block points into it; the first write takes copies.
void ShaderPropertySheet::MakeOwned()
{
    // Touches even when nothing needs copying, because callers are about to write.
    Touch();
    if (OwnsArrays())
        return;
    // Entries remembered while the block was read say the sheet cannot be written in place.
    ForgetFindCache();
    // The extra element makes an empty array ask for storage too: a size of 0 requests 1.
    if (!m_Names.owns_data())
        m_Names.reserve(m_Names.size() + 1);
    if (!m_Descriptors.owns_data())
        m_Descriptors.reserve(m_Descriptors.size() + 1);
    if (!m_Values.owns_data())
        m_Values.reserve(m_Values.size() + 1);
}

int32_t ShaderPropertySheet::GetKind(int32_t index) const
{
    // Group starts are cumulative, so the first group ending past the index holds it and empty
    // groups are stepped over. With starts {0, 2, 5, 5, 6, 6}, index 4 is a vector (4 < 5) and
    // index 5 a texture, since the matrix group is empty. An index at or past the count gives -1.
    for (int32_t kind = 0; kind < kShaderPropKindCount; ++kind)
        if (index < m_GroupStarts[kind + 1])
            return kind;
    return -1;
}

int32_t ShaderPropertySheet::FindByScan(ShaderPropertyName name, int32_t kind) const
{
    const int32_t end = m_GroupStarts[kind + 1];
    for (int32_t i = m_GroupStarts[kind]; i < end; ++i)
        if (m_Names[i] == name)
        {
            const uint32_t descriptor = m_Descriptors[i];
            const uint32_t offset = descriptor & kSheetOffsetMask;
            // Offsets read from a block may be unaligned: such a property is always scanned for.
            const uint64_t inGroup = static_cast<uint64_t>(i - m_GroupStarts[kind]);
            // The entry has 16 bits for the index in the group and stores the offset divided by 4,
            // so offset 48 is kept as 12. Anything that does not fit this form is returned without
            // being remembered.
            if (m_FindCacheMask != 0 && inGroup <= kEntryIndexMask && (offset & 3) == 0)
            {
                const bool owned = OwnsArrays();
                // The index is kept relative to the group start, so it stays right when properties
                // of an earlier kind are inserted and the whole group shifts. The writable bit
                // lets SetFloat write without looking at the arrays.
                const uint64_t entry = FindCacheKey(name, kind) | (inGroup << kEntryIndexShift) |
                    (static_cast<uint64_t>(offset >> 2) << kEntryOffsetShift) | ((descriptor & kSheetColorFlag) ? kEntryColor : 0) |
                    (owned ? kEntryWritable : 0);
                // Several threads may search a shared sheet at once. All facts sit in one 64-bit
                // word, so a reader gets either the old entry or the new one, not a mixture.
                m_FindCache[static_cast<uint32_t>(name) & m_FindCacheMask].store(entry, std::memory_order_relaxed);
                m_FindCacheHeld.store(true, std::memory_order_relaxed);
            }
            return i;
        }
    return -1;
}

bool ShaderPropertySheet::HasProperty(ShaderPropertyName name) const
{
    // Looks through all groups, so a match of any kind counts, and it neither uses nor fills the
    // find cache.
    for (int32_t i = 0; i < GetCount(); ++i)
        if (m_Names[i] == name)
            return true;
    return false;
}

int32_t ShaderPropertySheet::Append(ShaderPropertyName name, int32_t kind, int32_t count)
{
    // Append does not look for an existing property of that name, which is the caller's job. The
    // count has to fit its 10 descriptor bits, at most 1023; the array functions cap it before
    // they get here.
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(kElementSizes[kind]);
    // Offsets have 20 bits: a value past them could never be addressed again.
    if (m_Values.size() + bytes > kSheetMaxValueBytes)
    {
        ErrorStringFormat("Property (%s) cannot be added: the property sheet's values would exceed %u bytes.", ShaderPropertyNameGetName(name), kSheetMaxValueBytes);
        return -1;
    }
    if (__builtin_expect(OwnsArrays(), 1))
        Touch();
    else
        MakeOwned();
    // A new property goes to the end of its kind's group. With starts {0, 2, 5, 5, 6, 6}, a new
    // vector lands at 5, the texture there moves to 6, and the starts become {0, 2, 6, 6, 7, 7}.
    // Indices of later kinds held across this call are therefore stale.
    const int32_t at = m_GroupStarts[kind + 1];
    // Must be worked out before the loop below raises the total.
    const bool atEnd = at == m_GroupStarts[kShaderPropKindCount];
    for (int32_t k = kind + 1; k <= kShaderPropKindCount; ++k)
        ++m_GroupStarts[k];
    // The current buffer size becomes the offset, so this has to come before the resize. Three
    // elements at byte 48 give 48 | 3 << 20 = 0x300030, with both flags clear.
    const uint32_t descriptor = static_cast<uint32_t>(m_Values.size()) | (static_cast<uint32_t>(count) << kSheetCountShift);
    if (atEnd)
    {
        m_Names.push_back(name);
        m_Descriptors.push_back(descriptor);
    }
    else
    {
        m_Names.insert(m_Names.begin() + at, name);
        m_Descriptors.insert(m_Descriptors.begin() + at, descriptor);
    }
    if (m_FindCacheMask == 0)
        EnsureFindCache();
    // The new bytes hold no defined value until the caller writes them. Growing may also move the
    // buffer, so pointers and references into it must be fetched again.
    m_Values.resize_uninitialized(m_Values.size() + bytes);
    return at;
}

void ShaderPropertySheet::StoreColor(float* components, int32_t channels, uint32_t descriptor) const
{
    // The decision rests on the property's stored flag, not on the options of the current call:
    // once marked as colour, a property is converted on later plain writes as well.
    if ((descriptor & kSheetColorFlag) && IsActiveColorSpaceLinear())
        for (int32_t i = 0; i < channels; ++i)
            components[i] = GammaToLinearSpace(components[i]);
}

void ShaderPropertySheet::SetFloatSlow(ShaderPropertyName name, uint32_t options, float value)
{
    const int32_t index = FindOrAdd(name, kShaderPropFloat, 1, options);
    if (index < 0)
        return;
    // The flag has to be set before StoreColor, which reads it from the descriptor.
    if (options & kSheetOptionColor)
        AddDescriptorFlags(index, kSheetColorFlag);
    StoreColor(&value, 1, m_Descriptors[index]);
    memcpy(GetValueData(index), &value, 4);
}

void ShaderPropertySheet::SetVector(ShaderPropertyName name, const Vector4f& value, uint32_t options)
{
    const int32_t index = FindOrAdd(name, kShaderPropVector, 1, options);
    if (index < 0)
        return;
    if (options & kSheetOptionColor)
        AddDescriptorFlags(index, kSheetColorFlag);
    Vector4f v = value;
    // Three channels are converted; w is stored as given.
    StoreColor(&v.x, 3, m_Descriptors[index]);
    memcpy(GetValueData(index), &v, 16);
}

void ShaderPropertySheet::SetVectorComponent(ShaderPropertyName name, int32_t component, const Vector4f& defaultValue, uint32_t options, float value)
{
    Vector4f v;
    // The stored bytes are taken raw, so the components that are not being set keep their stored
    // form and are not converted a second time.
    const int32_t existing = Find(name, kShaderPropVector);
    if (existing >= 0)
        memcpy(&v, GetValueData(existing), 16);
    else
    {
        v = defaultValue;
        if (component != 3 && (options & kSheetOptionColor) && IsActiveColorSpaceLinear())
            for (float* c : {&v.x, &v.y, &v.z})
                *c = GammaToLinearSpace(*c);
    }
    // The lookup is forced here: skipping it would append a second property of the same name
    // beside the one just read.
    const int32_t index = FindOrAdd(name, kShaderPropVector, 1, options & ~kSheetOptionNoLookup);
    if (index < 0 || component < 0 || component > 3)
        return;
    if (options & kSheetOptionColor)
        AddDescriptorFlags(index, kSheetColorFlag);
    // Component 3 is stored as given, matching SetVector.
    if (component != 3)
        StoreColor(&value, 1, m_Descriptors[index]);
    (&v.x)[component] = value;
    memcpy(GetValueData(index), &v, 16);
}

void ShaderPropertySheet::SetMatrix(ShaderPropertyName name, const Matrix4x4f& value, uint32_t options)
{
    const int32_t index = FindOrAdd(name, kShaderPropMatrix, 1, options);
    if (index >= 0)
        memcpy(GetValueData(index), &value, 64);
}

void ShaderPropertySheet::SetBuffer(ShaderPropertyName name, int32_t handle, uint32_t options)
{
    const int32_t index = FindOrAdd(name, kShaderPropBuffer, 1, options);
    if (index >= 0)
        memcpy(GetValueData(index), &handle, 4);
}

int32_t ShaderPropertySheet::AddArray(ShaderPropertyName name, int32_t kind, int32_t count)
{
    // An existing property is returned with the size it already has, whatever count was asked for.
    // A newly appended one has undefined contents, so the caller must fill it through the returned
    // index.
    const int32_t found = Find(name, kind);
    if (found >= 0)
    {
        MakeOwned();
        return found;
    }
    if (count <= 0)
        return -1;
    if (count > kSheetMaxArraySize)
    {
        WarningStringFormat("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).", ShaderPropertyNameGetName(name), count, kSheetMaxArraySize);
        count = kSheetMaxArraySize;
    }
    return Append(name, kind, count);
}

int32_t ShaderPropertySheet::SetArray(ShaderPropertyName name, int32_t kind, const void* values, int32_t count)
{
    if (count <= 0)
        return -1;
    // Kept so that the second warning reports the caller's count, not the capped one.
    const int32_t requested = count;
    if (count > kSheetMaxArraySize)
    {
        WarningStringFormat("Property (%s) exceeds maximum allowed array size (%d). Cap to (%d).", ShaderPropertyNameGetName(name), count, kSheetMaxArraySize);
        count = kSheetMaxArraySize;
    }
    const int32_t index = FindOrAdd(name, kind, count, 0);
    if (index < 0)
        return -1;
    // The first set fixes the array's size. After 8 vectors, setting 12 writes the first 8 with a
    // warning, and setting 3 overwrites the first 3 while the other 5 stay and the element count
    // remains 8.
    const int32_t existing = GetElementCount(index);
    if (existing < count)
    {
        WarningStringFormat("Property (%s) exceeds previous array size (%d vs %d). Cap to previous size.", ShaderPropertyNameGetName(name), requested, existing);
        count = existing;
    }
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(kElementSizes[kind]);
    // A null source zeroes the elements. Given values are copied raw, without colour conversion.
    if (values != nullptr)
        memcpy(GetValueData(index), values, bytes);
    else
        memset(GetValueData(index), 0, bytes);
    return index;
}

// Inverse of the conversion in StoreColor; the caller has already checked the colour flag.
float ShaderPropertySheet::GetColorFloat(float stored) { return IsActiveColorSpaceLinear() ? LinearToGammaSpace(stored) : stored; }

Vector4f ShaderPropertySheet::GetVector(int32_t index) const
{
    Vector4f v;
    memcpy(&v, GetValueData(index), 16);
    if ((m_Descriptors[index] & kSheetColorFlag) && IsActiveColorSpaceLinear())
        for (float* c : {&v.x, &v.y, &v.z})
            *c = LinearToGammaSpace(*c);
    return v;
}

int32_t ShaderPropertySheet::FindOrAddTexture(const TextureNameRecord& name)
{
    const int32_t index = Find(name.name, kShaderPropTexture);
    if (index < 0)
        return AddTexture(name, nullptr);
    // Taking copies does not change descriptors, so the offset is the same before and after.
    MakeOwned();
    return static_cast<int32_t>(m_Descriptors[index] & kSheetOffsetMask);
}

int32_t ShaderPropertySheet::AddTexture(const TextureNameRecord& name, const TextureDefaultDesc* defaults)
{
    const int32_t index = Append(name.name, kShaderPropTexture, 1);
    if (index < 0)
        return -1;
    const int32_t offset = static_cast<int32_t>(m_Descriptors[index] & kSheetOffsetMask);
    SheetTexture& record = TextureAt(offset);
    // A declared dimension of "any" turns off the check in AssignTextureValue, and companion
    // indices of -1 make SetTextureCompanion resolve them by name.
    record = SheetTexture{0, 0, kTexDimAnyValue, 0, -1, -1, -1, -1};
    if (defaults != nullptr)
    {
        record.declaredDimension = defaults->declaredDimension;
        record.defaultTextureName = defaults->defaultTextureName;
    }
    // Each companion may append a vector and move the value buffer, so the record reference above
    // must not be used from here on; the offset stays valid.
    for (int32_t companion = 0; companion < 3; ++companion)
        SetTextureCompanion(name, offset, companion, kCompanionDefaults[companion]);
    return offset;
}

void ShaderPropertySheet::SetTextureCompanion(const TextureNameRecord& name, int32_t recordOffset, int32_t companion, const Vector4f& value)
{
    // The write below goes straight into the value buffer, so the sheet must already own its
    // arrays. The setters ensure this by calling FindOrAddTexture first.
    int32_t relative = CompanionSlot(TextureAt(recordOffset), companion);
    if (relative < 0)
    {
        ShaderPropertyName companionName = CompanionName(name, companion);
        // A texture named "_MainTex" gets "_MainTex_ST" for companion 0. The text is built when
        // the slot is unresolved, not on every write.
        if (companionName == -1)
        {
            std::string text = ShaderPropertyNameGetName(name.name);
            text += kCompanionSuffixes[companion];
            ShaderPropertyNameInit(companionName, text.c_str());
        }
        // The value buffer may move while the vector is added: the record is found again by its offset.
        const int32_t index = FindOrAdd(companionName, kShaderPropVector, 1, 0);
        if (index < 0)
            return;
        // Set directly, without dropping the remembered entry, because an entry records the colour
        // flag but not this one.
        m_Descriptors[index] |= kSheetCompanionFlag;
        // Relative to the vector group, the position survives added floats. With 2 floats, a
        // vector at index 4 is stored as 2; after a third float the group starts at 3 and 3 + 2 =
        // 5 is the same vector.
        relative = index - m_GroupStarts[kShaderPropVector];
        CompanionSlot(TextureAt(recordOffset), companion) = relative;
    }
    memcpy(GetValueData(m_GroupStarts[kShaderPropVector] + relative), &value, 16);
}

void ShaderPropertySheet::AssignTextureValue(SheetTexture& record, int32_t textureID, int32_t dimension, int32_t bindValue, ShaderPropertyName name)
{
    record.textureID = textureID;
    record.dimension = dimension;
    // Unbinding, with identifier and dimension both 0, is exempt from the check. A 2D texture on a
    // property declared as cubemap is reported but still stored.
    if ((textureID != 0 || dimension != 0) && record.declaredDimension != kTexDimAnyValue && dimension != record.declaredDimension)
        ErrorStringFormat("Error assigning %s texture to %s texture property '%s': Dimensions must match", GetTextureDimensionName(dimension),
            GetTextureDimensionName(record.declaredDimension), ShaderPropertyNameGetName(name));
    record.bindValue = bindValue;
}

void ShaderPropertySheet::SetTextureIdWithSize(const TextureNameRecord& name, int32_t textureID, int32_t width, int32_t height, float texelWidth, float texelHeight)
{
    const int32_t offset = FindOrAddTexture(name);
    if (offset < 0)
        return;
    // Stays at all ones when the identifier is 0. Otherwise it holds texel width, texel height,
    // width, height, in that order.
    Vector4f texelSize(1, 1, 1, 1);
    if (textureID != 0)
    {
        AssignTextureValue(TextureAt(offset), textureID, kTexDim2D, 0, name.name);
        texelSize = Vector4f(texelWidth, texelHeight, static_cast<float>(width), static_cast<float>(height));
    }
    else
        AssignTextureValue(TextureAt(offset), 0, 0, 0, name.name);
    SetTextureCompanion(name, offset, 1, texelSize);
    // Resets decode values left by an earlier binding. Scale and offset are not touched.
    SetTextureCompanion(name, offset, 2, kCompanionDefaults[2]);
}

void ShaderPropertySheet::SetTextureFromValues(const TextureNameRecord& name, const TextureValueRecord* values)
{
    const int32_t offset = FindOrAddTexture(name);
    if (offset < 0)
        return;
    // Null and identifier 0 both unbind and restore the defaults, while SetTextureBinding would
    // store the given values even for identifier 0.
    if (values == nullptr || values->textureID == 0)
    {
        AssignTextureValue(TextureAt(offset), 0, 0, 0, name.name);
        SetTextureCompanion(name, offset, 1, kCompanionDefaults[1]);
        SetTextureCompanion(name, offset, 2, kCompanionDefaults[2]);
        return;
    }
    SetTextureBinding(name, *values);
}

void ShaderPropertySheet::SetTextureBinding(const TextureNameRecord& name, const TextureValueRecord& values)
{
    const int32_t offset = FindOrAddTexture(name);
    if (offset < 0)
        return;
    AssignTextureValue(TextureAt(offset), values.textureID, values.dimension, values.bindValue, name.name);
    SetTextureCompanion(name, offset, 1, values.texelSize);
    SetTextureCompanion(name, offset, 2, values.hdr);
}

void ShaderPropertySheet::SetTextureScaleOffset(const TextureNameRecord& name, const Vector2f& scale, const Vector2f& offset)
{
    const int32_t at = FindOrAddTexture(name);
    if (at < 0)
        return;
    Vector2f s = scale, o = offset;
    // Snaps near-identity pairs to exact values, so rounding noise does not give different bytes
    // and thus a different hash. Both components must be close: (1.0000005, 1) becomes (1, 1), but
    // (1.0000005, 2) is kept as it is.
    if (std::fabs(s.x - 1.0f) <= 1e-6f && std::fabs(s.y - 1.0f) <= 1e-6f)
        s = Vector2f(1.0f, 1.0f);
    if (std::fabs(o.x) <= 1e-6f && std::fabs(o.y) <= 1e-6f)
        o = Vector2f(0.0f, 0.0f);
    SetTextureCompanion(name, at, 0, Vector4f(s.x, s.y, o.x, o.y));
}

void ShaderPropertySheet::SetTextureId(ShaderPropertyName name, int32_t textureID, int32_t dimension, int32_t bindValue)
{
    int32_t index = Find(name, kShaderPropTexture);
    if (index < 0)
    {
        // Adds the bare record without companion vectors; they are created when a companion is
        // first written. No dimension check is made on this path.
        index = Append(name, kShaderPropTexture, 1);
        if (index < 0)
            return;
        *reinterpret_cast<SheetTexture*>(GetValueData(index)) = SheetTexture{0, 0, kTexDimAnyValue, 0, -1, -1, -1, -1};
    }
    else
        MakeOwned();
    SheetTexture& record = *reinterpret_cast<SheetTexture*>(GetValueData(index));
    record.textureID = textureID;
    record.dimension = dimension;
    record.bindValue = bindValue;
}

void ShaderPropertySheet::SetTextureRecord(ShaderPropertyName name, const SheetTexture& record)
{
    const int32_t offset = FindOrAddTexture(MakeTextureNameRecord(name));
    // Replaces the whole record, companion indices included. Those must be -1 or fit this sheet's
    // own vector group.
    if (offset >= 0)
        TextureAt(offset) = record;
}

void ShaderPropertySheet::ClearTextureId(int32_t textureID)
{
    for (int32_t i = m_GroupStarts[kShaderPropTexture]; i < m_GroupStarts[kShaderPropTexture + 1]; ++i)
        if (GetTexture(i).textureID == textureID)
        {
            // Ownership is taken on a match, so a sheet that does not use the texture keeps
            // reading its block and its version does not move. No names are added, so the loop's
            // indices hold.
            MakeOwned();
            reinterpret_cast<SheetTexture*>(GetValueData(i))->textureID = 0;
        }
}

void ShaderPropertySheet::CopyVectorFrom(const ShaderPropertySheet& source, int32_t index)
{
    // Value and name are read before FindOrAdd, which may move the buffer if the source is this
    // same sheet. One element is copied, even from an array.
    Vector4f v;
    memcpy(&v, source.GetValueData(index), 16);
    const ShaderPropertyName name = source.GetName(index);
    // The stored value is already in the sheet's space: copy the bytes.
    const int32_t at = FindOrAdd(name, kShaderPropVector, 1, 0);
    if (at < 0)
        return;
    memcpy(GetValueData(at), &v, 16);
    // Flags are added to those already present, none are cleared, and the element count of the
    // source is left out.
    AddDescriptorFlags(at, source.GetDescriptor(index) & (kSheetColorFlag | kSheetCompanionFlag));
}

void ShaderPropertySheet::CopyTextureFrom(const ShaderPropertySheet& source, ShaderPropertyName name)
{
    const int32_t from = source.Find(name, kShaderPropTexture);
    if (from < 0)
        return;
    // Copied by value, because adding the texture below could move the buffer it lives in when
    // both sheets are the same.
    const SheetTexture src = source.GetTexture(from);
    const int32_t offset = FindOrAddTexture(MakeTextureNameRecord(name));
    if (offset < 0)
        return;
    SheetTexture& record = TextureAt(offset);
    record.textureID = src.textureID;
    record.dimension = src.dimension;
    record.declaredDimension = src.declaredDimension;
    record.bindValue = src.bindValue;
    record.defaultTextureName = src.defaultTextureName;
    // The copy leaves its companions unresolved: the next companion write resolves each by name, which
    // finds the vectors copied below.
    record.stIndex = record.texelSizeIndex = record.hdrIndex = -1;
    const int32_t srcVectors = source.GetGroupStart(kShaderPropVector);
    for (const int32_t relative : {src.stIndex, src.texelSizeIndex, src.hdrIndex})
        if (relative >= 0)
            CopyVectorFrom(source, srcVectors + relative);
}

uint32_t ShaderPropertySheet::ComputeHash()
{
    if (GetCount() == 0)
    {
        m_Hash = m_LayoutHash = 0;
        return 0;
    }
    // Each hash seeds the next: names, then descriptors, then values. Sheets with equal names and
    // descriptors thus share a layout hash, and the full hash differs from it by the values alone.
    const uint32_t names = XXH32(m_Names.data(), m_Names.size() * 4, kHashSeed);
    m_LayoutHash = XXH32(m_Descriptors.data(), m_Descriptors.size() * 4, names);
    m_Hash = XXH32(m_Values.data(), m_Values.size(), m_LayoutHash);
    return m_Hash;
}

// The 32 fixed bytes are six group starts (24) and two hashes (8), and each property adds a name
// and a descriptor (8). One float and one vector need 20 + 16 + 32 = 68 bytes.
uint32_t ShaderPropertySheet::FlatSize() const { return static_cast<uint32_t>(m_Values.size()) + 8u * static_cast<uint32_t>(GetCount()) + 32u; }

void ShaderPropertySheet::WriteFlat(uint8_t* destination) const
{
    uint8_t* p = destination;
    memcpy(p, m_GroupStarts, 24);
    p += 24;
    const size_t count = static_cast<size_t>(GetCount());
    if (count)
    {
        memcpy(p, m_Names.data(), 4 * count);
        p += 4 * count;
        memcpy(p, m_Descriptors.data(), 4 * count);
        p += 4 * count;
    }
    if (!m_Values.empty())
        memcpy(p, m_Values.data(), m_Values.size());
    p += m_Values.size();
    // Writes the hashes as last computed, so ComputeHash has to run first if the block should
    // carry current ones.
    memcpy(p, &m_Hash, 4);
    memcpy(p + 4, &m_LayoutHash, 4);
}

bool ShaderPropertySheet::ReadFlat(const uint8_t* block, uint32_t size)
{
    if (size < 32)
        return false;
    int32_t starts[kShaderPropKindCount + 1];
    memcpy(starts, block, 24);
    // Starting at 0 and never decreasing makes the total non-negative. All checks run before any
    // member changes, so a refused block leaves the sheet as it was.
    if (starts[0] != 0)
        return false;
    for (int32_t k = 0; k < kShaderPropKindCount; ++k)
        if (starts[k + 1] < starts[k])
            return false;
    // Held in 64 bits so that 8 * count cannot wrap around and slip under the size.
    const uint64_t count = static_cast<uint64_t>(starts[kShaderPropKindCount]);
    if (32 + 8 * count > size)
        return false;
    // Whatever the fixed part and the two arrays leave over is value data: a 68-byte block with 2
    // properties has 68 - 32 - 16 = 20.
    const uint32_t valueBytes = size - 32 - static_cast<uint32_t>(8 * count);
    // The block must stay alive and unchanged while the sheet reads it; writes take copies first.
    uint8_t* base = const_cast<uint8_t*>(block);
    int32_t* names = reinterpret_cast<int32_t*>(base + 24);
    uint32_t* descriptors = reinterpret_cast<uint32_t*>(base + 24 + 4 * count);
    uint8_t* values = base + 24 + 8 * count;
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t d;
        // Read by memcpy because the block may not be aligned.
        memcpy(&d, descriptors + i, 4);
        int32_t kind = 0;
        // Ends within the table, since i is below the last group start.
        while (static_cast<uint64_t>(starts[kind + 1]) <= i)
            ++kind;
        // Descriptor 0x300030 in the vector group means offset 48 and 3 elements, so 48 + 3 * 16 =
        // 96 bytes must be present.
        const uint64_t end = static_cast<uint64_t>(d & kSheetOffsetMask) + static_cast<uint64_t>((d >> kSheetCountShift) & kSheetCountMask) * kElementSizes[kind];
        if (end > valueBytes)
            return false;
    }
    Touch();
    // Remembered entries describe the previous arrays, and some may say the sheet can be written
    // in place.
    ForgetFindCache();
    memcpy(m_GroupStarts, starts, sizeof(starts));
    m_Names.assign_external(names, names + count);
    m_Descriptors.assign_external(descriptors, descriptors + count);
    m_Values.assign_external(values, values + valueBytes);
    // Both hashes are taken from the end of the block, not recomputed from its contents.
    memcpy(&m_Hash, values + valueBytes, 4);
    memcpy(&m_LayoutHash, values + valueBytes + 4, 4);
    return true;
}
