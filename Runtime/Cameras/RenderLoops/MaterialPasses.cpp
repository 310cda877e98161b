// The loops' material half served by the shaders' materials: queues and light-mode passes of the active
// sub-shader, and pass application with the camera's global values.
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"

#include <strings.h>

#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
// Follows INSTANCING_ON among the fixed keywords.
constexpr int32_t kKeywordProceduralInstancingOn = kKeywordInstancingOn + 1;

// Returns null unless the material's shader has a runtime form with at least one sub-shader, so
// callers that get a non-null form go on to the active sub-shader without testing the count again.
RoziroVerShader* RuntimeFormOf(Material& material)
{
    Shader* shader = MaterialGetShader(material);
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    return form && form->GetSubShaderCount() > 0 ? form : nullptr;
}

// The checked cast turns an ID that names some other kind of object into null, so callers need a
// single null test for both a missing object and a wrong type.
Material* ResolveMaterial(int32_t materialID) { return dynamic_object_cast<Material>(PPtrGetObject(materialID)); }

// The queue comes from the first source that is not negative: the material's custom queue, the
// active sub-shader's, then the shader's own. With custom -1, sub-shader -1 and shader 2000 the
// result is 2000; a custom queue of 0 counts as set and wins. Without a usable shader the result
// is -1.
int32_t GetRenderQueue(int32_t materialID)
{
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = material ? RuntimeFormOf(*material) : nullptr;
    if (form == nullptr)
        return -1;
    if (material->m_CustomRenderQueue >= 0)
        return material->m_CustomRenderQueue;
    const int32_t subShaderQueue = form->GetActiveSubShader().queue;
    return subShaderQueue >= 0 ? subShaderQueue : form->queue;
}

// Writes matching pass indices in ascending order and returns how many were written, not how many
// exist. If passes 2 and 4 match and capacity is 1, passIndices[0] becomes 2 and the result is 1,
// which is how the motion-vector loop asks for the first pass.
int32_t FindPasses(int32_t materialID, int32_t lightMode, int32_t* passIndices, int32_t capacity)
{
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = material ? RuntimeFormOf(*material) : nullptr;
    if (form == nullptr)
        return 0;
    RoziroVerSubShader& sub = form->GetActiveSubShader();
    int32_t count = 0;
    for (int32_t i = 0; i < sub.GetPassCount() && count < capacity; ++i)
        if (sub.GetPass(i)->passType == lightMode)
            passIndices[count++] = i;
    return count;
}

bool SetPass(int32_t materialID, int32_t passIndex, GfxDevice&, const ShaderPropertySheet& globals)
{
    // Cleared before anything can fail, so an early return leaves -1 recorded and not the channels
    // of the pass applied before.
    SetAppliedPassChannels(-1);
    Material* material = ResolveMaterial(materialID);
    if (material == nullptr)
        return false;
    ShaderPassContext& context = GetDefaultPassContext();
    // The pass context is shared, and globals belongs to the caller. The old pointer must go back
    // after the call, or the context would keep pointing at a sheet whose lifetime it does not
    // control.
    const ShaderPropertySheet* saved = context.globalProperties;
    context.globalProperties = &globals;
    const int32_t channels = MaterialSetPass(*material, passIndex, context);
    context.globalProperties = saved;
    SetAppliedPassChannels(channels);
    return channels != -1;
}

// Pass passIndex of shader's sub-shader over the material's values, as its instancing variant when the
// material, the pass and the caller allow it.
void ApplyInstancedPass(Material& material, Shader* shader, RoziroVerSubShader& sub, int32_t passIndex, const ShaderPropertySheet& globals,
    uint32_t nodeFlags, bool instancingAllowed, InstancedPassResult& out)
{
    // Both early returns leave out as the caller reset it, with applied false. They also come
    // before a shared-data reference is held, so they have nothing to release.
    if (passIndex < 0 || passIndex >= sub.GetPassCount())
        return;
    RoziroVerPass& pass = *sub.GetPass(passIndex);
    SharedMaterialData* data = MaterialGetSharedData(material);
    if (data == nullptr)
        return;
    // All three conditions are needed: the caller's permission, the material's instancing flag and
    // a pass with an instancing variant. The result is reported to the caller and also steers the
    // keyword choice below.
    out.instanced = instancingAllowed && (data->flags & kSharedMaterialInstancing) != 0 && pass.hasInstancingVariant;
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderPropertySheet* savedGlobals = context.globalProperties;
    // The keyword set is copied by value because the lines below edit the shared set in place; the
    // copy is what undoes those edits.
    const ShaderKeywordSet savedKeywords = context.keywords;
    context.globalProperties = &globals;
    // Both instancing keywords are cleared first, so a value left in the shared set cannot select
    // a variant this node did not ask for.
    context.keywords.Disable(kKeywordInstancingOn);
    context.keywords.Disable(kKeywordProceduralInstancingOn);
    // Bit 2 asks for ordinary instancing and bit 4 for the procedural kind, and at most one
    // keyword is turned on. Flags of 6 give INSTANCING_ON when out.instanced is true, but the
    // procedural keyword when it is false. Flags of 2 without instancing enable neither. The bit 4
    // branch does not look at out.instanced.
    if ((nodeFlags & 2u) && out.instanced)
        context.keywords.Enable(kKeywordInstancingOn);
    else if (nodeFlags & 4u)
        context.keywords.Enable(kKeywordProceduralInstancingOn);
    SelectedSubPrograms selected;
    // The shader is passed separately from the data because it may be a replacement: the pass is
    // then the replacement's while the property values stay the material's.
    const int32_t channels = SharedMaterialDataApplyPass(*data, context, shader, pass, passIndex, &selected, nullptr);
    SetAppliedPassChannels(channels);
    out.applied = channels != -1;
    context.globalProperties = savedGlobals;
    context.keywords = savedKeywords;
    // The stage entries point into the selected sub-programs and are not copies; a stage with no
    // sub-program gets null. They are filled in even when the apply returned -1, so applied is
    // what tells whether the pass is set.
    for (int32_t i = 0; i < 6; ++i)
        out.stages[i] = selected.stages[i] ? &selected.stages[i]->parameters : nullptr;
    // The material keeps its shared data alive: the sheet outlives this reference.
    out.materialSheet = &data->properties;
    // Balances the reference taken by MaterialGetSharedData above. A return added between the two
    // would leak it.
    data->Release();
}

void SetInstancedPass(int32_t materialID, int32_t passIndex, GfxDevice&, const ShaderPropertySheet& globals, uint32_t nodeFlags, bool instancingAllowed,
    InstancedPassResult& out)
{
    SetAppliedPassChannels(-1);
    // ApplyInstancedPass may return without writing to out, so the reset here is what makes a
    // failed call read as not applied, whatever the caller's struct held before.
    out = InstancedPassResult();
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = material ? RuntimeFormOf(*material) : nullptr;
    if (form != nullptr)
        ApplyInstancedPass(*material, MaterialGetShader(*material), form->GetActiveSubShader(), passIndex, globals, nodeFlags, instancingAllowed, out);
}

// The same test as the material overload, for callers that already have a shader, such as a
// replacement. It accepts null, which lets them pass on a failed lookup unchecked.
RoziroVerShader* RuntimeFormOf(Shader* shader)
{
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    return form && form->GetSubShaderCount() > 0 ? form : nullptr;
}

int32_t BatchingMode(int32_t materialID, Shader* shader)
{
    // A given shader decides alone, and the material ID is then not looked up. Without a usable
    // form the mode is 0.
    Material* material = shader ? nullptr : ResolveMaterial(materialID);
    RoziroVerShader* form = shader ? RuntimeFormOf(shader) : material ? RuntimeFormOf(*material) : nullptr;
    return form ? form->disableBatching : 0;
}

// The pass the forward loop found for the material: of replacement's sub-shader when replacement is set,
// else of the material's active one; null when there is no such pass.
const RoziroVerPass* ForwardPassOf(Material* material, Shader* replacement, int32_t subShader, int32_t passIndex)
{
    // A missing material gives null even when a replacement is set, since the replacement's pass
    // is still drawn with that material's values.
    RoziroVerShader* form = material == nullptr ? nullptr : replacement ? RuntimeFormOf(replacement) : RuntimeFormOf(*material);
    // The sub-shader index is checked only for a replacement; without one the argument is ignored
    // and the form's active sub-shader is used.
    if (form == nullptr || (replacement && (subShader < 0 || subShader >= form->GetSubShaderCount())))
        return nullptr;
    RoziroVerSubShader& sub = replacement ? form->GetSubShader(subShader) : form->GetActiveSubShader();
    return passIndex < 0 || passIndex >= sub.GetPassCount() ? nullptr : sub.GetPass(passIndex);
}

bool ForwardPassUsable(int32_t materialID, Shader* replacement, int32_t subShader, int32_t passIndex, bool softVegetation)
{
    Material* material = ResolveMaterial(materialID);
    const RoziroVerPass* found = ForwardPassOf(material, replacement, subShader, passIndex);
    if (found == nullptr)
        return false;
    const RoziroVerPass& pass = *found;
    // Passes with flag bit 0 set are drawn only while soft vegetation is on.
    if ((pass.passFlags & 1) && !softVegetation)
        return false;
    // The material is known to exist here, because ForwardPassOf returns null without one.
    const SharedMaterialData* data = material->m_SharedData;
    // A pass type outside the light-mode table has no name a material could list, so such a pass
    // cannot be turned off. This test also guards the table lookups below.
    if (data == nullptr || data->disabledPasses.empty() || pass.passType < 0 || pass.passType >= kLightModeCount)
        return true;
    // Materials name the light modes they turn off as written, in any case.
    const CoreString mode = ShaderTagIdToName(GetShaderTagIDs().lightModes[pass.passType]);
    // The tag IDs are compared first as the cheap test. The text comparison then catches names
    // that differ only in case: a material listing "FORWARDBASE" turns off a mode named
    // "ForwardBase" although the two may have different IDs.
    for (const int32_t disabled : data->disabledPasses)
        if (disabled == GetShaderTagIDs().lightModes[pass.passType] || strcasecmp(ShaderTagIdToName(disabled).c_str(), mode.c_str()) == 0)
            return false;
    return true;
}

bool AddGrabPass(int32_t materialID, Shader* replacement, int32_t subShader, int32_t passIndex, CameraGrabMap& grabMap)
{
    const RoziroVerPass* pass = ForwardPassOf(ResolveMaterial(materialID), replacement, subShader, passIndex);
    // The pass kind is tested before the map is touched, so an ordinary pass returns false and
    // adds nothing.
    return pass && pass->kind == kPassKindGrab && CameraGrabTextureAdd(grabMap, *pass);
}

bool ChooseForwardSubShader(int32_t materialID, bool vertexLitPath, bool lightmapped, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    Material* material = ResolveMaterial(materialID);
    Shader* shader = material ? MaterialGetShader(*material) : nullptr;
    RoziroVerShader* form = RuntimeFormOf(shader);
    if (form == nullptr)
        return false;
    // The shader's sub-shaders by render path: 0 vertex-lit, 1 vertex-lit lightmapped, 2 forward.
    int32_t chosen = vertexLitPath ? -1 : form->renderPathSubShader[2];
    // Reached when the caller asks for vertex lighting or the shader has no forward sub-shader.
    // With a table of {0, 1, -1}, a lightmapped object on the forward path gets sub-shader 1 and
    // vertexLit set.
    if (chosen < 0)
    {
        chosen = form->renderPathSubShader[lightmapped ? 1 : 0];
        out.vertexLit = true;
    }
    // On this failure out.vertexLit may already be true, so out means something only when the
    // function returns true.
    if (chosen < 0 || chosen >= form->GetSubShaderCount())
        return false;
    out.shader = shader;
    out.subShader = chosen;
    // Tells the caller whether the choice is the sub-shader the shader has active anyway, or one
    // that has to be named explicitly when looking up its passes.
    out.active = chosen == form->activeSubShader;
    return true;
}

bool ForwardSubShaderLighting(Shader* shader, int32_t subShader, bool& additive, bool& noLights)
{
    RoziroVerShader* form = RuntimeFormOf(shader);
    // On failure additive and noLights are left untouched, so the caller must initialise them or
    // test the result.
    if (form == nullptr || subShader < 0 || subShader >= form->GetSubShaderCount())
        return false;
    const RoziroVerSubShader& sub = form->GetSubShader(subShader);
    additive = sub.hasForwardAdd;
    noLights = sub.forwardBaseOnlyDirectional;
    return true;
}

bool ForwardSubShaderTakesAdditionalShadows(Shader* shader, int32_t subShader)
{
    RoziroVerShader* form = RuntimeFormOf(shader);
    // The range test has to precede GetSubShader in this chain, as the short-circuit is what keeps
    // a bad index from reaching it.
    return form != nullptr && subShader >= 0 && subShader < form->GetSubShaderCount() && form->GetSubShader(subShader).forwardAddShadows;
}

bool ChooseDeferredSubShader(int32_t materialID, int32_t renderPath, ForwardSubShaderChoice& out)
{
    out = ForwardSubShaderChoice();
    Material* material = ResolveMaterial(materialID);
    Shader* shader = material ? MaterialGetShader(*material) : nullptr;
    RoziroVerShader* form = RuntimeFormOf(shader);
    // renderPath indexes the shader's table directly below, so it is bounded here first.
    if (form == nullptr || renderPath < 0 || renderPath >= kRenderPathCount)
        return false;
    // Unlike the forward choice there is no fallback: a shader without a sub-shader for this path
    // fails, and out.vertexLit keeps its default.
    const int32_t chosen = form->renderPathSubShader[renderPath];
    if (chosen < 0 || chosen >= form->GetSubShaderCount())
        return false;
    out.shader = shader;
    out.subShader = chosen;
    out.active = chosen == form->activeSubShader;
    return true;
}

// The entries fill the struct's members by position, so their order must follow its declaration.
const RenderMaterialOps kMaterialPasses = {&GetRenderQueue, &FindPasses, &SetPass, &SetInstancedPass, &ForwardPassUsable, &AddGrabPass,
    &ChooseForwardSubShader, &ForwardSubShaderLighting, &ForwardSubShaderTakesAdditionalShadows, &ChooseDeferredSubShader};

int32_t GetActiveSubShader(int32_t materialID)
{
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = material ? RuntimeFormOf(*material) : nullptr;
    return form ? form->activeSubShader : -1;
}

int32_t GetTagValue(int32_t materialID, int32_t tagName)
{
    Material* material = ResolveMaterial(materialID);
    if (material == nullptr)
        return 0;
    // Overrides on the material win over the shader's tags, the first match deciding. An entry
    // whose value is 0 or less is passed over, so the search continues and can end at the active
    // sub-shader's own tag.
    if (const SharedMaterialData* data = material->m_SharedData)
        for (const auto& tag : data->tagOverrides)
            if (tag.first == tagName && tag.second > 0)
                return tag.second;
    RoziroVerShader* form = RuntimeFormOf(*material);
    return form ? form->GetActiveSubShader().FindTag(tagName) : 0;
}

int32_t FindSubShaderWithTag(Shader* shader, int32_t tagName, int32_t tagValue)
{
    RoziroVerShader* form = RuntimeFormOf(shader);
    // The form is tested in the loop condition, so a shader that is null or has no sub-shaders
    // falls through to -1. If several sub-shaders match, the lowest index wins.
    for (int32_t i = 0; form && i < form->GetSubShaderCount(); ++i)
        if (form->GetSubShader(i).FindTag(tagName) == tagValue)
            return i;
    return -1;
}

int32_t FindShaderPasses(Shader* shader, int32_t subShader, int32_t lightMode, int32_t* passIndices, int32_t capacity)
{
    RoziroVerShader* form = RuntimeFormOf(shader);
    if (form == nullptr || subShader < 0 || subShader >= form->GetSubShaderCount())
        return 0;
    RoziroVerSubShader& sub = form->GetSubShader(subShader);
    int32_t count = 0;
    // A negative lightMode takes passes of any type: with five passes and capacity 3 the result is
    // 3 and the indices are 0, 1, 2.
    for (int32_t i = 0; i < sub.GetPassCount() && count < capacity; ++i)
        if (lightMode < 0 || sub.GetPass(i)->passType == lightMode)
            passIndices[count++] = i;
    return count;
}

bool SetShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, GfxDevice&, const ShaderPropertySheet& globals)
{
    SetAppliedPassChannels(-1);
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = RuntimeFormOf(shader);
    // Everything is validated before the shared context is changed, so these failures have nothing
    // to restore.
    if (material == nullptr || form == nullptr || subShader < 0 || subShader >= form->GetSubShaderCount())
        return false;
    RoziroVerSubShader& sub = form->GetSubShader(subShader);
    if (passIndex < 0 || passIndex >= sub.GetPassCount())
        return false;
    ShaderPassContext& context = GetDefaultPassContext();
    const ShaderPropertySheet* saved = context.globalProperties;
    context.globalProperties = &globals;
    // Applies the given shader's pass over this material's values, where SetPass goes through the
    // material's own shader.
    const int32_t channels = MaterialApplyPass(*material, *sub.GetPass(passIndex), context, shader, passIndex);
    context.globalProperties = saved;
    SetAppliedPassChannels(channels);
    return channels != -1;
}

uint32_t GetSortKey(int32_t materialID)
{
    Material* material = ResolveMaterial(materialID);
    // A material without shared data sorts with key 0, the same as a missing one.
    return material && material->m_SharedData ? material->m_SharedData->stateKey : 0u;
}

int32_t GetReplacementQueue(int32_t materialID, Shader* shader, int32_t subShader)
{
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = RuntimeFormOf(shader);
    if (material == nullptr || form == nullptr || subShader < 0 || subShader >= form->GetSubShaderCount())
        return -1;
    // The material's custom queue still wins under a replacement shader; only the two fallbacks
    // come from the replacement.
    if (material->m_CustomRenderQueue >= 0)
        return material->m_CustomRenderQueue;
    const int32_t own = form->GetSubShader(subShader).queue;
    return own >= 0 ? own : form->queue;
}

bool FindShadowCasterPass(int32_t materialID, Shader* replacement, int32_t subShader, ShadowCasterPassRef& out)
{
    out = ShadowCasterPassRef();
    // With a replacement the material is not looked up, so an ID that resolves to nothing does not
    // matter in that case.
    Material* material = replacement ? nullptr : ResolveMaterial(materialID);
    Shader* shader = replacement ? replacement : material ? MaterialGetShader(*material) : nullptr;
    RoziroVerShader* form = RuntimeFormOf(shader);
    if (form == nullptr)
        return false;
    int32_t passIndex = 0;
    const RoziroVerPass* pass = shader->GetShadowCasterPass(subShader, &passIndex);
    if (pass == nullptr)
        return false;
    // The shared pass is recorded by index only: the sub-shader holding it is found by the pass itself.
    for (int32_t s = 0; s < form->GetSubShaderCount(); ++s)
    {
        RoziroVerSubShader& sub = form->GetSubShader(s);
        // The address is compared because an index alone is ambiguous: sub-shaders 0 and 1 may
        // both have a pass 2, and only one of them is the pass returned above. The bound check
        // comes first because sub-shaders can differ in pass count.
        if (passIndex < sub.GetPassCount() && sub.GetPass(passIndex) == pass)
        {
            out.shader = shader;
            out.subShader = s;
            out.pass = passIndex;
            return true;
        }
    }
    return false;
}

// Returns the shader without asking for a runtime form. The motion-vector loop compares the result
// with an entry's chosen shader to tell a real replacement from the material's own shader.
Shader* GetMaterialShader(int32_t materialID)
{
    Material* material = ResolveMaterial(materialID);
    return material ? MaterialGetShader(*material) : nullptr;
}

void SetInstancedShaderPass(int32_t materialID, Shader* shader, int32_t subShader, int32_t passIndex, GfxDevice&, const ShaderPropertySheet& globals,
    uint32_t nodeFlags, bool instancingAllowed, InstancedPassResult& out)
{
    SetAppliedPassChannels(-1);
    out = InstancedPassResult();
    Material* material = ResolveMaterial(materialID);
    RoziroVerShader* form = RuntimeFormOf(shader);
    // When a check fails, out stays at its defaults and the recorded channels at -1, so the caller
    // sees applied as false.
    if (material != nullptr && form != nullptr && subShader >= 0 && subShader < form->GetSubShaderCount())
        ApplyInstancedPass(*material, shader, form->GetSubShader(subShader), passIndex, globals, nodeFlags, instancingAllowed, out);
}

const RenderReplacementOps kReplacementPasses = {&GetActiveSubShader, &GetTagValue, &FindSubShaderWithTag, &FindShaderPasses, &SetShaderPass,
    &GetSortKey, &GetReplacementQueue, &FindShadowCasterPass, &GetMaterialShader, &SetInstancedShaderPass};
} // namespace

// Hands over the addresses of tables with static storage, so the pointers stay valid while the
// program runs. The batching mode is registered through its own function because it is in neither
// table.
void InstallMaterialPasses()
{
    SetRenderMaterialOps(&kMaterialPasses);
    SetRenderReplacementOps(&kReplacementPasses);
    SetMaterialBatchingModeFunction(&BatchingMode);
}
