#pragma once
// Materials: a shader with saved property values, keywords and tag overrides. Rendering reads only the
// shared data (the property sheet built for the shader, the keyword set, the state key), which render
// records hold counted references to; every writer copies it first when it is shared (copy on write).
//
// Drawing with a material (render loops call these):
//   const int32_t passes = MaterialGetPassCount(material);
//   for (int32_t pass = 0; pass < passes; ++pass)
//       if (MaterialSetPass(material, pass, GetDefaultPassContext()) != -1)
//           ... draw ...
// MaterialSetPass sets the programs, their values and the render states on GetGfxDevice() and returns the
// vertex input mask of the chosen vertex program (-1 when the pass was not applied).
//
// Threads: Material operations on the main thread; SharedMaterialData may be read and applied from
// render jobs through references (SharedMaterialDataApplyPass).
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class Shader;
class Texture;
struct ShaderPassContext;
struct SelectedSubPrograms;
struct StateOverride;
struct RoziroVerPass;

// A map keyed by property identifier, ascending, each key once (small: a sorted array).
template<class V>
struct PropertyIdMap
{
    dynamic_array<std::pair<ShaderPropertyName, V>> entries{kMemMaterial};

    V* Find(ShaderPropertyName name)
    {
        auto* at = LowerBound(name);
        return at != entries.end() && at->first == name ? &at->second : nullptr;
    }
    const V* Find(ShaderPropertyName name) const { return const_cast<PropertyIdMap*>(this)->Find(name); }
    // False (nothing changed) when the name is there already.
    bool Insert(ShaderPropertyName name, const V& value)
    {
        auto* at = LowerBound(name);
        if (at != entries.end() && at->first == name)
            return false;
        entries.insert(at, std::make_pair(name, value));
        return true;
    }
    void Clear() { entries.clear(); }
    size_t Size() const { return entries.size(); }

private:
    std::pair<ShaderPropertyName, V>* LowerBound(ShaderPropertyName name)
    {
        auto* first = entries.begin();
        size_t count = entries.size();
        while (count > 0)
        {
            const size_t half = count / 2;
            if (first[half].first < name)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
                count = half;
        }
        return first;
    }
};

struct OrvixTexEnv
{
    PPtr<Texture> m_Texture;
    Vector2f m_Scale{1.0f, 1.0f};
    Vector2f m_Offset{0.0f, 0.0f};
};

// The saved property record.
struct OrvixPropertySheet
{
    PropertyIdMap<OrvixTexEnv> m_TexEnvs;
    PropertyIdMap<float> m_Floats;
    PropertyIdMap<ColorRGBA> m_Colors;
};

// Writes the saved values whose names the sheet declares (in the matching kind).
void SavedPropertySheetApply(const OrvixPropertySheet& saved, ShaderPropertySheet& sheet);
// Adds the sheet's properties the record lacks with their defaults; true when something was added.
bool SavedPropertySheetGather(OrvixPropertySheet& saved, const ShaderPropertySheet& defaults);
// Adds the other record's entries this one lacks.
void SavedPropertySheetMerge(OrvixPropertySheet& saved, const OrvixPropertySheet& other);
// Entries sorted by the text of their names, the stored order.
void SavedPropertySheetSortForWrite(const OrvixPropertySheet& saved, dynamic_array<std::pair<CoreString, OrvixTexEnv>>& texEnvs,
    dynamic_array<std::pair<CoreString, float>>& floats, dynamic_array<std::pair<CoreString, ColorRGBA>>& colors);

enum SharedMaterialFlags : uint8_t
{
    kSharedMaterialSheetValid = 1,
    kSharedMaterialInstancing = 2,
    kSharedMaterialKeysStale = 4,
};

class alignas(16) SharedMaterialData
{
public:
    explicit SharedMaterialData(MemoryLabel label);
    SharedMaterialData(const SharedMaterialData& other);
    virtual ~SharedMaterialData();
    SharedMaterialData& operator=(const SharedMaterialData&) = delete;

    void AddRef() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int32_t GetRefCount() const { return refCount.load(std::memory_order_acquire); }

    MemoryLabel label;
    std::atomic<int32_t> refCount{1};
    Shader* shader = nullptr;
    ShaderPropertySheet properties;
    ShaderKeywordSet keywords;
    uint32_t passHash = 0;
    uint32_t stateKey = 0;
    uint8_t flags = 0;
    int32_t owner = 0;
    dynamic_array<int32_t> disabledPasses;
    dynamic_array<std::pair<int32_t, int32_t>> tagOverrides; // ascending by name, names unique
};

// Applies a pass from a referenced shared data object: no rebuild, no ownership change. Any thread.
int32_t SharedMaterialDataApplyPass(SharedMaterialData& data, ShaderPassContext& context, Shader* shader, RoziroVerPass& pass, int32_t passIndex,
    SelectedSubPrograms* selectedOut, const StateOverride* stateOverride);

class Material : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Material, NamedObject)
    ~Material() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    int64_t GetRuntimeMemorySize() const override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    PPtr<Shader> m_Shader;
    int32_t m_CustomRenderQueue = -1;
    OrvixPropertySheet m_SavedProperties;
    CoreString m_ShaderKeywords{kMemString};
    bool m_EnableInstancingVariants = false;
    bool m_DoubleSidedGI = false;
    uint32_t m_LightmapFlags = 4;
    SharedMaterialData* m_SharedData = nullptr;

    // Copy on write: false (the data unchanged) when a copy could not be made; writers then stop.
    bool EnsureUnique();
    SharedMaterialData& GetWritableData() { return *m_SharedData; }

private:
    void EnsureSharedData();
    void ReadStoredTags(const dynamic_array<std::pair<CoreString, CoreString>>& tags, const dynamic_array<CoreString>& disabled);
    void GatherDefaultsForWrite();
};

// Creation and identity.
Material* MaterialCreate(Shader* shader, uint32_t hideFlags = 0);
Material* MaterialCreateCopy(Material& source, uint32_t hideFlags = 0);
void MaterialCopyStateFrom(Material& target, Material& source);
void MaterialSetShader(Material& material, Shader* shader);
// The material's shader, else the error shader (null only before the error shader exists).
Shader* MaterialGetShader(Material& material);
int32_t MaterialGetPassCount(Material& material);

// Values (the saved record and the sheet kept consistent).
void MaterialSetFloat(Material& material, ShaderPropertyName name, float value);
void MaterialSetColor(Material& material, ShaderPropertyName name, const ColorRGBA& value);
void MaterialSetTexture(Material& material, ShaderPropertyName name, Texture* texture);
void MaterialSetTextureScaleOffset(Material& material, ShaderPropertyName name, const Vector2f& scale, const Vector2f& offset);
void MaterialSetSheetVector(Material& material, ShaderPropertyName name, const Vector4f& value);
void MaterialSetSheetMatrix(Material& material, ShaderPropertyName name, const Matrix4x4f& value);
void MaterialSetSheetArray(Material& material, ShaderPropertyName name, int32_t kind, const void* values, int32_t count);
float MaterialGetFloat(Material& material, ShaderPropertyName name);
ColorRGBA MaterialGetColor(Material& material, ShaderPropertyName name);
Texture* MaterialGetTexture(Material& material, ShaderPropertyName name);
bool MaterialHasProperty(Material& material, ShaderPropertyName name);

// Keywords.
void MaterialEnableKeyword(Material& material, const char* keyword);
void MaterialDisableKeyword(Material& material, const char* keyword);
// Tag overrides: a value identifier of 0 or less removes the override.
void MaterialSetTagOverride(Material& material, int32_t tagName, int32_t tagValue);

// Rendering.
int32_t MaterialSetPass(Material& material, int32_t passIndex, ShaderPassContext& context, int32_t subShaderIndex = -1);
int32_t MaterialApplyPass(Material& material, RoziroVerPass& pass, ShaderPassContext& context, Shader* shader, int32_t passIndex);
// Adds a reference (the caller releases it); builds what is missing first.
SharedMaterialData* MaterialGetSharedData(Material& material);
// Adds a reference only when the data is ready without building, else null.
SharedMaterialData* MaterialTryGetSharedData(Material& material);
void MaterialApplyShaderDefaults(Material& material);
void MaterialUpdateStateKeys(Material& material);
void MaterialClearPropertySheet(Material& material);
// After the scene objects went at shutdown, materials still alive drop their sheets (their textures are gone).
void ReleaseMaterialsGPUState();
uint32_t MaterialComputeCRC(Material& material);
// Tests: the next copy on write finds no memory.
void FailNextMaterialCopyForTesting();
// Materials that record this shader (null: those that record none) record the error shader instead.
void MaterialsReplaceReleasedShader(Shader* shader);
