/*
 * Turns a serialized shader into its runtime form and works out which sub-shader and queue to draw
 * with. RoziroVerShaderCreate builds sub-shaders, passes and stage programs, appends copies of the
 * fallback's sub-shaders and then drops what the device cannot run. RoziroVerShaderPostLoad
 * follows, since it picks the active sub-shader and the one for each render path by index into the
 * list that is left. Passes are reference counted, because a UsePass or a fallback puts one pass
 * into several sub-shaders. Tags are pairs of ids throughout, with 0 standing for an absent tag.
 */
#include "Runtime/Shaders/RoziroVerShader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/FloatConversion.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
// Starts at INT_MAX, so no sub-shader is too detailed until a limit is set. Relaxed access is
// enough because the number stands alone and no other data is published through it.
std::atomic<int32_t> s_GlobalMaximumLOD{INT_MAX};

// The longest shader name a UsePass may carry before its '/'.
constexpr size_t kMaxUsePassShaderName = 255;

// Linear search in stored order: the first pair with the name wins, and a later duplicate is not
// seen. Callers read 0 as "no such tag".
int32_t FindTagIn(const dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t name)
{
    for (const auto& tag : tags)
        if (tag.first == name)
            return tag.second;
    return 0;
}

void CopyTags(const SerializedTagMap& from, dynamic_array<std::pair<int32_t, int32_t>>& to)
{
    to.assign(from.tags.begin(), from.tags.end());
}

// The tag's text upper-cased ("" when absent).
std::string UpperTagText(const dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t name)
{
    const int32_t value = FindTagIn(tags, name);
    if (value == 0)
        return std::string();
    std::string text = ShaderTagIdToName(value).c_str();
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char may hold for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

bool TagIsTrue(const dynamic_array<std::pair<int32_t, int32_t>>& tags, int32_t name) { return FindTagIn(tags, name) == GetShaderTagIDs().trueValue; }

StateValue ToStateValue(const SerializedShaderFloatValue& v)
{
    StateValue out;
    out.name = v.name;
    // A named value is read from properties; its stored number does not count.
    out.value = v.name == kShaderPropertyNameUnset ? v.val : 0.0f;
    return out;
}

void InitStencilOp(StateValue (&out)[4], const SerializedStencilOp& op)
{
    out[kStencilComp] = ToStateValue(op.comp);
    out[kStencilPass] = ToStateValue(op.pass);
    out[kStencilFail] = ToStateValue(op.fail);
    out[kStencilZFail] = ToStateValue(op.zFail);
}

// Keeps the list ascending and free of duplicates, which the binary search itself relies on. With
// {3, 9}, adding 5 finds the place of 9 and gives {3, 5, 9}; adding 9 changes nothing.
void AddSortedName(dynamic_array<int32_t>& names, int32_t name)
{
    int32_t* at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name)
        names.insert(at, name);
}

// A pass without a LightMode tag counts as Always. A tag that names no known mode becomes
// NeverExecuted rather than a negative number, because SubShaderCheckSupport later uses the type
// as a shift count.
int32_t ComputePassType(const dynamic_array<std::pair<int32_t, int32_t>>& tags)
{
    const int32_t mode = FindTagIn(tags, GetShaderTagIDs().lightMode);
    if (mode == 0)
        return kLightModeAlways;
    const int32_t value = LightModeFromTagId(mode);
    return value < 0 ? kLightModeNeverExecuted : value;
}

// The render path bit a pass type serves, -1 for none.
int32_t RenderPathOfPassType(int32_t type)
{
    // Several types share one path, so losing one of them affects the others: ForwardBase and
    // ForwardAdd both give 2. Callers shift 1 by the result and must test for -1 first.
    switch (type)
    {
    case kLightModeVertex: return 0;
    case kLightModeVertexLM:
    case kLightModeVertexLMRGBM: return 1;
    case kLightModeForwardBase:
    case kLightModeForwardAdd: return 2;
    case kLightModePrepassBase:
    case kLightModePrepassFinal: return 3;
    case kLightModeDeferred: return 4;
    case kLightModeMotionVectors: return 5;
    default: return -1;
    }
}

// Derives type and flags from the tags alone and starts the flags from zero, so it can be run
// again on the same pass. Both the support check and the post-load step do so.
void ComputePassTypeAndFlags(RoziroVerPass& pass)
{
    const ShaderTagIDs& ids = GetShaderTagIDs();
    pass.passType = ComputePassType(pass.tags);
    pass.passFlags = 0;
    // A substring search, so the option is found in any letter case and also among several options
    // in one tag value.
    if (UpperTagText(pass.tags, ids.requireOptions).find("SOFTVEGETATION") != std::string::npos)
        pass.passFlags |= 1;
    if (UpperTagText(pass.tags, ids.passFlags).find("ONLYDIRECTIONAL") != std::string::npos)
        pass.passFlags |= 2;
}

// These numbers index a pass's program array and the serialized program lists, and are also the
// bit positions in m_ProgramMask.
constexpr int32_t kVertexList = 1;
constexpr int32_t kFragmentList = 2;

// A GL program is linked from one text for both stages: a fragment stage made from the vertex stage's entry
// runs that stage's program. The vertex stage's variants are looked through for the text: one by one for
// the first few fragment variants of their own (a GL fragment stage lends nearly all of its others), by a
// list sorted by text once more are asked for.
class LinkedVertexStages
{
public:
    explicit LinkedVertexStages(RoziroVerProgram& vertex) : m_Vertex(&vertex) {}
    // Returns the vertex variant whose program the fragment variant can run, or null when it needs
    // its own. Texts are matched by address, not by content, so both variants must point to the
    // same shared text object.
    RoziroVerSubProgram* Find(const RoziroVerSubProgram& fragment)
    {
        if (fragment.code == nullptr || fragment.programType < kGpuProgramGLFirst || fragment.programType > kGpuProgramGLLast)
            return nullptr;
        // The counter is read before it grows: calls one to four walk the vertex stage, and the
        // fifth builds the sorted list. A pass with few variants is thus spared the cost of
        // building it.
        RoziroVerSubProgram* vertex = m_Lookups++ < kLookupsInTurn ? FindInTurn(fragment.code) : FindSorted(fragment.code);
        // The same text is not enough, since one text can serve several keyword sets. Program type
        // and keywords must agree too, or the fragment variant would run a program made for other
        // keywords.
        return vertex != nullptr && vertex->programType == fragment.programType && vertex->keywords == fragment.keywords ? vertex : nullptr;
    }

private:
    static constexpr int32_t kLookupsInTurn = 4;
    // The first variant in the stage's order made from the text, as the sorted list gives it.
    RoziroVerSubProgram* FindInTurn(const SharedProgramText* text) const
    {
        for (int32_t i = 0; i < m_Vertex->GetSubProgramCount(); ++i)
            if (RoziroVerSubProgram* sub = m_Vertex->GetSubProgram(i); sub->code == text)
                return sub;
        return nullptr;
    }
    RoziroVerSubProgram* FindSorted(const SharedProgramText* text)
    {
        // The list is built once and keeps plain pointers, so the vertex stage must not gain or
        // lose variants while lookups go on. CreateNormalPass respects this by removing failed
        // variants after its stage loop.
        if (!m_Sorted)
        {
            m_Texts.reserve(static_cast<size_t>(m_Vertex->GetSubProgramCount()));
            for (int32_t i = 0; i < m_Vertex->GetSubProgramCount(); ++i)
                if (RoziroVerSubProgram* sub = m_Vertex->GetSubProgram(i); sub->code != nullptr)
                    m_Texts.push_back(Text{sub->code, i, sub});
            // Of the variants of one text, the first in the stage's order stays in front. Texts of the shader's
            // store lie in the order their entries were first read, which is usually this one.
            auto less = [](const Text& a, const Text& b) { return a.text != b.text ? a.text < b.text : a.place < b.place; };
            if (!std::is_sorted(m_Texts.begin(), m_Texts.end(), less))
                std::sort(m_Texts.begin(), m_Texts.end(), less);
            m_Sorted = true;
        }
        // The search compares the text alone, so it lands on the first entry of that text. Ties
        // were sorted by place, which makes this the same variant FindInTurn would return.
        auto at = std::lower_bound(m_Texts.begin(), m_Texts.end(), text, [](const Text& e, const SharedProgramText* t) { return e.text < t; });
        return at != m_Texts.end() && at->text == text ? at->sub : nullptr;
    }
    struct Text
    {
        const SharedProgramText* text;
        int32_t place;
        RoziroVerSubProgram* sub;
    };
    // Not owned: the pass state holds the reference that keeps the vertex program alive during the
    // lookups.
    RoziroVerProgram* m_Vertex;
    int32_t m_Lookups = 0;
    bool m_Sorted = false;
    dynamic_array<Text> m_Texts{kMemTempAlloc};
};

// Builds the render state first and then one program per stage in the mask. Null means the device
// has no deferred shading for a Deferred pass, and the caller just leaves that pass out. A stage
// that ends up without variants does not stop the build; it sets programFailed, which
// PassIsSupported reads later.
RoziroVerPass* CreateNormalPass(const SerializedPass& source, Shader* object)
{
    const ShaderTagIDs& ids = GetShaderTagIDs();
    const SerializedShaderState& st = source.m_State;
    const int32_t lightMode = st.m_Tags.Find(ids.lightMode);
    if (lightMode == ids.lightModes[kLightModeDeferred] && !GetGraphicsCaps().hasDeferredShading)
        return nullptr;

    RoziroVerPass* pass = OrvixNew<RoziroVerPass>(kMemShader);
    pass->kind = kPassKindNormal;
    RoziroVerPassState& state = pass->state;
    // Eight render targets are filled even when separateBlend is off; RoziroVerPassBlendSupported
    // then looks at the first one alone.
    for (int32_t t = 0; t < 8; ++t)
    {
        const SerializedShaderRTBlendState& b = st.rtBlend[t];
        state.blend[t][kBlendSrc] = ToStateValue(b.srcBlend);
        state.blend[t][kBlendDst] = ToStateValue(b.destBlend);
        state.blend[t][kBlendSrcAlpha] = ToStateValue(b.srcBlendAlpha);
        state.blend[t][kBlendDstAlpha] = ToStateValue(b.destBlendAlpha);
        state.blend[t][kBlendOp] = ToStateValue(b.blendOp);
        state.blend[t][kBlendOpAlpha] = ToStateValue(b.blendOpAlpha);
        state.blend[t][kBlendColMask] = ToStateValue(b.colMask);
    }
    state.separateBlend = st.rtSeparateBlend;
    state.alphaToMask = ToStateValue(st.alphaToMask);
    state.zWrite = ToStateValue(st.zWrite);
    state.zTest = ToStateValue(st.zTest);
    state.culling = ToStateValue(st.culling);
    state.offsetUnits = ToStateValue(st.offsetUnits);
    state.offsetFactor = ToStateValue(st.offsetFactor);
    state.zClip = ToStateValue(st.zClip);
    state.stencilReadMask = ToStateValue(st.stencilReadMask);
    state.stencilWriteMask = ToStateValue(st.stencilWriteMask);
    InitStencilOp(state.stencilOp, st.stencilOp);
    InitStencilOp(state.stencilOpFront, st.stencilOpFront);
    InitStencilOp(state.stencilOpBack, st.stencilOpBack);
    state.stencilRef = ToStateValue(st.stencilRef);
    state.gpuProgramID = st.gpuProgramID;
    // A stencil reference read from a property makes the pass depend on that property, so its name
    // joins the used names. Built-in properties are left out of the list.
    if (state.stencilRef.name != kShaderPropertyNameUnset && !IsBuiltinShaderProperty(state.stencilRef.name))
        AddSortedName(pass->usedPropertyNames, state.stencilRef.name);
    // A shadow caster's fixed Offset 1, 1 is the default bias of the shadow code; the pass gets none of its own.
    if (lightMode == ids.lightModes[kLightModeShadowCaster] && state.offsetUnits.name == kShaderPropertyNameUnset &&
        state.offsetFactor.name == kShaderPropertyNameUnset && state.offsetUnits.value == 1.0f && state.offsetFactor.value == 1.0f)
        state.offsetUnits.value = state.offsetFactor.value = 0.0f;
    // Must come after the shadow caster's offset is cleared, or the state objects would be made
    // with the old bias. Key 0 is the record RoziroVerPassBlendSupported looks up, and named
    // values are read from the global sheet here.
    RoziroVerPassStateCreateStateObjects(state, 0, &GetGlobalShaderProperties(), &GetGlobalShaderProperties());

    CopyTags(st.m_Tags, pass->tags);
    // Without this tag ComputePassType would call a lit pass Always, and it would serve no render
    // path of its own. Testing for 0 first keeps a second LightMode pair out of the list.
    if (st.lighting && lightMode == 0)
        pass->tags.push_back(std::make_pair(ids.lightMode, ids.lightModes[kLightModeVertex]));
    pass->hasInstancingVariant = source.m_HasInstancingVariant;
    pass->name = st.m_Name;

    // Each variant names one entry from every stage list: the vertex list counts them.
    ProgramEntryCache entries;
    // Without a shader object there is no text store to share, and the entry cache goes without
    // one.
    if (object != nullptr)
        entries.SetTextStore(object->GetProgramTextStore());
    // The entries name the keywords the stage records do: the ones the read looked up are known, unless the
    // registry was made anew since.
    const uint32_t resolved = source.m_ResolvedGeneration == ShaderKeywordRegistryGeneration() ? source.m_ResolvedKeywordCount : 0;
    // The count may exceed the fixed array of remembered keywords, hence the second bound, and a
    // pair index is checked against the name table before it is used.
    for (uint32_t i = 0; i < resolved && i < SerializedPass::kResolvedKeywords; ++i)
        if (source.m_ResolvedKeywords[i].pair < source.m_NameIndices.pairs.size())
            entries.KnowKeyword(source.m_NameIndices.pairs[source.m_ResolvedKeywords[i].pair].first, source.m_ResolvedKeywords[i].keyword);
    // Lives outside the stage loop because the vertex stage fills it and the fragment stage uses
    // it. It stays empty when the vertex stage has no variants.
    std::optional<LinkedVertexStages> linked;
    // A stage's variants before its set takes them: a usual list's on the stack, a longer one's on the heap.
    constexpr size_t kMadeRoom = 64;
    RoziroVerSubProgram* madeRoom[kMadeRoom];
    dynamic_array<RoziroVerSubProgram*> madeHeap(kMemTempAlloc);
    if (source.m_ProgramMask & (1u << kVertexList))
        entries.Reserve(source.programs[kVertexList].GetRecordCount());
    // Ascending order is required: the vertex list is number 1, so its program is already in place
    // when the fragment list at 2 borrows variants and looks up linked programs. List 0 is
    // skipped.
    for (int32_t stage = 1; stage < kShaderStageListCount; ++stage)
    {
        if ((source.m_ProgramMask & (1u << stage)) == 0)
            continue;
        RoziroVerProgram* program = OrvixNew<RoziroVerProgram>(kMemShader, stage, state.gpuProgramID);
        // Null as well when the vertex stage kept no variants, since its program is then not
        // stored in the state. The fragment stage makes its own variants in that case.
        RoziroVerProgram* lender = stage == kFragmentList ? state.programs[kVertexList] : nullptr;
        program->SetLender(lender);
        entries.SetLender(lender);
        // Variants the vertex stage lends take no slot of this stage's block.
        const SerializedProgram& list = source.programs[stage];
        const size_t records = list.GetRecordCount();
        // The first number is the size of the set, the second the variants this stage stores
        // itself. With 100 records of which 90 are lent, the set holds 100 and the block needs
        // room for 10.
        program->Reserve(records, records - entries.CountLent(list.m_Selections) - entries.CountLent(list.m_SubPrograms));
        RoziroVerSubProgram** made = madeRoom;
        size_t making = records;
        if (records > kMadeRoom)
        {
            madeHeap.resize_uninitialized(records);
            made = madeHeap.data();
            // Out of memory, reported by the memory manager: the stage makes no variants and fails as an empty one.
            if (madeHeap.size() != records)
                making = 0;
        }
        size_t madeCount = 0;
        bool first = true;
        // Selections and whole records are not mixed in one list.
        for (size_t i = 0; i < making; ++i)
        {
            // A variant the vertex stage lends is taken as it is: most of a GL fragment stage's are.
            if (lender != nullptr && !first && i < list.m_Selections.size())
                if (RoziroVerSubProgram* lent = entries.LentFor(i, list.m_Selections[i]))
                {
                    // The variant still belongs to the vertex stage, so the steps below, which set
                    // programFrom and build a program, are skipped. The stage's first variant does
                    // not come this way because it has to be built at once.
                    made[madeCount++] = lent;
                    continue;
                }
            // One running index covers both lists, selections first. With 3 selections and no
            // whole records, i goes from 0 to 2; with no selections the subtraction takes off 0.
            RoziroVerSubProgram* sub = i < list.m_Selections.size()
                ? ShaderCreateSubProgram(list.m_Selections[i], &pass->usedPropertyNames, object, &entries, program)
                : ShaderCreateSubProgram(list.m_SubPrograms[i - list.m_Selections.size()], &pass->usedPropertyNames, object, &entries, program);
            // Leaves "first" set, so the next variant that can be made is the one built at once.
            if (sub == nullptr)
                continue;
            // A lent variant is left alone: writing programFrom into it would change the vertex
            // stage's own object.
            if (stage == kFragmentList && !program->IsLent(sub))
                sub->programFrom = linked ? linked->Find(*sub) : nullptr;
            // The first variant is made at once: most passes draw with it. Its program may fail, and the
            // program set then drops it, so no later stage copies it.
            if (first)
            {
                entries.Forget(sub);
                sub->GetGpuProgram();
            }
            first = false;
            made[madeCount++] = sub;
        }
        // Everything that asks about the stage's variants comes after this call, because the set
        // may drop a variant whose program failed. HasSubPrograms below can therefore be false
        // although some were made.
        program->AddSubPrograms(made, madeCount);
        entries.SetLender(nullptr);
        if (program->HasSubPrograms())
        {
            // The state takes a reference of its own, and the Release at the end of the loop body
            // gives up the one from creation. A stage without variants gets no second reference,
            // so that same Release lets it go.
            program->AddRef();
            state.programs[stage] = program;
            // Worked out while building, so that SubShaderPostLoad can ask HasShadowVariants for a
            // ForwardAdd pass.
            program->ComputeHasShadowVariants();
            program->MergeFailedInto(state.failedKeywordSets);
            // Done after the set has taken its variants, so a dropped one cannot be offered to the
            // fragment stage.
            if (stage == kVertexList)
                linked.emplace(*program);
        }
        else
            state.programFailed = true;
        program->Release();
    }
    // Variants another stage could not run are unusable in every stage.
    bool failedSomewhere = false;
    // A separate step after the stage loop, because a keyword set may fail in a late stage when
    // the earlier ones are already built. If the fragment stage fails for a set, the vertex
    // variant of that set has to go too.
    for (RoziroVerProgram* program : state.programs)
        failedSomewhere |= program != nullptr && program->HasVariantOf(state.failedKeywordSets);
    if (failedSomewhere)
        for (RoziroVerProgram* program : state.programs)
            if (program != nullptr)
            {
                program->RemoveFailed(state.failedKeywordSets);
                // Removing can empty a stage that was fine when built, so the failure mark is set
                // here a second time.
                if (program->GetSubProgramCount() == 0)
                    state.programFailed = true;
            }
    // Runs after the last removal, so the programs are finished with the variants they keep.
    for (RoziroVerProgram* program : state.programs)
        if (program != nullptr)
            program->FinishBuild();
    return pass;
}

// Splits "Shader/Pass" at the last '/'; false when nothing usable is there or the shader name is too long.
bool SplitUsePassName(const CoreString& useName, std::string& shaderName, std::string& passName)
{
    // Shader names may contain slashes themselves, so the last one divides: "A/B/C" gives shader
    // "A/B" and pass "C". A slash at the very start would leave the shader name empty and is
    // refused.
    const char* text = useName.c_str();
    const char* slash = strrchr(text, '/');
    if (slash == nullptr || slash == text)
        return false;
    const size_t length = static_cast<size_t>(slash - text);
    // A longer name would be cut into another shader's name.
    if (length > kMaxUsePassShaderName)
    {
        ErrorString(FormatString("UsePass '%s': the shader name is longer than %d characters.", text, static_cast<int>(kMaxUsePassShaderName)).c_str());
        return false;
    }
    shaderName.assign(text, length);
    passName.assign(slash + 1);
    return true;
}

// Passes keep their serialized order. A Normal pass that cannot be made is left out, but an
// unresolved UsePass makes the result null, and the caller then drops the whole sub-shader.
RoziroVerSubShader* CreateSubShader(const SerializedSubShader& source, dynamic_array<int32_t>& dependencies, bool baked, Shader* object)
{
    RoziroVerSubShader* sub = OrvixNew<RoziroVerSubShader>(kMemShader);
    for (const SerializedPass& sp : source.m_Passes)
    {
        if (sp.m_Type == kSerializedPassNormal)
        {
            if (RoziroVerPass* pass = CreateNormalPass(sp, object))
                sub->passes.push_back(pass);
        }
        else if (sp.m_Type == kSerializedPassGrab)
        {
            RoziroVerPass* pass = OrvixNew<RoziroVerPass>(kMemShader);
            pass->kind = kPassKindGrab;
            pass->name = sp.m_Name;
            CopyTags(sp.m_Tags, pass->tags);
            // An empty name leaves grabTextureName as the pass was created with it.
            if (!sp.m_TextureName.empty())
                ShaderPropertyNameInit(pass->grabTextureName, sp.m_TextureName.c_str());
            sub->passes.push_back(pass);
        }
        else if (sp.m_Type == kSerializedPassUse)
        {
            std::string shaderName, passName;
            Shader* used = SplitUsePassName(sp.m_UseName, shaderName, passName) ? ShaderFindReferenced(shaderName.c_str(), dependencies, baked) : nullptr;
            RoziroVerShader* form = used ? used->GetRuntimeForm() : nullptr;
            bool added = false;
            // Looks in the first sub-shader of the used shader and nowhere else. The names are
            // compared with case, and if several passes there carry the name, they are added in
            // turn.
            if (form != nullptr && form->GetSubShaderCount() > 0)
                for (RoziroVerPass* pass : form->GetSubShader(0).passes)
                    if (strcmp(pass->name.c_str(), passName.c_str()) == 0)
                    {
                        // The pass is shared, not copied. The reference is needed because both
                        // sub-shaders release it when they are destroyed.
                        pass->AddRef();
                        sub->passes.push_back(pass);
                        added = true;
                    }
            if (!added)
            {
                // Deleting the sub-shader also releases the passes gathered so far, including
                // those borrowed from other shaders.
                OrvixDelete(sub, kMemShader);
                return nullptr;
            }
        }
    }
    CopyTags(source.m_Tags, sub->tags);
    sub->lod = source.m_LOD;
    return sub;
}

void BuildDefaultProperties(const SerializedProperties& props, ShaderPropertySheet& sheet)
{
    for (const SerializedProperty& p : props.m_Props)
    {
        ShaderPropertyName name = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(name, p.m_Name.c_str());
        // Used for vectors and floats; a color property gets the color option below whether or not
        // it has the flag.
        const uint32_t gamma = (p.m_Flags & kSerializedPropGammaFlag) ? static_cast<uint32_t>(kSheetOptionColor) : 0u;
        const Vector4f value(p.m_DefValue[0], p.m_DefValue[1], p.m_DefValue[2], p.m_DefValue[3]);
        switch (p.m_Type)
        {
        case kSerializedPropColor: sheet.SetVector(name, value, kSheetOptionColor); break;
        case kSerializedPropVector: sheet.SetVector(name, value, gamma); break;
        case kSerializedPropFloat:
        case kSerializedPropRange: sheet.SetFloat(name, gamma, p.m_DefValue[0]); break;
        case kSerializedPropTexture:
        {
            TextureDefaultDesc defaults;
            defaults.declaredDimension = p.m_DefTexture.m_TexDim;
            defaults.defaultTextureName = kShaderPropertyNameUnset;
            ShaderPropertyNameInit(defaults.defaultTextureName, p.m_DefTexture.m_DefaultName.c_str());
            sheet.AddTexture(MakeTextureNameRecord(name), &defaults);
            break;
        }
        default: break;
        }
    }
}

// The clone has its own pass list but shares the passes. SubShaderCheckSupport can thus erase a
// pass from the clone without changing the fallback shader, while the added references keep the
// passes alive after either one is gone.
RoziroVerSubShader* CloneSubShader(const RoziroVerSubShader& source)
{
    RoziroVerSubShader* clone = OrvixNew<RoziroVerSubShader>(kMemShader);
    clone->passes = source.passes;
    for (RoziroVerPass* pass : clone->passes)
        pass->AddRef();
    clone->tags = source.tags;
    clone->lod = source.lod;
    clone->castsShadows = source.castsShadows;
    clone->shadowCasterPass = source.shadowCasterPass;
    clone->queue = -1;
    return clone;
}

// The copies go behind the shader's own sub-shaders, so they are chosen when none of its own fits.
// A fallback's runtime form already contains what its own fallback gave it, so a chain needs no
// walk here. A fallback that cannot be used is reported and the shader goes on without it.
void SetFallback(RoziroVerShader& shader, dynamic_array<int32_t>& dependencies, bool baked)
{
    if (shader.fallbackName.empty())
        return;
    Shader* fallback = ShaderFindReferenced(shader.fallbackName.c_str(), dependencies, baked);
    if (fallback == nullptr)
    {
        ConsolePrint("Shader '%s': fallback shader '%s' not found\n", shader.name.c_str(), shader.fallbackName.c_str());
        return;
    }
    RoziroVerShader* form = fallback->GetRuntimeForm();
    if (form == nullptr || form == &shader)
    {
        ConsolePrint("Shader '%s': failed to set fallback shader '%s'\n", shader.name.c_str(), shader.fallbackName.c_str());
        return;
    }
    for (RoziroVerSubShader* sub : form->subShaders)
        shader.subShaders.push_back(CloneSubShader(*sub));
}

// The result is an index into the pass list, so it has to be found again whenever passes are
// erased. The first ShadowCaster pass wins; -1 means there is none.
void RecomputeShadowCaster(RoziroVerSubShader& sub)
{
    sub.shadowCasterPass = -1;
    for (int32_t i = 0; i < sub.GetPassCount(); ++i)
        if (sub.GetPass(i)->FindTag(GetShaderTagIDs().lightMode) == GetShaderTagIDs().shadowCaster)
        {
            sub.shadowCasterPass = i;
            break;
        }
}

bool PassIsSupported(RoziroVerPass& pass, const char* shaderName)
{
    if (pass.kind == kPassKindUse)
        return false;
    if (pass.kind == kPassKindGrab)
        return GetGraphicsCaps().npotSupport > 0;
    if (pass.kind != kPassKindNormal)
        return false;
    const char* missing = pass.state.programs[1] == nullptr ? "vertex" : pass.state.programs[2] == nullptr ? "fragment" : nullptr;
    if (missing != nullptr)
    {
        ConsolePrint("WARNING: Shader Unsupported: '%s' - Pass '%s' has no %s shader\n", shaderName, pass.name.c_str(), missing);
        return false;
    }
    // programFailed is set when a stage ended up with no variant left, so a pass can be refused
    // here although its vertex and fragment programs exist.
    return !pass.state.programFailed && RoziroVerPassBlendSupported(pass.state);
}

// Decides whether a sub-shader stays and may thin out its passes on the way. False tells the
// caller to drop it whole; passes already erased by then were released, and its destructor
// releases the rest.
bool SubShaderCheckSupport(RoziroVerSubShader& sub, const char* shaderName)
{
    const ShaderTagIDs& ids = GetShaderTagIDs();
    uint32_t removedTypes = 0, removedPaths = 0;
    bool removed = false;
    for (int32_t i = 0; i < sub.GetPassCount();)
    {
        RoziroVerPass* pass = sub.GetPass(i);
        ComputePassTypeAndFlags(*pass);
        if (PassIsSupported(*pass, shaderName))
        {
            ++i;
            continue;
        }
        const int32_t mode = pass->FindTag(ids.lightMode);
        // A pass with no light mode, or one of the vertex modes, is taken as essential, so its
        // failure rejects the sub-shader. Failing passes of other modes are removed one by one.
        if (mode == 0 || mode == ids.vertex || mode == ids.vertexLM || mode == ids.vertexLMRGBM)
            return false;
        removedTypes |= 1u << pass->passType;
        const int32_t path = RenderPathOfPassType(pass->passType);
        if (path >= 0)
            removedPaths |= 1u << path;
        // The index is not advanced, since the next pass moves into this slot. Release comes last
        // because it may delete the pass, whose tags and type are read above.
        sub.passes.erase(sub.passes.begin() + i);
        pass->Release();
        removed = true;
    }
    if (removed)
    {
        // A second sweep reaches passes that stood before the failing one. If ForwardAdd fails,
        // ForwardBase goes as well, because both serve path 2 and the path would otherwise be
        // drawn incompletely.
        for (int32_t i = 0; i < sub.GetPassCount();)
        {
            RoziroVerPass* pass = sub.GetPass(i);
            const int32_t path = RenderPathOfPassType(pass->passType);
            if ((removedTypes & (1u << pass->passType)) != 0 || (path >= 0 && (removedPaths & (1u << path)) != 0))
            {
                sub.passes.erase(sub.passes.begin() + i);
                pass->Release();
            }
            else
                ++i;
        }
        if (sub.shadowCasterPass >= 0)
            RecomputeShadowCaster(sub);
    }
    // A grab alone draws nothing, so a sub-shader left with just that counts as empty and fails
    // the next test.
    if (sub.GetPassCount() == 1 && sub.GetPass(0)->kind == kPassKindGrab)
    {
        sub.GetPass(0)->Release();
        sub.passes.clear();
    }
    if (sub.GetPassCount() == 0)
    {
        ConsolePrint("WARNING: Shader Unsupported: '%s' - All passes removed\n", shaderName);
        return false;
    }
    return true;
}

// A missing dependency is merely reported. Unsupported sub-shaders are deleted here right away,
// and property collection comes after that, so passes that were dropped add nothing to the shader.
void CheckDependencies(RoziroVerShader& shader, dynamic_array<int32_t>& dependencies, bool baked)
{
    for (const auto& dep : shader.dependencies)
        if (ShaderFindReferenced(dep.second.c_str(), dependencies, baked) == nullptr)
            ConsolePrint("Shader '%s': dependency '%s' shader '%s' not found\n", shader.name.c_str(), dep.first.c_str(), dep.second.c_str());
    RoziroVerShaderRemoveUnsupported(shader);
    for (RoziroVerSubShader* sub : shader.removedSubShaders)
        OrvixDelete(sub, kMemShader);
    shader.removedSubShaders.clear();
    for (RoziroVerSubShader* sub : shader.subShaders)
        for (RoziroVerPass* pass : sub->passes)
            if (pass->kind == kPassKindNormal)
                RoziroVerPassStateCollectProperties(pass->state, shader);
}

void LogUndefinedQueue(Shader* object, int32_t value)
{
    ErrorStringObject(FormatString("Shader %s uses undefined Queue: '%s'", object ? object->GetName() : "Unknown", ShaderTagIdToName(value).c_str()).c_str(),
        object ? object->GetInstanceID() : 0);
}

// Recomputes what the passes and tags imply, starting from cleared values, so it can run again.
// castsShadows is the exception: it is switched off by a tag here but not switched back on.
void SubShaderPostLoad(RoziroVerSubShader& sub, Shader* object)
{
    const ShaderTagIDs& ids = GetShaderTagIDs();
    sub.renderPathMask = 0;
    sub.hasForwardAdd = sub.forwardBaseOnlyDirectional = sub.forwardAddShadows = sub.hasLitPath = false;
    bool hasAlways = false;
    for (RoziroVerPass* pass : sub.passes)
    {
        ComputePassTypeAndFlags(*pass);
        const int32_t path = RenderPathOfPassType(pass->passType);
        if (path >= 0)
            sub.renderPathMask |= 1 << path;
        hasAlways |= pass->passType == kLightModeAlways;
        if (pass->passType == kLightModeForwardBase && (pass->passFlags & 2))
            sub.forwardBaseOnlyDirectional = true;
        if (pass->passType == kLightModeForwardAdd)
        {
            sub.hasForwardAdd = true;
            // Shadows count when the pass has the tag, whatever its value, or when one of its
            // stage programs has shadow variants.
            bool shadows = pass->FindTag(ids.shadowSupport) != 0;
            for (RoziroVerProgram* program : pass->state.programs)
                shadows |= program != nullptr && program->HasShadowVariants();
            sub.forwardAddShadows |= shadows;
        }
    }
    // Lit means a lighting pass of its own: the paths an Always-only sub-shader is drawn on do not count.
    sub.hasLitPath = (sub.renderPathMask & 13) != 0;
    // The value 5 sets bits 0 and 2, the vertex and forward paths. It must follow the lit test
    // above, whose mask 13 covers paths 0, 2 and 3 and would otherwise report an Always-only
    // sub-shader as lit.
    if (sub.renderPathMask == 0 && hasAlways)
        sub.renderPathMask = 5;
    RecomputeShadowCaster(sub);
    if (TagIsTrue(sub.tags, ids.forceNoShadowCasting))
        sub.castsShadows = false;
    // -1 means no queue of its own, which RoziroVerSubShaderQueueOrShader answers with the
    // shader's queue. A name that cannot be parsed is logged and leaves the -1 in place.
    sub.queue = -1;
    const int32_t queueTag = FindTagIn(sub.tags, ids.queue);
    if (queueTag != 0 && !ParseQueueName(ShaderTagIdToName(queueTag).c_str(), sub.queue))
        LogUndefinedQueue(object, queueTag);
}
} // namespace

bool KeywordSetList::Contains(const ShaderKeywordSet& set) const
{
    for (const ShaderKeywordSet& s : sets)
        if (s == set)
            return true;
    return false;
}

// True when the set was added, false when it was already there. The search is linear, so the cost
// grows with the list.
bool KeywordSetList::AddUnique(const ShaderKeywordSet& set)
{
    if (Contains(set))
        return false;
    sets.push_back(set);
    return true;
}

int32_t GetGlobalMaximumLOD() { return s_GlobalMaximumLOD.load(std::memory_order_relaxed); }
// Changes no shader by itself: the limit is read when RoziroVerShaderPostLoad runs, and then just
// for shaders whose own maximumLOD is -1.
void SetGlobalMaximumLOD(int32_t lod) { s_GlobalMaximumLOD.store(lod, std::memory_order_relaxed); }

RoziroVerPassState::RoziroVerPassState()
{
    // The defaults of a state nobody wrote: opaque, depth tested and written, back faces culled.
    for (auto& target : blend)
    {
        target[kBlendSrc].value = 1.0f;
        target[kBlendSrcAlpha].value = 1.0f;
        target[kBlendColMask].value = 15.0f;
    }
    zWrite.value = 1.0f;
    zTest.value = 4.0f;
    culling.value = 2.0f;
    stencilReadMask.value = stencilWriteMask.value = 255.0f;
    stencilOp[kStencilComp].value = stencilOpFront[kStencilComp].value = stencilOpBack[kStencilComp].value = 8.0f;
}

// Gives back the reference CreateNormalPass took for each stage it stored.
RoziroVerPassState::~RoziroVerPassState()
{
    for (RoziroVerProgram*& program : programs)
        if (program != nullptr)
        {
            program->Release();
            program = nullptr;
        }
}

// The pass may be gone when this returns, so a caller must not touch it afterwards unless it holds
// another reference.
void RoziroVerPass::Release()
{
    if (--refCount == 0)
        OrvixDelete(this, kMemShader);
}

int32_t RoziroVerPass::FindTag(int32_t tagName) const { return FindTagIn(tags, tagName); }

RoziroVerSubShader::~RoziroVerSubShader()
{
    for (RoziroVerPass* pass : passes)
        pass->Release();
}

int32_t RoziroVerSubShader::FindTag(int32_t tagName) const { return FindTagIn(tags, tagName); }

RoziroVerShader::RoziroVerShader() {}

RoziroVerShader::~RoziroVerShader()
{
    if (defaultProperties != nullptr)
        defaultProperties->Release();
    for (RoziroVerSubShader* sub : removedSubShaders)
        OrvixDelete(sub, kMemShader);
    for (RoziroVerSubShader* sub : subShaders)
        OrvixDelete(sub, kMemShader);
}

void RoziroVerShaderDestroy(RoziroVerShader* shader)
{
    if (shader != nullptr)
        OrvixDelete(shader, kMemShader);
}

// The order of the last steps matters: the fallback's copies are appended before
// CheckDependencies, so they pass the same support check. The result can have no sub-shaders at
// all, and RoziroVerShaderPostLoad copes with that.
RoziroVerShader* RoziroVerShaderCreate(const SerializedShader& source, dynamic_array<int32_t>& dependencies, bool searchInList, Shader* object)
{
    if (!searchInList)
        dependencies.clear();
    RoziroVerShader* shader = OrvixNew<RoziroVerShader>(kMemShader);
    shader->name = source.m_Name;
    shader->customEditorName = source.m_CustomEditorName;
    // A shader that names itself as fallback is treated as having none.
    if (!source.m_FallbackName.empty() && source.m_FallbackName != source.m_Name)
        shader->fallbackName = source.m_FallbackName;
    for (const SerializedShaderDependency& dep : source.m_Dependencies)
        shader->dependencies.push_back(std::make_pair(dep.from, dep.to));
    shader->defaultProperties = OrvixNew<ShaderPropertySheet>(kMemShader, kMemShader);
    BuildDefaultProperties(source.m_PropInfo, *shader->defaultProperties);
    for (const SerializedSubShader& sub : source.m_SubShaders)
        if (RoziroVerSubShader* built = CreateSubShader(sub, dependencies, searchInList, object))
            shader->subShaders.push_back(built);
    SetFallback(*shader, dependencies, searchInList);
    CheckDependencies(*shader, dependencies, searchInList);
    return shader;
}

void RoziroVerShaderRemoveUnsupported(RoziroVerShader& shader)
{
    // Goes backwards so that an erase does not shift the entries still to be visited. Rejected
    // sub-shaders are moved to removedSubShaders, not deleted; CheckDependencies or the shader's
    // destructor frees them.
    for (int32_t i = shader.GetSubShaderCount() - 1; i >= 0; --i)
    {
        RoziroVerSubShader* sub = shader.subShaders[static_cast<size_t>(i)];
        if (!SubShaderCheckSupport(*sub, shader.name.c_str()))
        {
            shader.subShaders.erase(shader.subShaders.begin() + i);
            shader.removedSubShaders.push_back(sub);
        }
    }
}

// Chooses sub-shaders in list order, so earlier ones win. With a limit of 300 and LODs 600, 200
// and 100, the active index is 1. Run it again after the list or the limit changes, as the stored
// indices would otherwise be stale.
void RoziroVerShaderPostLoad(RoziroVerShader& shader, Shader* object)
{
    const ShaderTagIDs& ids = GetShaderTagIDs();
    shader.hasLitPath = false;
    for (RoziroVerSubShader* sub : shader.subShaders)
    {
        SubShaderPostLoad(*sub, object);
        shader.hasLitPath |= sub->hasLitPath;
    }
    const int32_t limit = shader.maximumLOD == -1 ? GetGlobalMaximumLOD() : shader.maximumLOD;
    // No operation sets an active render pipeline, so only sub-shaders without the tag qualify.
    int32_t active = -1;
    for (int32_t& path : shader.renderPathSubShader)
        path = -1;
    for (int32_t i = 0; i < shader.GetSubShaderCount(); ++i)
    {
        RoziroVerSubShader& sub = shader.GetSubShader(i);
        const bool usable = sub.GetPassCount() > 0 && sub.lod <= limit && sub.FindTag(ids.renderPipeline) == 0;
        if (!usable)
            continue;
        if (active < 0)
            active = i;
        // Each path remembers the first usable sub-shader that serves it, which need not be the
        // active one; -1 means no usable sub-shader does.
        for (int32_t j = 0; j < kRenderPathCount; ++j)
            if (shader.renderPathSubShader[j] < 0 && (sub.renderPathMask & (1 << j)))
                shader.renderPathSubShader[j] = i;
    }
    for (int32_t j = 0; j < kRenderPathCount; ++j)
    {
        // A path is dropped when a lower-numbered path is served by an earlier sub-shader. If path
        // 0 uses sub-shader 0 and path 4 uses sub-shader 1, path 4 becomes -1. Path 1 is not
        // dropped itself but can still cause a higher path to be.
        if (j == 1 || shader.renderPathSubShader[j] < 0)
            continue;
        for (int32_t k = 0; k < j; ++k)
            if (shader.renderPathSubShader[k] >= 0 && shader.renderPathSubShader[k] < shader.renderPathSubShader[j])
            {
                shader.renderPathSubShader[j] = -1;
                break;
            }
    }
    // With no usable sub-shader the first one is active all the same, so a shader that has
    // sub-shaders has a valid index. The values that follow are the defaults an empty shader
    // keeps.
    shader.activeSubShader = active < 0 ? 0 : active;
    shader.queue = 2000;
    shader.ignoreProjector = false;
    shader.disableBatching = 0;
    if (shader.GetSubShaderCount() == 0)
        return;
    RoziroVerSubShader& sub = shader.GetActiveSubShader();
    const int32_t queueTag = sub.FindTag(ids.queue);
    // ParseQueueName leaves its output alone on failure, so an unknown name is logged and the
    // queue stays at 2000, the value of GEOMETRY.
    if (queueTag != 0 && !ParseQueueName(ShaderTagIdToName(queueTag).c_str(), shader.queue))
        LogUndefinedQueue(object, queueTag);
    shader.ignoreProjector = TagIsTrue(sub.tags, ids.ignoreProjector);
    const int32_t batching = sub.FindTag(ids.disableBatching);
    shader.disableBatching = batching == 0 ? 0 : batching == ids.trueValue ? 1 : batching == ids.lodFading ? 2 : 0;
}

int32_t RoziroVerFindTagValue(RoziroVerShader& shader, int32_t tagName, bool activeOnly)
{
    if (shader.GetSubShaderCount() == 0)
        return 0;
    if (activeOnly)
        return shader.GetActiveSubShader().FindTag(tagName);
    // Searches in list order and includes sub-shaders that the LOD limit rules out; the first one
    // with the tag gives the value.
    for (RoziroVerSubShader* sub : shader.subShaders)
        if (const int32_t value = sub->FindTag(tagName))
            return value;
    return 0;
}

int32_t RoziroVerSubShaderQueueOrShader(RoziroVerShader& shader, int32_t subShaderIndex)
{
    if (subShaderIndex < 0 || subShaderIndex >= shader.GetSubShaderCount())
        return shader.queue;
    const int32_t queue = shader.GetSubShader(subShaderIndex).queue;
    return queue == -1 ? shader.queue : queue;
}

// Accepts a queue name in any letter case, alone or with a signed offset: "Transparent+100" gives
// 3100 and "Geometry-1" gives 1999. On false the output is untouched, and callers rely on that to
// keep their default.
bool ParseQueueName(const char* text, int32_t& out)
{
    static const struct
    {
        const char* name;
        int32_t value;
    } kQueues[] = {{"BACKGROUND", 1000}, {"GEOMETRY", 2000}, {"ALPHATEST", 2450}, {"TRANSPARENT", 3000}, {"OVERLAY", 4000}};
    std::string upper(text);
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& queue : kQueues)
    {
        const size_t n = strlen(queue.name);
        if (upper.compare(0, n, queue.name) != 0)
            continue;
        if (upper.size() == n)
        {
            out = queue.value;
            return true;
        }
        const char* rest = upper.c_str() + n;
        char* end = nullptr;
        const long offset = strtol(rest, &end, 10);
        // An unmoved end pointer means no number follows the name, so "GeometryFoo" is refused.
        // Text after the digits is ignored: "Geometry+5x" gives 2005.
        if (end != rest)
        {
            out = queue.value + static_cast<int32_t>(offset);
            return true;
        }
    }
    return false;
}

// Needs the state objects from CreateNormalPass to be in place if the device's own values are to
// be used. Without a key-0 blend state it falls back to the stored values, reading named ones from
// the global sheet.
bool RoziroVerPassBlendSupported(const RoziroVerPassState& state)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (state.separateBlend && !caps.hasBlendPerTarget)
        return false;
    // The ops of the key-0 states, which read named values from the global sheet: the device's copy when it
    // made one, else the same values read again.
    const DeviceBlendState* built = nullptr;
    for (const StateObjectRecord& record : state.stateObjects)
        if (record.key == 0)
        {
            built = record.blend;
            break;
        }
    const ShaderPropertySheet* global = &GetGlobalShaderProperties();
    auto storedOp = [&](int32_t target, int32_t which) {
        if (built != nullptr)
            return static_cast<int32_t>(which == kBlendOp ? built->sourceState.targets[target].colorOp : built->sourceState.targets[target].alphaOp);
        const StateValue& v = state.blend[target][which];
        const float value = v.name == kShaderPropertyNameUnset ? v.value : PropertyValueLookupFloat(global, global, v.name);
        // Clamped to the range 0 to 35, so an odd property value still falls into one of the
        // groups tested below.
        return std::clamp(SaturateToInt(value), 0, 35);
    };
    const int32_t targets = state.separateBlend ? 8 : 1;
    for (int32_t t = 0; t < targets; ++t)
    {
        const int32_t op = storedOp(t, kBlendOp);
        const int32_t alphaOp = storedOp(t, kBlendOpAlpha);
        auto advanced = [](int32_t o) { return o >= 21 && o <= 35; };
        // Ops 3 and 4 need min/max support, whether they are used for color or for alpha.
        if ((op == 3 || op == 4 || alphaOp == 3 || alphaOp == 4) && !caps.hasBlendMinMax)
            return false;
        // No back end here blends with logical operations.
        if (op >= 5 && op <= 20)
            return false;
        // An advanced op (21 to 35) has to be the same for color and alpha and needs its own
        // capability. Color 21 with alpha 0 fails here, and color 0 with alpha 21 fails in the
        // next test.
        if (advanced(op) && (alphaOp != op || !caps.hasAdvancedBlend))
            return false;
        if (!advanced(op) && advanced(alphaOp) && alphaOp != op)
            return false;
    }
    return true;
}
