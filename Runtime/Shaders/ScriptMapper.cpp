/*
 * Keeps a list of shader identifiers with their names, sorted by identifier, and a second list of
 * the same pairs sorted by name, so that adding checks the first and finding by name searches the
 * second. Every change to the first list, whether by adding, by reading stored data or by a remap,
 * ends in a rebuild of the second. A name that finds nothing is translated once through a fixed
 * table of old built-in names and looked up again. Only the identifier list and the preload flag
 * are stored; the name list is derived from them.
 */
#include "Runtime/Shaders/ScriptMapper.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Serialization/Transfer/TransferFlags.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"

namespace
{
// With this transfer option the shader list is stored only by a registry that preloads its shaders.
constexpr TransferInstructionFlags kSkipUnpreloadedShaderList = 0x02000000;
// Hide flags that together mark a shader nobody should find by name.
constexpr uint32_t kHiddenShaderFlags = 61;

// Unsigned bytes over the common length; a prefix first.
bool NameLess(const CoreString& a, const CoreString& b)
{
    // Limiting the comparison to the shorter length keeps memcmp inside both strings.
    const size_t n = std::min(a.size(), b.size());
    const int c = memcmp(a.c_str(), b.c_str(), n);
    // With "Bumped" and "BumpedSpecular" the six common bytes are equal, so the lengths 6 and 14
    // decide and "Bumped" comes first. The sort and the search of the name index both use this
    // order and must go on sharing it.
    return c != 0 ? c < 0 : a.size() < b.size();
}

// Gives the list its own level in the stored data, "m_ObjectToName" inside "m_Shaders". Its flag
// tells whether that inner property was found, which the outer result alone does not show.
struct NameToObjectMap
{
    ORVIX_DECLARE_SERIALIZE(NameToObjectMap)
    StoredMap<PPtr<Shader>, CoreString> objectToName;
    bool read = false; // the stored data held the list

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(objectToName, "m_ObjectToName");
        read = transfer.DidReadLastProperty();
    }
};

// Names are matched whole and byte for byte, so the leading space in " Diffuse" is significant: it
// is a different entry from "Diffuse". The position of a name here is also the position of its
// current name in the list LegacyShaderName builds.
const char* const kLegacyNames[] = {"Diffuse", "Bumped Specular", "Bumped Diffuse", "VertexLit", "Parallax Specular", "Parallax Diffuse", "Specular",
    "Diffuse Detail", "Decal", "Reflective/Bumped Diffuse", "Reflective/VertexLit", "Reflective/Parallax Specular", "Reflective/Parallax Diffuse",
    "Reflective/Specular", "Reflective/Diffuse", "Reflective/Bumped VertexLit", "Reflective/Bumped Specular", "Reflective/Bumped Unlit",
    "Self-Illumin/Bumped Diffuse", "Self-Illumin/Parallax Specular", "Self-Illumin/Parallax Diffuse", "Self-Illumin/Specular", "Self-Illumin/Diffuse",
    "Self-Illumin/Bumped Specular", "Self-Illumin/VertexLit", "Transparent/Bumped Diffuse", "Transparent/VertexLit", "Transparent/Parallax Specular",
    "Transparent/Parallax Diffuse", "Transparent/Specular", "Transparent/Diffuse", "Transparent/Bumped Specular", "Transparent/Cutout/VertexLit",
    "Transparent/Cutout/Soft Edge Unlit", "Transparent/Cutout/Specular", "Transparent/Cutout/Diffuse", "Transparent/Cutout/Bumped Specular",
    "Transparent/Cutout/Bumped Diffuse", "RenderFX/Skybox Cubed", "RenderFX/Skybox", " VertexLit", " Diffuse", " Glossy", " Bumped", " BumpedSpecular",
    "ParallaxBump/Diffuse", "ParallaxBump/Specular", "Alpha/VertexLit", "Alpha/Diffuse", "Alpha/Glossy", "Alpha/Bumped", "Alpha/BumpedSpecular",
    "ParallaxBump/AlphaDiffuse", "ParallaxBump/AlphaSpecular", "Reflective/Glossy", "Reflective/Bumped", "Reflective/BumpedSpecular",
    "ParallaxBump/ReflectDiffuse", "ParallaxBump/ReflectSpecular", "Lightmapped/Glossy", "Lightmapped/Bumped", "Lightmapped/BumpedSpecular",
    "Lightmapped/VertexLit", "Lightmapped/Diffuse", "Lightmapped/Specular", "Lightmapped/Bumped Diffuse", "Lightmapped/Bumped Specular", "Diffuse Fast",
    "Self-Illumin/Glossy", "Self-Illumin/Bumped", "Self-Illumin/BumpedSpecular", "ParallaxBump/IlluminDiffuse", "ParallaxBump/IlluminSpecular",
    " DiffuseDetail", " Diffuse (fast)", " Decal", "Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Hidden/TerrainEngine/Splatmap/Lightmap-AddPass"};
static_assert(sizeof(kLegacyNames) / sizeof(kLegacyNames[0]) == 78, "the legacy table has 78 names");

// The pairs whose current name is not "Legacy Shaders/" and the legacy name.
const char* const kRenamed[][2] = {{"RenderFX/Skybox Cubed", "Skybox/Cubemap"}, {"RenderFX/Skybox", "Skybox/6 Sided"},
    {" VertexLit", "Legacy Shaders/VertexLit"}, {" Diffuse", "Legacy Shaders/Diffuse"}, {" Glossy", "Legacy Shaders/Specular"},
    {" Bumped", "Legacy Shaders/Bumped Diffuse"}, {" BumpedSpecular", "Legacy Shaders/Bumped Specular"},
    {"ParallaxBump/Diffuse", "Legacy Shaders/Parallax Diffuse"}, {"ParallaxBump/Specular", "Legacy Shaders/Parallax Specular"},
    {"Alpha/VertexLit", "Legacy Shaders/Transparent/VertexLit"}, {"Alpha/Diffuse", "Legacy Shaders/Transparent/Diffuse"},
    {"Alpha/Glossy", "Legacy Shaders/Transparent/Specular"}, {"Alpha/Bumped", "Legacy Shaders/Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular"}, {"ParallaxBump/AlphaDiffuse", "Legacy Shaders/Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Legacy Shaders/Transparent/Parallax Specular"}, {"Reflective/Glossy", "Legacy Shaders/Reflective/Specular"},
    {"Reflective/Bumped", "Legacy Shaders/Reflective/Bumped Diffuse"}, {"Reflective/BumpedSpecular", "Legacy Shaders/Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Legacy Shaders/Reflective/Parallax Diffuse"}, {"ParallaxBump/ReflectSpecular", "Legacy Shaders/Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"}, {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"}, {"Self-Illumin/Glossy", "Legacy Shaders/Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Legacy Shaders/Self-Illumin/Bumped Diffuse"}, {"Self-Illumin/BumpedSpecular", "Legacy Shaders/Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Legacy Shaders/Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Legacy Shaders/Self-Illumin/Parallax Specular"}, {" DiffuseDetail", "Legacy Shaders/Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"}, {" Decal", "Legacy Shaders/Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"}};
} // namespace

// Compares the name with each legacy name in turn and answers from a list built on the first call.
// That list is not changed afterwards, so the returned pointer stays valid for later use. "Decal"
// gives "Legacy Shaders/Decal", while "RenderFX/Skybox" gives "Skybox/6 Sided" from the renamed
// pairs.
const char* LegacyShaderName(const char* name)
{
    // The current names, made once.
    static const std::vector<std::string> s_Current = [] {
        std::vector<std::string> current;
        for (const char* legacy : kLegacyNames)
        {
            // The prefixed name is the default, and a matching renamed pair replaces it below.
            std::string now = std::string("Legacy Shaders/") + legacy;
            for (const auto& renamed : kRenamed)
                if (strcmp(renamed[0], legacy) == 0)
                    now = renamed[1];
            current.push_back(now);
        }
        return current;
    }();
    // One index serves both lists because exactly one current name was pushed for each legacy
    // name, in table order.
    for (size_t i = 0; i < s_Current.size(); ++i)
        if (strcmp(kLegacyNames[i], name) == 0)
            return s_Current[i].c_str();
    return nullptr;
}

ScriptMapper::ScriptMapper(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
ScriptMapper::~ScriptMapper() {}

// Costs a full rebuild of the name index on each new shader, since the index holds its own copies
// of the pairs.
void ScriptMapper::AddShader(int32_t shaderInstanceID, const CoreString& name)
{
    auto at = std::lower_bound(m_ObjectToName.begin(), m_ObjectToName.end(), shaderInstanceID, [](const auto& e, int32_t id) { return e.first < id; });
    if (at != m_ObjectToName.end() && at->first == shaderInstanceID)
        return;
    // Inserting at the lower bound keeps identifiers ascending, which the binary search above
    // needs on the next call.
    m_ObjectToName.insert(at, std::make_pair(shaderInstanceID, name));
    RebuildNameIndex();
}

// Must run after any change to the identifier list, or FindShader answers from old pairs.
void ScriptMapper::RebuildNameIndex()
{
    // Identifiers change under a remap: the list is ordered by them again first.
    std::stable_sort(m_ObjectToName.begin(), m_ObjectToName.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_NameIndex.clear();
    for (const auto& entry : m_ObjectToName)
        m_NameIndex.push_back(std::make_pair(entry.second, entry.first));
    // The sort has to be stable: shaders sharing a name then stay in ascending identifier order,
    // and FindShader's choice among them depends on that order.
    std::stable_sort(m_NameIndex.begin(), m_NameIndex.end(), [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
}

Shader* ScriptMapper::FindShader(const char* name) const
{
    const CoreString key(name);
    // Lands on the first entry with this name, if there is one, so the loop can walk all its
    // duplicates, which lie next to each other.
    auto it = std::lower_bound(m_NameIndex.begin(), m_NameIndex.end(), key, [](const auto& e, const CoreString& k) { return NameLess(e.first, k); });
    Shader* result = nullptr;
    for (; it != m_NameIndex.end() && it->first == key; ++it)
    {
        // An identifier that gives no object is passed over, so a later shader of the same name
        // can still be found.
        Shader* shader = PPtr<Shader>(it->second).Get();
        if (shader == nullptr)
            continue;
        // The first shader found is taken whatever its flags; after that only one lacking at least
        // one of the hide bits replaces it. Hidden A, visible B, visible C gives C; hidden A,
        // hidden B gives A.
        if (result == nullptr || (shader->GetHideFlags() & kHiddenShaderFlags) != kHiddenShaderFlags)
            result = shader;
    }
    return result;
}

Shader* ScriptMapper::FindShaderByName(const char* name) const
{
    // An exact match wins, so a registered shader actually called "Diffuse" is returned before the
    // legacy table is consulted.
    if (Shader* shader = FindShader(name))
        return shader;
    const char* current = LegacyShaderName(name);
    // The translated name goes to FindShader and not back through this method, so a name is
    // translated at most once.
    return current ? FindShader(current) : nullptr;
}

template<class TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // With the option clear the list is always transferred; with it set, m_PreloadShaders decides.
    const bool stored = (transfer.GetFlags() & kSkipUnpreloadedShaderList) == 0 || m_PreloadShaders;
    if (stored)
    {
        NameToObjectMap map;
        // The working copy is filled only when not reading, one pair per entry in list order,
        // which the remap branch below relies on.
        if constexpr (!TransferFunction::IsReading())
            for (const auto& entry : m_ObjectToName)
                map.objectToName.pairs.push_back(std::make_pair(PPtr<Shader>(entry.first), entry.second));
        transfer.Transfer(map, "m_Shaders");
        // Stored data without the list (a converting read) leaves the registry as it was.
        const bool read = transfer.DidReadLastProperty() && map.read;
        if constexpr (TransferFunction::IsReading())
        {
            if (read)
            {
                // A successful read replaces the whole registry and does not merge with what was
                // there.
                m_ObjectToName.clear();
                for (const auto& pair : map.objectToName.pairs)
                {
                    // Each pair is placed by its identifier, so the stored order need not be
                    // ascending. When an identifier appears twice, the first pair's name stays, as
                    // in AddShader.
                    auto at = std::lower_bound(m_ObjectToName.begin(), m_ObjectToName.end(), pair.first.GetInstanceID(),
                        [](const auto& e, int32_t id) { return e.first < id; });
                    if (at == m_ObjectToName.end() || at->first != pair.first.GetInstanceID())
                        m_ObjectToName.insert(at, std::make_pair(pair.first.GetInstanceID(), pair.second));
                }
                RebuildNameIndex();
            }
        }
        else if constexpr (TransferIsRemapping<TransferFunction>())
        {
            // Copies the remapped identifiers back by position, so the pairs must still have the
            // order and count they were filled with. Names are left alone.
            for (size_t i = 0; i < m_ObjectToName.size(); ++i)
                m_ObjectToName[i].first = map.objectToName.pairs[i].first.GetInstanceID();
            RebuildNameIndex();
        }
    }
    // Transferred even when the list is skipped, and after it; the order of these calls is the
    // stored layout.
    transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
    transfer.Align();
}

ScriptMapper* GetShaderManagerPtr() { return dynamic_object_cast<ScriptMapper>(GetGameManagerByIndex(kScriptMapperSlot)); }

ORVIX_IMPLEMENT_CLASS(ScriptMapper, false)
ORVIX_REGISTER_OBJECT_TRANSFER(ScriptMapper)
