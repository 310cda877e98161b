/*
 * Keeps a material's values in two forms: saved property maps, which are stored, and a
 * reference-counted shared block with the property sheet, keywords and keys that draws read.
 * MaterialApplyShaderDefaults builds the sheet from the shader's defaults with the saved values on
 * top; setters then update both forms. Writers call EnsureUnique first, which copies the block if
 * someone else holds a reference, so render records keep the values they were given. Two flags
 * drive lazy work: one says the sheet is built, the other that the keys must be recomputed before
 * drawing.
 */
#include "Runtime/Shaders/Material.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Shaders/PreparedShaderPass.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Texture.h"

namespace
{
// What a valid sheet adds to the reported size, beside the sheet's own storage.
constexpr int64_t kSharedDataReportedSize = 152;

// Gives the assigned shader or null, without the fallback to the error shader that
// MaterialGetShader adds. Code that must not treat the error shader's properties as the material's
// own uses this one.
Shader* ResolveShader(const Material& m) { return m.m_Shader.Get(); }

RoziroVerShader* OwnRuntimeForm(Shader* shader) { return shader != nullptr ? shader->GetRuntimeForm() : nullptr; }

// The shader pointer is tested as well as the flag: MaterialsReplaceReleasedShader can set it to
// null while the flag stays on, and such a sheet has to be rebuilt.
bool SheetValid(const Material& m) { return m.m_SharedData != nullptr && (m.m_SharedData->flags & kSharedMaterialSheetValid) && m.m_SharedData->shader != nullptr; }

// Success is not certain: with no runtime form to build from, or when the block cannot be copied,
// the sheet stays unbuilt. That is why callers still check m_SharedData and the result of
// EnsureUnique.
void EnsureSheet(Material& m)
{
    if (!SheetValid(m))
        MaterialApplyShaderDefaults(m);
}

// Getter errors only matter for a material drawing with a shader of its own.
bool HasUsableShader(Material& m)
{
    Shader* shader = ResolveShader(m);
    RoziroVerShader* form = OwnRuntimeForm(shader);
    return form != nullptr && form != GetErrorShaderRuntimeForm();
}

void SetSheetTexture(ShaderPropertySheet& sheet, ShaderPropertyName name, Texture* texture) { PropertySheetSetTexture(sheet, name, texture); }

// Runs after a value was written and marks the keys stale only if the name feeds one of them: the
// shadow caster's used properties go into passHash, the shader's state properties into stateKey.
// Changing a colour that neither reads costs no key rebuild.
void OnPropertyChanged(Material& m, ShaderPropertyName name)
{
    Shader* shader = ResolveShader(m);
    RoziroVerShader* form = OwnRuntimeForm(shader);
    if (form == nullptr || !(m.m_SharedData->flags & kSharedMaterialSheetValid))
        return;
    if (!m.EnsureUnique())
        return;
    SharedMaterialData& data = m.GetWritableData();
    data.shader = shader;
    bool stale = false;
    // The binary search relies on usedPropertyNames being sorted; the state names are searched one
    // by one and may be in any order.
    if (RoziroVerPass* caster = shader->GetFirstShadowCasterPass())
        stale = std::binary_search(caster->usedPropertyNames.begin(), caster->usedPropertyNames.end(), name);
    stale = stale || std::find(form->statePropertyNames.begin(), form->statePropertyNames.end(), name) != form->statePropertyNames.end();
    if (stale)
        data.flags |= kSharedMaterialKeysStale;
}

// Rewrites the saved text from the keyword set. AwakeFromLoad and OnShaderChanged rebuild the set
// from that text, so a change made only to the set would be lost there. Callers must have shared
// data already, since the set is read without a check.
void KeywordsChanged(Material& m)
{
    std::string text;
    KeywordSetToText(m.m_SharedData->keywords, text);
    m.m_ShaderKeywords = text.c_str();
    if (m.EnsureUnique())
        m.GetWritableData().flags |= kSharedMaterialKeysStale;
}

void OnShaderChanged(Material& m)
{
    m.m_CustomRenderQueue = -1;
    // The value 0 removes the override, so the new shader's own render type applies again.
    MaterialSetTagOverride(m, GetShaderTagIDs().renderType, 0);
    // The set is parsed again from the saved text before the sheet is built, because the keys
    // computed at the end of that build hash the keywords.
    if (m.EnsureUnique())
        KeywordSetFromText(m.m_ShaderKeywords.c_str(), m.GetWritableData().keywords);
    MaterialApplyShaderDefaults(m);
}

// Setters: build the sheet when needed, make it unshared (or write nothing), then the saved record and
// the sheet, then tell the keys.
template<class Save, class Write>
void SetValue(Material& m, ShaderPropertyName name, Save save, Write write)
{
    // Building the sheet also gathers the shader's defaults into the saved maps. The save steps
    // only overwrite a record that exists, so without this a first write to a fresh material would
    // not be saved.
    EnsureSheet(m);
    // When the copy fails, neither the saved record nor the sheet is touched, so the two still
    // agree.
    if (!m.EnsureUnique())
        return;
    save();
    write(m.GetWritableData().properties);
    OnPropertyChanged(m, name);
}
// For values that live in the sheet alone: they are not stored with the material, and
// MaterialCreateCopy does not carry them over.
void NoSave() {}

const char* NameText(ShaderPropertyName name) { return ShaderPropertyNameGetName(name); }
} // namespace

// ---- saved properties ----

void SavedPropertySheetApply(const OrvixPropertySheet& saved, ShaderPropertySheet& sheet)
{
    // Names the sheet lacks are skipped but stay in the saved maps. Values left from an earlier
    // shader are thus kept out of the current sheet and come back if that shader is assigned
    // again.
    for (const auto& e : saved.m_Floats.entries)
        if (sheet.Find(e.first, kShaderPropFloat) >= 0)
            sheet.SetFloat(e.first, 0, e.second);
    for (const auto& e : saved.m_Colors.entries)
        if (sheet.Find(e.first, kShaderPropVector) >= 0)
            sheet.SetVector(e.first, Vector4f(e.second.r, e.second.g, e.second.b, e.second.a), 0);
    for (const auto& e : saved.m_TexEnvs.entries)
    {
        if (sheet.Find(e.first, kShaderPropTexture) < 0)
            continue;
        PropertySheetSetTextureWithScaleOffset(sheet, e.first, e.second.m_Texture.Get(), e.second.m_Scale, e.second.m_Offset);
    }
}

// Adds the shader's defaults for names that have no saved value, and returns whether anything was
// added. Insert keeps an entry that is already there: with 0.8 saved and a default of 0.5, the
// saved value stays 0.8.
bool SavedPropertySheetGather(OrvixPropertySheet& saved, const ShaderPropertySheet& defaults)
{
    bool added = false;
    for (int32_t i = defaults.GetGroupStart(kShaderPropFloat); i < defaults.GetGroupEnd(kShaderPropFloat); ++i)
        added |= saved.m_Floats.Insert(defaults.GetName(i), defaults.GetFloat(i));
    for (int32_t i = defaults.GetGroupStart(kShaderPropVector); i < defaults.GetGroupEnd(kShaderPropVector); ++i)
    {
        // Companion vectors are not saved as colours; a texture's scale and offset are saved with
        // its texture entry below.
        if (defaults.GetDescriptor(i) & kSheetCompanionFlag)
            continue;
        const Vector4f v = defaults.GetVector(i);
        added |= saved.m_Colors.Insert(defaults.GetName(i), ColorRGBA(v.x, v.y, v.z, v.w));
    }
    for (int32_t i = defaults.GetGroupStart(kShaderPropTexture); i < defaults.GetGroupEnd(kShaderPropTexture); ++i)
    {
        const ShaderPropertyName name = defaults.GetName(i);
        // Checked before the name is built, which spares a string and a name lookup for each
        // texture already saved.
        if (saved.m_TexEnvs.Find(name) != nullptr)
            continue;
        OrvixTexEnv env;
        ShaderPropertyName stName = kShaderPropertyNameUnset;
        // The scale and offset of a texture sit in a vector named after it: for _MainTex it is
        // _MainTex_ST, where (2, 2, 0.5, 0) gives scale (2, 2) and offset (0.5, 0). If there is no
        // such vector, the entry keeps the values of a new OrvixTexEnv.
        ShaderPropertyNameInit(stName, (std::string(NameText(name)) + "_ST").c_str());
        const int32_t st = defaults.Find(stName, kShaderPropVector);
        if (st >= 0)
        {
            const Vector4f v = defaults.GetVector(st);
            env.m_Scale = Vector2f(v.x, v.y);
            env.m_Offset = Vector2f(v.z, v.w);
        }
        added |= saved.m_TexEnvs.Insert(name, env);
    }
    return added;
}

// Entries already in the target win over those of the other sheet. A caller that wants an exact
// copy has to empty the target first, as MaterialCreateCopy does.
void SavedPropertySheetMerge(OrvixPropertySheet& saved, const OrvixPropertySheet& other)
{
    for (const auto& e : other.m_TexEnvs.entries)
        saved.m_TexEnvs.Insert(e.first, e.second);
    for (const auto& e : other.m_Floats.entries)
        saved.m_Floats.Insert(e.first, e.second);
    for (const auto& e : other.m_Colors.entries)
        saved.m_Colors.Insert(e.first, e.second);
}

namespace
{
// Replaces ids by their text and sorts by it, so the written order depends on the property names
// alone and not on how the map orders its ids.
template<class V>
void SortByText(const PropertyIdMap<V>& map, dynamic_array<std::pair<CoreString, V>>& out)
{
    out.clear();
    for (const auto& e : map.entries)
        out.push_back(std::make_pair(CoreString(NameText(e.first)), e.second));
    // strcmp compares bytes, so capitals come before small letters: _B sorts ahead of _a. The
    // order does not depend on the locale.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return strcmp(a.first.c_str(), b.first.c_str()) < 0; });
}
} // namespace

void SavedPropertySheetSortForWrite(const OrvixPropertySheet& saved, dynamic_array<std::pair<CoreString, OrvixTexEnv>>& texEnvs,
    dynamic_array<std::pair<CoreString, float>>& floats, dynamic_array<std::pair<CoreString, ColorRGBA>>& colors)
{
    SortByText(saved.m_TexEnvs, texEnvs);
    SortByText(saved.m_Floats, floats);
    SortByText(saved.m_Colors, colors);
}

// ---- shared data ----

SharedMaterialData::SharedMaterialData(MemoryLabel memLabel) : label(memLabel), properties(memLabel), disabledPasses(memLabel), tagOverrides(memLabel) {}

// The reference count is left out of the list on purpose of ownership: the copy belongs to whoever
// made it, and none of the source's holders refer to it. A new member has to be added here, or
// EnsureUnique would lose its value.
SharedMaterialData::SharedMaterialData(const SharedMaterialData& other)
    : label(other.label), shader(other.shader), properties(other.label, other.properties), keywords(other.keywords), passHash(other.passHash),
      stateKey(other.stateKey), flags(other.flags), owner(other.owner), disabledPasses(other.disabledPasses), tagOverrides(other.tagOverrides)
{
}

SharedMaterialData::~SharedMaterialData() {}

void SharedMaterialData::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The release order together with the acquire fence makes the writes of other holders visible
    // before the block is destroyed.
    if (refCount.fetch_sub(1, std::memory_order_release) == 1)
    {
        std::atomic_thread_fence(std::memory_order_acquire);
        OrvixDelete(this, label);
    }
}

// Draws from the shared block alone, without its material. Nothing is rebuilt here, so the block
// must already have a valid sheet and current keys, as MaterialGetSharedData and
// MaterialTryGetSharedData look for.
int32_t SharedMaterialDataApplyPass(SharedMaterialData& data, ShaderPassContext& context, Shader* shader, RoziroVerPass& pass, int32_t passIndex,
    SelectedSubPrograms* selectedOut, const StateOverride* stateOverride)
{
    return ApplyShaderPassWithKeywords(pass, static_cast<int32_t>(data.stateKey), data.properties, context, data.keywords, shader, passIndex, selectedOut, stateOverride);
}

// ---- the object ----

namespace
{
// Works for one failure: EnsureUnique clears it once it reaches an actual copy. A call on data
// that is already unshared returns earlier and leaves it set.
bool s_FailNextCopy = false;
}
void FailNextMaterialCopyForTesting() { s_FailNextCopy = true; }

Material::Material(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

Material::~Material()
{
    // Already null if ReleaseBeforeDestroy has run; that method clears the pointer so that the
    // material's reference is given up once.
    if (m_SharedData != nullptr)
        m_SharedData->Release();
    m_SharedData = nullptr;
}

void Material::EnsureSharedData()
{
    // The new block's first reference is the material's own. The label is passed twice: once for
    // the allocation and once for the constructor, which keeps it so that Release can free the
    // block under the same label.
    if (m_SharedData == nullptr)
        m_SharedData = OrvixNew<SharedMaterialData>(kMemMaterial, kMemMaterial);
}

// Must succeed before any write to the shared block. A count of 1 means only this material holds
// it. Otherwise the material moves to a copy, so a pointer or reference into the old block taken
// before the call must not be used for writing afterwards.
bool Material::EnsureUnique()
{
    EnsureSharedData();
    if (m_SharedData->GetRefCount() == 1)
        return true;
    // kAllowFailure turns a failed allocation into a null result that is handled below, leaving
    // the material as it was.
    void* memory = s_FailNextCopy ? nullptr
                                  : AllocateWithLabel(sizeof(SharedMaterialData), alignof(SharedMaterialData), kMemMaterial, kAllowFailure, __FILE__, __LINE__);
    s_FailNextCopy = false;
    if (memory == nullptr)
    {
        // The shared object stays untouched: the caller must not write.
        ErrorStringObject("Material could not copy its shared data; the change is dropped.", GetInstanceID());
        return false;
    }
    SharedMaterialData* copy = new (memory) SharedMaterialData(*m_SharedData);
    // Given up only after the copy was made from it, since another holder may let go at any moment
    // and this could then be the last reference.
    m_SharedData->Release();
    m_SharedData = copy;
    return true;
}

void Material::ReleaseBeforeDestroy()
{
    // Does not go through EnsureUnique, which would make a copy only to throw it away on the next
    // lines.
    if (m_SharedData != nullptr)
    {
        // Data that render records still hold is not written (they may be reading it); it lives until they let go.
        if (m_SharedData->GetRefCount() == 1)
            m_SharedData->flags &= static_cast<uint8_t>(~kSharedMaterialSheetValid);
        m_SharedData->Release();
        m_SharedData = nullptr;
    }
    Super::ReleaseBeforeDestroy();
}

// Rebuilds what is not stored, the keyword set, the sheet and the keys, from the fields that were
// just read. Without it a loaded material would go on with the block it had before the read.
void Material::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    EnsureSharedData();
    if (EnsureUnique())
    {
        SharedMaterialData& data = GetWritableData();
        KeywordSetFromText(m_ShaderKeywords.c_str(), data.keywords);
        data.properties.Clear(false);
        // Clears the sheet and instancing bits, then sets instancing again from the stored switch;
        // the remaining bits are kept. With the sheet marked invalid, a build that cannot succeed
        // now is tried again on next use.
        data.flags = static_cast<uint8_t>((data.flags & ~(kSharedMaterialSheetValid | kSharedMaterialInstancing)) |
            (m_EnableInstancingVariants ? kSharedMaterialInstancing : 0));
    }
    MaterialApplyShaderDefaults(*this);
}

void Material::Reset()
{
    Super::Reset();
    EnsureSharedData();
    if (EnsureUnique())
    {
        m_SharedData->properties.Clear(false);
        m_SharedData->flags &= static_cast<uint8_t>(~kSharedMaterialSheetValid);
    }
    // With the maps empty, the next build gathers the shader's defaults afresh, and no old value
    // is laid over them.
    m_SavedProperties.m_TexEnvs.Clear();
    m_SavedProperties.m_Floats.Clear();
    m_SavedProperties.m_Colors.Clear();
    Shader* shader = ResolveShader(*this);
    if (EnsureUnique())
        m_SharedData->shader = shader;
    // A reset never loads the error shader: a content build makes materials with no shader system running.
    if (shader == nullptr && GetErrorShaderIfLoaded() == nullptr)
        return;
    m_EnableInstancingVariants = false;
    m_DoubleSidedGI = false;
    OnShaderChanged(*this);
}

// The sheet counts only once it is built. A block that render records also hold is counted here in
// full.
int64_t Material::GetRuntimeMemorySize() const
{
    int64_t size = Super::GetRuntimeMemorySize();
    if (m_SharedData != nullptr && (m_SharedData->flags & kSharedMaterialSheetValid))
        size += m_SharedData->properties.GetValueBytes() + kSharedDataReportedSize;
    return size;
}

// Called from a writing Transfer. A material whose sheet was not built may have no saved entries
// for its shader's properties yet, and they would be absent from the stored data. It uses the
// material's own shader only, so the error shader's properties are not written.
void Material::GatherDefaultsForWrite()
{
    if (SheetValid(*this))
        return;
    if (RoziroVerShader* form = OwnRuntimeForm(ResolveShader(*this)))
        SavedPropertySheetGather(m_SavedProperties, form->GetDefaultProperties());
}

// Replaces the tag overrides and disabled passes with the stored ones, turning their text into
// ids. If the shared block cannot be made unique, both lists stay as they were.
void Material::ReadStoredTags(const dynamic_array<std::pair<CoreString, CoreString>>& tags, const dynamic_array<CoreString>& disabled)
{
    EnsureSharedData();
    if (!EnsureUnique())
        return;
    SharedMaterialData& data = GetWritableData();
    data.tagOverrides.clear();
    for (const auto& tag : tags)
    {
        const int32_t name = ShaderTagNameToId(tag.first);
        const int32_t value = ShaderTagNameToId(tag.second);
        // Tags arrive in stored order, but the list is kept sorted by id, which the search in
        // MaterialSetTagOverride depends on. Names with the ids 7, 3, 7 end as 3, 7, and the
        // second 7 replaces the first one's value.
        auto at = std::lower_bound(data.tagOverrides.begin(), data.tagOverrides.end(), name, [](const auto& p, int32_t n) { return p.first < n; });
        if (at != data.tagOverrides.end() && at->first == name)
            at->second = value;
        else
            data.tagOverrides.insert(at, std::make_pair(name, value));
    }
    data.disabledPasses.clear();
    for (const CoreString& pass : disabled)
        data.disabledPasses.push_back(ShaderTagNameToId(pass));
}

// ---- stored form ----

namespace
{
// Form of OrvixTexEnv that goes through the stream; ToStored and FromStored convert between the
// two.
struct StoredTexEnv
{
    ORVIX_DECLARE_SERIALIZE(OrvixTexEnv)
    PPtr<Texture> m_Texture;
    // An element stored without a scale or offset reads as a new texture environment.
    StoredVector2f m_Scale{Vector2f(1.0f, 1.0f)};
    StoredVector2f m_Offset{Vector2f(0.0f, 0.0f)};

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Texture, "m_Texture");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
    }
};

// A key of the older saved form (version 2 and before): a record holding the name's text.
struct StoredOldPropertyName
{
    ORVIX_DECLARE_SERIALIZE(FastPropertyName)
    CoreString name;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(name, "name"); }
};

// A saved map that knows whether the stream held it: a converting read of data that lacks the field
// leaves the material's map as it is.
template<class K, class V>
struct ReadMarkedMap : StoredMap<K, V>
{
    // Set by the Transfer of SerializeTraits below, and so still false if that was not called for
    // the field.
    bool read = false;
};

// Reads a map with old-style keys into a temporary and moves its entries over under plain text
// keys. The read mark goes along, so FromStored needs to know only one form.
template<class V, class TransferFunction>
void TransferOldKeyed(ReadMarkedMap<CoreString, V>& map, const char* field, TransferFunction& transfer)
{
    ReadMarkedMap<StoredOldPropertyName, V> old;
    transfer.Transfer(old, field);
    map.read = old.read;
    map.pairs.clear();
    for (const auto& e : old.pairs)
        map.pairs.push_back(std::make_pair(e.first.name, e.second));
}
} // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a scope that
// encloses the primary template.
template<class K, class V>
struct SerializeTraits<ReadMarkedMap<K, V>>
{
    static const char* GetTypeString(const ReadMarkedMap<K, V>*) { return "map"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(ReadMarkedMap<K, V>& data, TransferFunction& transfer)
    {
        data.read = true;
        transfer.TransferSTLStyleArray(data.pairs);
    }
};

namespace
{

// The saved maps as streamed. From version 3 on, keys are plain text; data of version 2 or lower
// goes through TransferOldKeyed and returns, so no field is transferred twice.
struct StoredSavedProperties
{
    ORVIX_DECLARE_SERIALIZE(OrvixPropertySheet)
    ReadMarkedMap<CoreString, StoredTexEnv> texEnvs;
    ReadMarkedMap<CoreString, float> floats;
    ReadMarkedMap<CoreString, StoredColorRGBA> colors;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        if (transfer.IsVersionSmallerOrEqual(2))
        {
            TransferOldKeyed(texEnvs, "m_TexEnvs", transfer);
            TransferOldKeyed(floats, "m_Floats", transfer);
            TransferOldKeyed(colors, "m_Colors", transfer);
            return;
        }
        transfer.Transfer(texEnvs, "m_TexEnvs");
        transfer.Transfer(floats, "m_Floats");
        transfer.Transfer(colors, "m_Colors");
    }
};

// Fills the stream form in text order, which keeps the output the same for the same set of names
// and values. The arrays are temporary, and the output is expected to be empty since pairs are
// only appended.
void ToStored(const OrvixPropertySheet& saved, StoredSavedProperties& out)
{
    dynamic_array<std::pair<CoreString, OrvixTexEnv>> texEnvs(kMemTempAlloc);
    dynamic_array<std::pair<CoreString, float>> floats(kMemTempAlloc);
    dynamic_array<std::pair<CoreString, ColorRGBA>> colors(kMemTempAlloc);
    SavedPropertySheetSortForWrite(saved, texEnvs, floats, colors);
    for (const auto& e : texEnvs)
    {
        StoredTexEnv env;
        env.m_Texture = e.second.m_Texture;
        env.m_Scale.value = e.second.m_Scale;
        env.m_Offset.value = e.second.m_Offset;
        out.texEnvs.pairs.push_back(std::make_pair(e.first, env));
    }
    for (const auto& e : floats)
        out.floats.pairs.push_back(e);
    for (const auto& e : colors)
    {
        StoredColorRGBA c;
        c.value = e.second;
        out.colors.pairs.push_back(std::make_pair(e.first, c));
    }
}

// Stored data names a property by its text while the maps are keyed by id, so each name read is
// looked up here.
ShaderPropertyName NameOf(const CoreString& text)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, text.c_str());
    return name;
}

// A name stored twice keeps its first value; a map the stream did not hold stays as it was.
void FromStored(const StoredSavedProperties& stored, OrvixPropertySheet& saved)
{
    if (stored.texEnvs.read)
    {
        // Cleared before filling, because Insert keeps existing entries and the values from before
        // the read would otherwise win.
        saved.m_TexEnvs.Clear();
        for (const auto& e : stored.texEnvs.pairs)
        {
            OrvixTexEnv env;
            env.m_Texture = e.second.m_Texture;
            env.m_Scale = e.second.m_Scale.value;
            env.m_Offset = e.second.m_Offset.value;
            saved.m_TexEnvs.Insert(NameOf(e.first), env);
        }
    }
    if (stored.floats.read)
    {
        saved.m_Floats.Clear();
        for (const auto& e : stored.floats.pairs)
            saved.m_Floats.Insert(NameOf(e.first), e.second);
    }
    if (stored.colors.read)
    {
        saved.m_Colors.Clear();
        for (const auto& e : stored.colors.pairs)
            saved.m_Colors.Insert(NameOf(e.first), e.second.value);
    }
}
} // namespace

// One body serves reading, writing and remapping. The order of the calls and the Align steps form
// the stored layout, so moving, adding or dropping one changes how existing data is read.
template<class TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(6);
    Super::Transfer(transfer);
    transfer.Transfer(m_Shader, "m_Shader");
    // Remapping only needs object references, so it visits the shader and the saved textures in
    // place. The general path would change copies in the temporary stream form and, not being a
    // read, would not bring them back.
    if constexpr (TransferIsRemapping<TransferFunction>())
    {
        for (auto& e : m_SavedProperties.m_TexEnvs.entries)
            transfer.Transfer(e.second.m_Texture, "m_Texture");
        return;
    }
    else
    {
        // Has to come before ToStored below, which writes just what the saved maps contain.
        if constexpr (TransferFunction::IsWriting())
            GatherDefaultsForWrite();
        transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
        transfer.Align();
        transfer.Transfer(m_LightmapFlags, "m_LightmapFlags");
        transfer.Transfer(m_EnableInstancingVariants, "m_EnableInstancingVariants");
        transfer.Transfer(m_DoubleSidedGI, "m_DoubleSidedGI");
        transfer.Align();
        transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");

        StoredMap<CoreString, CoreString> tags;
        dynamic_array<CoreString> disabled(kMemTempAlloc);
        if constexpr (TransferFunction::IsWriting())
        {
            // A material without a shared block writes empty lists; writing does not create one.
            if (m_SharedData != nullptr)
            {
                for (const auto& tag : m_SharedData->tagOverrides)
                    tags.pairs.push_back(std::make_pair(ShaderTagIdToName(tag.first), ShaderTagIdToName(tag.second)));
                // The overrides are sorted by id in memory; sorting them by text makes the written
                // order independent of the ids.
                SortStoredPairs(tags.pairs);
                for (int32_t pass : m_SharedData->disabledPasses)
                    disabled.push_back(ShaderTagIdToName(pass));
            }
        }
        transfer.Transfer(tags, "stringTagMap");
        transfer.Transfer(disabled, "disabledShaderPasses");
        transfer.Align();

        StoredSavedProperties saved;
        if constexpr (TransferFunction::IsWriting())
            ToStored(m_SavedProperties, saved);
        transfer.Transfer(saved, "m_SavedProperties");
        if constexpr (TransferFunction::IsReading())
        {
            // Reading fills the fields and lists but does not rebuild the sheet. AwakeFromLoad has
            // to follow before the new values reach a draw.
            ReadStoredTags(tags.pairs, disabled);
            FromStored(saved, m_SavedProperties);
        }
    }
}

// ---- operations ----

Material* MaterialCreateObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    // Reset comes first because it creates the shared block and empties the saved maps;
    // AwakeFromLoad then builds the sheet from that state.
    Material* material = ObjectProduce<Material>(label);
    material->Reset();
    material->AwakeFromLoad(mode);
    return material;
}

// The object is created without a shader, so whatever sheet it has at first was not built for the
// one passed in; the final call builds it again. A null shader leaves the material on the error
// shader.
Material* MaterialCreate(Shader* shader, uint32_t hideFlags)
{
    Material* m = MaterialCreateObject(kAwakeFromLoadQueue, kMemBaseObject);
    m->SetHideFlags(hideFlags);
    if (shader != nullptr)
        m->SetName(shader->GetName());
    m->m_Shader = PPtr<Shader>(shader);
    if (m->EnsureUnique())
        m->GetWritableData().shader = shader;
    MaterialApplyShaderDefaults(*m);
    return m;
}

Material* MaterialCreateCopy(Material& source, uint32_t hideFlags)
{
    Material* m = MaterialCreateObject(kAwakeFromLoadQueue, kMemBaseObject);
    m->SetHideFlags(hideFlags);
    m->SetName(source.GetName());
    m->m_Shader = source.m_Shader;
    Shader* shader = ResolveShader(*m);
    if (m->EnsureUnique())
        m->GetWritableData().shader = shader;
    // Creation may have gathered the error shader's defaults. They are dropped first, since the
    // merge keeps existing entries and they would win over the source's values.
    m->m_SavedProperties = OrvixPropertySheet();
    SavedPropertySheetMerge(m->m_SavedProperties, source.m_SavedProperties);
    // Has to follow the merge, because the sheet is built from the saved values. The remaining
    // state is copied last.
    MaterialApplyShaderDefaults(*m);
    MaterialCopyStateFrom(*m, source);
    return m;
}

// Copies keywords, switches, queue, tags and disabled passes, but neither the shader nor any
// property values. If the source has no shared block, or the target's cannot be written, only the
// plain fields are copied.
void MaterialCopyStateFrom(Material& target, Material& source)
{
    EnsureSheet(target);
    target.m_ShaderKeywords = source.m_ShaderKeywords;
    target.m_EnableInstancingVariants = source.m_EnableInstancingVariants;
    target.m_DoubleSidedGI = source.m_DoubleSidedGI;
    target.m_LightmapFlags = source.m_LightmapFlags;
    target.m_CustomRenderQueue = source.m_CustomRenderQueue;
    if (source.m_SharedData == nullptr || !target.EnsureUnique())
        return;
    SharedMaterialData& data = target.GetWritableData();
    data.keywords = source.m_SharedData->keywords;
    if (&data != source.m_SharedData)
        data.tagOverrides = source.m_SharedData->tagOverrides;
    data.disabledPasses = source.m_SharedData->disabledPasses;
    // Only the instancing bit is taken from the source. The bits for the sheet and the keys
    // describe the target's own block, and copying them could declare an unbuilt sheet valid.
    data.flags = static_cast<uint8_t>((data.flags & ~kSharedMaterialInstancing) | (source.m_SharedData->flags & kSharedMaterialInstancing));
}

// Saved values survive the change: a colour set under the old shader still applies if the new one
// has a property of the same name, while the queue and render type overrides are reset.
void MaterialSetShader(Material& m, Shader* shader)
{
    m.m_Shader = PPtr<Shader>(shader);
    OnShaderChanged(m);
}

// Falls back to the error shader, so a material whose shader is unset or gone can still be drawn.
Shader* MaterialGetShader(Material& m)
{
    Shader* shader = ResolveShader(m);
    return shader != nullptr ? shader : GetErrorShader();
}

// Counts the passes of the active sub-shader only, and of the error shader if the material has
// none of its own. Zero also stands for a shader without a runtime form or sub-shaders.
int32_t MaterialGetPassCount(Material& m)
{
    Shader* shader = MaterialGetShader(m);
    RoziroVerShader* form = OwnRuntimeForm(shader);
    if (form == nullptr || form->GetSubShaderCount() == 0)
        return 0;
    return form->GetActiveSubShader().GetPassCount();
}

// Builds the sheet anew. Without a runtime form, or if the block cannot be copied, it changes
// nothing and the sheet is not marked valid, so callers have to check the state afterwards.
void MaterialApplyShaderDefaults(Material& m)
{
    Shader* shader = MaterialGetShader(m);
    RoziroVerShader* form = OwnRuntimeForm(shader);
    if (form == nullptr || !m.EnsureUnique())
        return;
    SharedMaterialData& data = m.GetWritableData();
    // The defaults go in first and the saved values on top; the other way round, the defaults
    // would overwrite what the material has set. Gathering in between gives each new property a
    // saved entry that setters can update.
    data.properties.Assign(form->GetDefaultProperties());
    SavedPropertySheetGather(m.m_SavedProperties, form->GetDefaultProperties());
    SavedPropertySheetApply(m.m_SavedProperties, data.properties);
    // This may be the error shader. Its id then differs from that of m_Shader, which sends
    // MaterialSetPass down the path that looks the shader up again.
    data.shader = shader;
    // Set before the keys are updated, because MaterialUpdateStateKeys stops early on a sheet that
    // is not valid.
    data.flags |= kSharedMaterialSheetValid;
    data.owner = m.GetInstanceID();
    MaterialUpdateStateKeys(m);
}

// Recomputes both keys from the current sheet and keywords. They are zeroed first, so a material
// without a usable shader of its own ends with 0 for both and not with the keys of an earlier
// shader.
void MaterialUpdateStateKeys(Material& m)
{
    if (!m.EnsureUnique())
        return;
    SharedMaterialData& data = m.GetWritableData();
    // Cleared before the early return below, so a material that has no keys to compute does not
    // try again at each draw.
    data.flags &= static_cast<uint8_t>(~kSharedMaterialKeysStale);
    data.passHash = 0;
    data.stateKey = 0;
    Shader* shader = ResolveShader(m);
    RoziroVerShader* form = OwnRuntimeForm(shader);
    if (form == nullptr || !(data.flags & kSharedMaterialSheetValid))
        return;
    const ShaderPassContext& context = GetDefaultPassContext();
    if (RoziroVerPass* caster = shader->GetFirstShadowCasterPass())
        data.passHash = RoziroVerPassHashUsedProperties(*caster, data.keywords, data.properties, context);
    data.stateKey = static_cast<uint32_t>(RoziroVerPassStateHashValues(*form, data.properties, context.globalProperties));
    // The state objects for this key are made now, while the sheet's values are at hand, ahead of
    // the draws that pass the same key.
    RoziroVerShaderCreateStateObjects(*form, static_cast<int32_t>(data.stateKey), data.properties, context.globalProperties);
}

// Drops only the sheet. The saved maps stay, so the next use builds it again from them, while
// values that were set in the sheet alone are gone.
void MaterialClearPropertySheet(Material& m)
{
    if (m.m_SharedData == nullptr || !m.EnsureUnique())
        return;
    m.GetWritableData().properties.Clear(false);
    m.GetWritableData().flags &= static_cast<uint8_t>(~kSharedMaterialSheetValid);
}

void MaterialSetFloat(Material& m, ShaderPropertyName name, float value)
{
    auto save = [&] {
        // Only an existing entry is updated. A name the shader does not declare and that was not
        // saved before goes into the sheet but is not stored.
        if (float* saved = m.m_SavedProperties.m_Floats.Find(name))
            *saved = value;
    };
    SetValue(m, name, save, [&](ShaderPropertySheet& sheet) { sheet.SetFloat(name, 0, value); });
}

void MaterialSetColor(Material& m, ShaderPropertyName name, const ColorRGBA& value)
{
    auto save = [&] {
        if (ColorRGBA* saved = m.m_SavedProperties.m_Colors.Find(name))
            *saved = value;
    };
    // The sheet keeps colours as vectors, with r, g, b, a in x, y, z, w.
    SetValue(m, name, save, [&](ShaderPropertySheet& sheet) { sheet.SetVector(name, Vector4f(value.r, value.g, value.b, value.a), 0); });
}

void MaterialSetTexture(Material& m, ShaderPropertyName name, Texture* texture)
{
    auto save = [&] {
        if (OrvixTexEnv* saved = m.m_SavedProperties.m_TexEnvs.Find(name))
            saved->m_Texture = PPtr<Texture>(texture);
    };
    // The sheet takes textures only for a shader of the material's own with a runtime form; the sheet is
    // built (from the error shader if need be) either way, as for every setter.
    SetValue(m, name, save, [&](ShaderPropertySheet& sheet) {
        // Asks for the material's own shader, not the error shader the sheet may have been built
        // from. The saved record has been updated by now in either case, so the texture is there
        // once a shader is assigned.
        if (OwnRuntimeForm(ResolveShader(m)) != nullptr)
            SetSheetTexture(sheet, name, texture);
    });
}

void MaterialSetTextureScaleOffset(Material& m, ShaderPropertyName name, const Vector2f& scale, const Vector2f& offset)
{
    auto save = [&] {
        if (OrvixTexEnv* saved = m.m_SavedProperties.m_TexEnvs.Find(name))
        {
            saved->m_Scale = scale;
            saved->m_Offset = offset;
        }
    };
    // Scale and offset are set on their own; the texture reference in the saved record and in the
    // sheet is not passed here and stays as it is.
    SetValue(m, name, save, [&](ShaderPropertySheet& sheet) { sheet.SetTextureScaleOffset(MakeTextureNameRecord(name), scale, offset); });
}

void MaterialSetSheetVector(Material& m, ShaderPropertyName name, const Vector4f& value)
{
    // Without a saved record, the value lasts only as long as the sheet does.
    SetValue(m, name, NoSave, [&](ShaderPropertySheet& sheet) { sheet.SetVector(name, value, 0); });
}

void MaterialSetSheetMatrix(Material& m, ShaderPropertyName name, const Matrix4x4f& value)
{
    SetValue(m, name, NoSave, [&](ShaderPropertySheet& sheet) { sheet.SetMatrix(name, value, 0); });
}

void MaterialSetSheetArray(Material& m, ShaderPropertyName name, int32_t kind, const void* values, int32_t count)
{
    SetValue(m, name, NoSave, [&](ShaderPropertySheet& sheet) { sheet.SetArray(name, kind, values, count); });
}

float MaterialGetFloat(Material& m, ShaderPropertyName name)
{
    EnsureSheet(m);
    // Reads the sheet and not the saved map, so values that were set without a saved entry are
    // found too. The block can still be null here if no sheet could be built.
    const int32_t index = m.m_SharedData ? m.m_SharedData->properties.Find(name, kShaderPropFloat) : -1;
    if (index >= 0)
        return m.m_SharedData->properties.GetFloat(index);
    if (HasUsableShader(m))
        ErrorStringObject(FormatString("Material doesn't have a float or range property '%s'", NameText(name)).c_str(), m.GetInstanceID());
    return 0.0f;
}

ColorRGBA MaterialGetColor(Material& m, ShaderPropertyName name)
{
    EnsureSheet(m);
    // Looks among all vectors of the sheet, so a value written with MaterialSetSheetVector is
    // returned as a colour as well.
    const int32_t index = m.m_SharedData ? m.m_SharedData->properties.Find(name, kShaderPropVector) : -1;
    if (index >= 0)
    {
        const Vector4f v = m.m_SharedData->properties.GetVector(index);
        return ColorRGBA(v.x, v.y, v.z, v.w);
    }
    if (HasUsableShader(m))
        ErrorStringObject(FormatString("Material doesn't have a color property '%s'", NameText(name)).c_str(), m.GetInstanceID());
    return ColorRGBA(0, 0, 0, 0);
}

Texture* MaterialGetTexture(Material& m, ShaderPropertyName name)
{
    EnsureSheet(m);
    // Textures are read from the saved map, unlike floats and colours. An entry with no texture
    // assigned returns null without an error; only a missing entry is reported.
    if (const OrvixTexEnv* env = m.m_SavedProperties.m_TexEnvs.Find(name))
        return env->m_Texture.Get();
    if (HasUsableShader(m))
        ErrorStringObject(FormatString("Material doesn't have a texture property '%s'", NameText(name)).c_str(), m.GetInstanceID());
    return nullptr;
}

bool MaterialHasProperty(Material& m, ShaderPropertyName name)
{
    EnsureSheet(m);
    // Answers from the sheet, so it covers the shader's defaults and values set in the sheet
    // alone, not just saved ones.
    return m.m_SharedData != nullptr && m.m_SharedData->properties.HasProperty(name);
}

void MaterialEnableKeyword(Material& m, const char* keyword)
{
    // Also makes sure that the shared block exists, which the keyword test below reads without a
    // check.
    if (!m.EnsureUnique())
        return;
    const int32_t index = ShaderKeywordFromName(keyword);
    // A keyword that is already on changes nothing, so the text is not rewritten and the keys are
    // not marked stale.
    if (m.m_SharedData->keywords.IsEnabled(index))
        return;
    m.GetWritableData().keywords.Enable(index);
    KeywordsChanged(m);
}

void MaterialDisableKeyword(Material& m, const char* keyword)
{
    if (!m.EnsureUnique())
        return;
    const int32_t index = ShaderKeywordFromName(keyword);
    if (!m.m_SharedData->keywords.IsEnabled(index))
        return;
    m.GetWritableData().keywords.Disable(index);
    KeywordsChanged(m);
}

// Sets, replaces or, for a value of 0 or less, removes an override, keeping the list sorted by tag
// id. With the ids 3 and 9 present, setting 7 to 4 gives 3, 7, 9, and setting 7 to 0 takes it out
// again.
void MaterialSetTagOverride(Material& m, int32_t tagName, int32_t tagValue)
{
    if (!m.EnsureUnique())
        return;
    auto& tags = m.GetWritableData().tagOverrides;
    auto at = std::lower_bound(tags.begin(), tags.end(), tagName, [](const auto& p, int32_t n) { return p.first < n; });
    const bool present = at != tags.end() && at->first == tagName;
    if (tagValue <= 0)
    {
        if (present)
            tags.erase(at);
    }
    else if (present)
        at->second = tagValue;
    else
        tags.insert(at, std::make_pair(tagName, tagValue));
}

namespace
{
bool DataReadyToDraw(const SharedMaterialData* data)
{
    // One masked compare tests two things: the sheet bit must be set and the stale bit clear.
    return data != nullptr && (data->flags & (kSharedMaterialSheetValid | kSharedMaterialKeysStale)) == kSharedMaterialSheetValid && data->shader != nullptr;
}

int32_t ApplyMaterialPass(Material& m, RoziroVerPass& pass, ShaderPassContext& context, Shader* shader, int32_t passIndex)
{
    SharedMaterialData* data = m.m_SharedData;
    if (!DataReadyToDraw(data))
    {
        // A successful build also refreshes the keys, so the separate update after it is mostly
        // for a valid sheet whose keys went stale.
        if (!SheetValid(m))
            MaterialApplyShaderDefaults(m);
        if (m.m_SharedData != nullptr && (m.m_SharedData->flags & kSharedMaterialKeysStale))
            MaterialUpdateStateKeys(m);
        // Read again because both steps may have moved the material to a copy of its block, which
        // leaves the earlier pointer outdated.
        data = m.m_SharedData;
        if (data == nullptr)
            return -1;
    }
    return ApplyMaterialShaderPass(pass, passIndex, static_cast<int32_t>(data->stateKey), data->properties, data->keywords, context, shader);
}

// Unsigned compares refuse negative indices too; the active sub-shader index is never negative.
[[gnu::always_inline]] inline bool FindPass(RoziroVerShader* form, int32_t subShaderIndex, int32_t passIndex, RoziroVerPass*& pass)
{
    if (form == nullptr)
        return false;
    // A negative sub-shader index selects the active one; a negative pass index has no such
    // meaning and is refused below, as -1 turns into 4294967295.
    const int32_t sub = subShaderIndex < 0 ? form->activeSubShader : subShaderIndex;
    if (static_cast<uint32_t>(sub) >= static_cast<uint32_t>(form->GetSubShaderCount()))
        return false;
    RoziroVerSubShader& subShader = form->GetSubShader(sub);
    if (static_cast<uint32_t>(passIndex) >= static_cast<uint32_t>(subShader.GetPassCount()))
        return false;
    pass = subShader.GetPass(passIndex);
    return true;
}

// Everything the draw of an unchanged material skips: the shader looked up, the sheet or keys rebuilt.
[[gnu::noinline]] int32_t SetPassResolvingShader(Material& m, int32_t passIndex, ShaderPassContext& context, int32_t subShaderIndex)
{
    const SharedMaterialData* data = m.m_SharedData;
    // The block's shader is reused only if its id matches the assigned one. After a shader change
    // or a fallback to the error shader they differ, and the lookup decides again.
    Shader* shader = data != nullptr && data->shader != nullptr && data->shader->GetInstanceID() == m.m_Shader.GetInstanceID() ? data->shader
                                                                                                                             : MaterialGetShader(m);
    RoziroVerPass* pass = nullptr;
    return FindPass(OwnRuntimeForm(shader), subShaderIndex, passIndex, pass) ? ApplyMaterialPass(m, *pass, context, shader, passIndex) : -1;
}
} // namespace

int32_t MaterialApplyPass(Material& m, RoziroVerPass& pass, ShaderPassContext& context, Shader* shader, int32_t passIndex)
{
    return ApplyMaterialPass(m, pass, context, shader, passIndex);
}

int32_t MaterialSetPass(Material& m, int32_t passIndex, ShaderPassContext& context, int32_t subShaderIndex)
{
    // The shared data keeps the shader it was built for (a released shader is replaced there), so a draw
    // of an unchanged material skips the registry lookup.
    const SharedMaterialData* data = m.m_SharedData;
    // The id comparison catches a block that was built for another shader. Only the ids are
    // compared, so the assigned shader is not looked up.
    if (DataReadyToDraw(data) && data->shader->GetInstanceID() == m.m_Shader.GetInstanceID())
    {
        RoziroVerPass* pass = nullptr;
        if (FindPass(data->shader->GetRuntimeForm(), subShaderIndex, passIndex, pass))
            return ApplyMaterialShaderPass(*pass, passIndex, static_cast<int32_t>(data->stateKey), data->properties, data->keywords, context, data->shader);
    }
    // Also reached when the pass was not found above; the search is then repeated and ends in -1.
    return SetPassResolvingShader(m, passIndex, context, subShaderIndex);
}

// Returns the block with a reference added, which the caller has to Release. While it is held, a
// setter on the material moves to a copy, so the holder goes on reading unchanged values. Sheet
// and keys are brought up to date first.
SharedMaterialData* MaterialGetSharedData(Material& m)
{
    EnsureSheet(m);
    if (m.m_SharedData != nullptr && (m.m_SharedData->flags & kSharedMaterialKeysStale))
        MaterialUpdateStateKeys(m);
    if (m.m_SharedData == nullptr)
        return nullptr;
    m.m_SharedData->AddRef();
    return m.m_SharedData;
}

// Builds nothing: if the sheet or the keys are not current it returns null, and the caller can
// turn to MaterialGetSharedData. A block that is returned carries a reference the caller has to
// Release.
SharedMaterialData* MaterialTryGetSharedData(Material& m)
{
    SharedMaterialData* data = m.m_SharedData;
    if (data == nullptr || !(data->flags & kSharedMaterialSheetValid) || (data->flags & kSharedMaterialKeysStale))
        return nullptr;
    data->AddRef();
    return data;
}

// Sums up the shader id, keywords and saved properties. Tags, queue, switches and values set in
// the sheet alone do not count, so materials that differ only there get the same sum. Textures
// count by instance id, so two different textures with equal contents give different sums.
uint32_t MaterialComputeCRC(Material& m)
{
    uint32_t crc = CRC32Init();
    auto add = [&crc](const void* bytes, size_t n) { crc = CRC32Update(crc, bytes, n); };
    const int32_t shaderID = m.m_Shader.GetInstanceID();
    add(&shaderID, 4);
    // A material without a shared block is summed with an empty keyword set.
    ShaderKeywordSet keywords;
    if (m.m_SharedData != nullptr)
        keywords = m.m_SharedData->keywords;
    add(keywords.words, sizeof(keywords.words));
    for (const auto& e : m.m_SavedProperties.m_TexEnvs.entries)
    {
        const int32_t texture = e.second.m_Texture.GetInstanceID();
        add(&e.first, 4);
        // The sizes are those of the float members: 8 bytes for two, 16 for the four of a colour.
        add(&e.second.m_Scale, 8);
        add(&e.second.m_Offset, 8);
        add(&texture, 4);
    }
    for (const auto& e : m.m_SavedProperties.m_Floats.entries)
    {
        add(&e.first, 4);
        add(&e.second, 4);
    }
    for (const auto& e : m.m_SavedProperties.m_Colors.entries)
    {
        add(&e.first, 4);
        add(&e.second, 16);
    }
    return CRC32Finish(crc);
}

// Goes through the loaded materials and takes the leaving shader out of each shared block that
// points to it. The material's m_Shader reference is not changed, only the pointer draws would
// follow.
void MaterialsReplaceReleasedShader(Shader* shader)
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    CollectObjectsOfType(Material::GetTypeStatic(), materials, false);
    Shader* error = GetErrorShaderIfLoaded();
    for (Object* object : materials)
    {
        Material& m = *static_cast<Material*>(object);
        if (m.m_SharedData == nullptr || m.m_SharedData->shader != shader)
            continue;
        if (!m.EnsureUnique())
        {
            // The data held elsewhere cannot be written, and keeping it would leave the material on a
            // shader that is going: it takes fresh data without the sheet, rebuilt on its next use.
            if (shader == nullptr)
                continue;
            SharedMaterialData* fresh = OrvixNew<SharedMaterialData>(kMemMaterial, kMemMaterial);
            fresh->keywords = m.m_SharedData->keywords;
            // Marked as having no sheet because the property values were not copied; the saved
            // maps can supply them again.
            fresh->flags = static_cast<uint8_t>(m.m_SharedData->flags & ~kSharedMaterialSheetValid);
            fresh->owner = m.m_SharedData->owner;
            fresh->disabledPasses = m.m_SharedData->disabledPasses;
            fresh->tagOverrides = m.m_SharedData->tagOverrides;
            m.m_SharedData->Release();
            m.m_SharedData = fresh;
        }
        // If the error shader itself is leaving, null is stored, which makes SheetValid fail and
        // forces a rebuild on next use.
        m.GetWritableData().shader = shader == error ? nullptr : error;
    }
}

namespace
{
// The collection of unused assets follows a material's shader and textures directly.
void MaterialInitializeClass()
{
    // Marks by instance id, without resolving the objects. The shader and textures a material
    // refers to would otherwise look unused to the collection if nothing else holds them.
    GCRegisterFastScan(TypeOf(Material), [](Object& object, bool, GarbageCollectorThreadState& state) {
        Material& material = static_cast<Material&>(object);
        GCMarkInstanceID(material.m_Shader.GetInstanceID(), state);
        for (const auto& entry : material.m_SavedProperties.m_TexEnvs.entries)
            GCMarkInstanceID(entry.second.m_Texture.GetInstanceID(), state);
    });
}
} // namespace

ORVIX_IMPLEMENT_CLASS_WITH(Material, &MaterialInitializeClass, nullptr, nullptr, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Material)
// Procedural materials transfer their material part through these from another file.
template void Material::Transfer<BinaryStreamReader>(BinaryStreamReader&);
// The template's body is in this file, so other files can link only against the stream types
// instantiated here.
template void Material::Transfer<BinaryStreamWriter>(BinaryStreamWriter&);
template void Material::Transfer<TypeTreeBuilder>(TypeTreeBuilder&);
template void Material::Transfer<ConvertingReader>(ConvertingReader&);
template void Material::Transfer<PPtrRemapper>(PPtrRemapper&);
