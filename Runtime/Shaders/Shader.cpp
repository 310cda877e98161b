/*
 * Turns the stored form of a shader into the runtime form that passes are drawn from, and shares
 * one default form among the shaders that have none of their own. EnsureReady drives this: it
 * calls MakeReady, which consumes the stored form and program data, and then looks for the shadow
 * caster pass. The default form belongs to the error shader and the others only borrow it, so
 * ownership is decided by comparing a shader's form with s_DefaultForm and the shader with
 * s_ErrorShader. Support changes are queued as instance IDs under a mutex and applied later by
 * ReinitializeAllShaders.
 */
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <mutex>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Serialization/Compression/Compression.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
Shader* s_ErrorShader = nullptr;
Shader* s_ClearShader = nullptr;
// The error shader's runtime form, borrowed by shaders without one of their own; null until
// SetErrorShader has a built error shader. Holding this pointer is what marks a shader as not
// loaded.
RoziroVerShader* s_DefaultForm = nullptr;
// The shader globals start from their defaults with the first shader, and again after graphics shut down.
bool s_ShaderGlobalsSet = false;

// Pass application appends from render jobs too.
std::mutex s_QueueMutex;
// Both queues hold instance IDs rather than pointers, so a shader that is gone by the time they
// are drained is looked up, not found and passed over.
dynamic_array<int32_t>* s_SupportRecheck = nullptr;
dynamic_array<int32_t>* s_ReplaceWithError = nullptr;

// The list is taken by reference so that the first append can create it, under the same lock as
// the append. A null shader is queued as 0, which still makes the queue non-empty, so the next
// drain runs through to its materials step.
void QueueShader(dynamic_array<int32_t>*& list, Shader* shader)
{
    std::lock_guard<std::mutex> guard(s_QueueMutex);
    if (list == nullptr)
        list = OrvixNew<dynamic_array<int32_t>>(kMemShader, kMemShader);
    list->push_back(shader ? shader->GetInstanceID() : 0);
}

Shader* LoadBuiltinShader(const char* name) { return GetBuiltinResource<Shader>(name); }
} // namespace

Shader::Shader(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode)
{
    if (s_DefaultForm == nullptr && !s_ShaderGlobalsSet)
    {
        SetGlobalMaximumLOD(0x7FFFFFFF);
        s_ShaderGlobalsSet = true;
    }
    m_RuntimeForm = s_DefaultForm;
    // The search re-derives data in the form, which here is the shared one, so a loading thread
    // leaves it out; AwakeFromLoad gets to it later through EnsureReady.
    if (mode != kCreateObjectFromLoadingThread && m_RuntimeForm != nullptr)
        FindShadowCasterPass();
}

Shader::~Shader()
{
    if (s_ErrorShader == this)
        s_ErrorShader = nullptr;
    if (s_ClearShader == this)
        s_ClearShader = nullptr;
    DestroyRuntimeForm();
    ReleaseStoredForm();
    if (m_BuiltPrograms != nullptr)
        OrvixDelete(m_BuiltPrograms, kMemShader);
}

void Shader::SetBuiltPrograms(const ShaderBuiltPrograms& programs)
{
    if (m_BuiltPrograms == nullptr)
        m_BuiltPrograms = OrvixNew<ShaderBuiltPrograms>(kMemShader);
    *m_BuiltPrograms = programs;
}

void Shader::SetName(const char* name)
{
    Super::SetName(name);
    m_ShaderName = name;
}

void Shader::DestroyRuntimeForm()
{
    // Three cases: the error shader destroys the default form it owns, any other shader destroys a
    // form of its own, and a borrowed default form is merely forgotten.
    if (m_RuntimeForm != nullptr && m_RuntimeForm == s_DefaultForm && this == s_ErrorShader)
    {
        // Every shader sharing the default form forgets it before it goes.
        dynamic_array<Object*> shaders(kMemTempAlloc);
        CollectObjectsOfType(Shader::GetTypeStatic(), shaders, false);
        // A sharer left with the old pointer would no longer match s_DefaultForm, so its next
        // DestroyRuntimeForm would take the form for its own and destroy it a second time.
        for (Object* object : shaders)
            if (static_cast<Shader*>(object) != this && static_cast<Shader*>(object)->m_RuntimeForm == s_DefaultForm)
                static_cast<Shader*>(object)->m_RuntimeForm = nullptr;
        s_DefaultForm = nullptr;
        RoziroVerShaderDestroy(m_RuntimeForm);
    }
    else if (m_RuntimeForm != nullptr && m_RuntimeForm != s_DefaultForm)
        RoziroVerShaderDestroy(m_RuntimeForm);
    m_RuntimeForm = nullptr;
    // The pass belongs to the form just given up, so the pointer must not outlive it.
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
}

void Shader::ReleaseBeforeDestroy()
{
    DestroyRuntimeForm();
    ReleaseStoredForm();
    MaterialsReplaceReleasedShader(this);
    Super::ReleaseBeforeDestroy();
}

void Shader::ReleaseStoredForm()
{
    if (m_ParsedForm != nullptr)
        OrvixDelete(m_ParsedForm, kMemShader);
    m_ParsedForm = nullptr;
    m_ProgramData = dynamic_array<uint8_t>(kMemDynamicArray);
}

// Takes ownership of parsed, which ReleaseStoredForm later deletes under kMemShader, so it must be
// allocated there and must not be the form already held. Nothing is built here; the flag makes the
// next EnsureReady do it, even if a runtime form exists.
void Shader::SetStoredForm(SerializedShader* parsed, const dynamic_array<uint8_t>& programData)
{
    ReleaseStoredForm();
    m_ParsedForm = parsed;
    m_ProgramData = programData;
    m_NeedsMakingReady = true;
}

void Shader::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // A shader with a form of its own keeps it. One still on the default form from its constructor
    // drops it, and so does one with no form while there is no default, since both pointers are
    // then null.
    if (m_RuntimeForm != s_DefaultForm)
        return;
    m_RuntimeForm = nullptr;
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    m_NeedsMakingReady = true;
}

void Shader::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (m_ParsedForm != nullptr)
        m_NeedsMakingReady = true;
    EnsureReady();
}

// Builds once for each stored form. A shader that ended up with no form at all tries again on
// every call, and so picks up the default form once there is one.
void Shader::EnsureReady()
{
    // A shader that names itself (or a ring of shaders naming each other) is found while it builds.
    if (m_MakingReady || (!m_NeedsMakingReady && m_RuntimeForm != nullptr))
        return;
    MakeReady();
    FindShadowCasterPass();
}

void Shader::MakeReady()
{
    m_NeedsMakingReady = false;
    // Nothing to build from: the form it has stays.
    if (m_ParsedForm == nullptr)
    {
        if (m_RuntimeForm == nullptr)
            m_RuntimeForm = s_DefaultForm;
        return;
    }
    DestroyRuntimeForm();
    if (!m_ParsedForm->m_Name.empty())
        m_ShaderName = m_ParsedForm->m_Name;
    // A shader referred to while this one builds may name this one back (a ring of fallbacks or UsePasses):
    // it finds no runtime form here, so it takes none of the default form's sub-shaders or passes.
    m_MakingReady = true;
    // The build works on plain IDs because ShaderFindReferenced may append shaders it finds by
    // name; the grown list is written back to m_Dependencies afterwards.
    dynamic_array<int32_t> dependencies(kMemTempAlloc);
    for (const PPtr<Shader>& dep : m_Dependencies)
        dependencies.push_back(dep.GetInstanceID());
    if (!m_ProgramData.empty())
    {
        // Every text comes from an entry a stage record names: the records bound the texts.
        size_t records = 0;
        // For example, two sub-shaders of three passes, each pass with four records in one program
        // and none in the others, give 2 * 3 * 4 = 24.
        for (const SerializedSubShader& sub : m_ParsedForm->m_SubShaders)
            for (const SerializedPass& pass : sub.m_Passes)
                for (const SerializedProgram& program : pass.programs)
                    records += program.GetRecordCount();
        m_TextStore = ProgramTextStore::Create(m_ProgramData, records);
    }
    RoziroVerShader* form = RoziroVerShaderCreate(*m_ParsedForm, dependencies, m_ShaderIsBaked, this);
    if (m_TextStore != nullptr)
    {
        // Has to come before ReleaseStoredForm below, which replaces m_ProgramData with an empty
        // array.
        m_TextStore->Adopt(m_ProgramData);
        m_TextStore->Release();
        m_TextStore = nullptr;
    }
    m_MakingReady = false;
    m_Dependencies.clear();
    for (int32_t id : dependencies)
        m_Dependencies.push_back(PPtr<Shader>(id));
    // A form without sub-shaders counts as a failed build and ends on the default form, like a
    // null one.
    if (form != nullptr && form->GetSubShaderCount() == 0)
    {
        if (!m_ParsedForm->m_DisableNoSubshadersMessage)
            ConsolePrint("ERROR: Shader %s", "Shader is not supported on this GPU (none of subshaders/fallbacks are suitable)");
        RoziroVerShaderDestroy(form);
        form = nullptr;
    }
    // Not earlier, since the message switch above is read from the stored form. After this there
    // is nothing to rebuild from until another stored form arrives.
    ReleaseStoredForm();
    if (form == nullptr)
    {
        ConsolePrint("WARNING: Shader Unsupported: '%s' - Setting to default shader.\n", GetName());
        m_RuntimeForm = s_DefaultForm;
        return;
    }
    m_RuntimeForm = form;
}

// False for the error shader too once its form is the default one, so ReplaceWithErrorForm and the
// support re-check leave it alone.
bool Shader::IsLoaded() const { return m_RuntimeForm != nullptr && m_RuntimeForm != s_DefaultForm; }

int32_t Shader::GetActiveSubShaderIndex() const { return m_RuntimeForm ? m_RuntimeForm->activeSubShader : 0; }

void Shader::FindShadowCasterPass()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCasterPassIndex = 0;
    if (m_RuntimeForm == nullptr)
        return;
    // The sub-shaders may have changed since the form was built (a support re-check drops some): the active
    // sub-shader, the queue and the pass types are derived again first.
    RoziroVerShaderPostLoad(*m_RuntimeForm, this);
    const int32_t shadowCaster = GetShaderTagIDs().shadowCaster;
    const int32_t lightMode = GetShaderTagIDs().lightMode;
    // Searches every sub-shader in order, not just the active one, and stops at the first match.
    // If sub-shader 0 has none and the third pass of sub-shader 1 matches, the index is 2, counted
    // within sub-shader 1.
    for (RoziroVerSubShader* sub : m_RuntimeForm->subShaders)
        for (int32_t i = 0; i < sub->GetPassCount(); ++i)
            if (sub->GetPass(i)->FindTag(lightMode) == shadowCaster)
            {
                m_ShadowCasterPass = sub->GetPass(i);
                m_ShadowCasterPassIndex = i;
                return;
            }
}

// Returns null with an index of 0 when there is no form, the sub-shader index is out of range or
// the sub-shader casts no shadows.
RoziroVerPass* Shader::GetShadowCasterPass(int32_t subShaderIndex, int32_t* passIndex) const
{
    if (passIndex != nullptr)
        *passIndex = 0;
    if (m_RuntimeForm == nullptr || subShaderIndex < 0 || subShaderIndex >= m_RuntimeForm->GetSubShaderCount())
        return nullptr;
    RoziroVerSubShader& sub = m_RuntimeForm->GetSubShader(subShaderIndex);
    if (!sub.castsShadows)
        return nullptr;
    if (sub.shadowCasterPass >= 0)
    {
        if (passIndex != nullptr)
            *passIndex = sub.shadowCasterPass;
        return sub.GetPass(sub.shadowCasterPass);
    }
    // The sub-shader casts shadows but names no pass of its own, so the shader-wide one is used.
    // It may lie in another sub-shader, and the index counts within that one.
    if (passIndex != nullptr)
        *passIndex = m_ShadowCasterPassIndex;
    return m_ShadowCasterPass;
}

int32_t Shader::FindSubShaderWithTag(int32_t tagName, int32_t tagValue) const
{
    if (m_RuntimeForm == nullptr)
        return -1;
    for (int32_t i = 0; i < m_RuntimeForm->GetSubShaderCount(); ++i)
        if (m_RuntimeForm->GetSubShader(i).FindTag(tagName) == tagValue)
            return i;
    return -1;
}

void Shader::ReplaceWithErrorForm()
{
    if (!IsLoaded())
        return;
    DestroyRuntimeForm();
    m_RuntimeForm = s_DefaultForm;
}

// The first four arrays run in parallel: entry i describes one platform's compressed slice of
// blob. With offsets {0, 400}, compressed lengths {400, 250} and index 1, the slice is bytes 400
// to 649. An index beyond an array, a zero length or an offset past the blob leaves m_ProgramData
// untouched.
void Shader::ReadProgramData(const dynamic_array<uint32_t>& platforms, const dynamic_array<uint32_t>& offsets, const dynamic_array<uint32_t>& compressedLengths,
    const dynamic_array<uint32_t>& decompressedLengths, const dynamic_array<uint8_t>& blob)
{
    if (platforms.empty())
        return;
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    const uint32_t index = SelectProgramPlatform(platforms);
    if (decompressor != nullptr && index < decompressedLengths.size() && index < compressedLengths.size() && index < offsets.size() &&
        compressedLengths[index] != 0 && decompressedLengths[index] != 0 && offsets[index] < blob.size())
    {
        // A damaged entry leaves no program data: the sub-programs then report their missing entries.
        if (!DecompressProgramData(*decompressor, blob.data(), blob.size(), offsets[index], compressedLengths[index], decompressedLengths[index], m_ProgramData))
            WarningStringObject(FormatString("Shader '%s': its program data could not be decompressed.", GetName()).c_str(), GetInstanceID());
    }
    OrvixDelete(decompressor, kMemTempAlloc);
}

Shader* GetErrorShaderIfLoaded() { return s_ErrorShader; }

// Loaded on first use. A failed load is not remembered, so the next call tries again.
Shader* GetErrorShader()
{
    if (s_ErrorShader != nullptr)
        return s_ErrorShader;
    if (Shader* loaded = LoadBuiltinShader("Internal-ErrorShader.shader"))
        SetErrorShader(loaded);
    return s_ErrorShader;
}

RoziroVerShader* GetErrorShaderRuntimeForm() { return s_DefaultForm; }

void SetErrorShader(Shader* shader)
{
    s_ErrorShader = shader;
    // Cleared before the build because IsLoaded compares against it: a shader whose form is still
    // the default would count as not loaded. If the build fails, the default form stays null.
    s_DefaultForm = nullptr;
    if (shader != nullptr)
    {
        shader->EnsureReady();
        if (shader->IsLoaded())
            s_DefaultForm = shader->GetRuntimeForm();
    }
}

Shader* GetClearShader()
{
    if (s_ClearShader == nullptr)
        s_ClearShader = LoadBuiltinShader("Internal-Clear.shader");
    return s_ClearShader;
}

void ShaderReleaseDefaultForm()
{
    // Must run while s_ErrorShader is still set, as DestroyRuntimeForm recognises the owner of the
    // default form by it.
    if (s_ErrorShader != nullptr)
        s_ErrorShader->DestroyRuntimeForm();
    s_DefaultForm = nullptr;
    s_ErrorShader = nullptr;
    s_ClearShader = nullptr;
    s_ShaderGlobalsSet = false;
}

Shader* FindShaderByName(const char* name)
{
    if (ScriptMapper* registry = GetShaderManagerPtr())
        return registry->FindShaderByName(name);
    // Without the project's registry (tests, tools) the loaded shaders answer by name.
    dynamic_array<Object*> shaders(kMemTempAlloc);
    CollectObjectsOfType(Shader::GetTypeStatic(), shaders, true);
    for (Object* object : shaders)
        if (strcmp(static_cast<Shader*>(object)->GetName(), name) == 0)
            return static_cast<Shader*>(object);
    return nullptr;
}

// A baked shader finds references only among its recorded dependencies and never extends them.
// Otherwise the name is looked up among all shaders, and the ID of the one found is added to
// dependencies once.
Shader* ShaderFindReferenced(const char* name, dynamic_array<int32_t>& dependencies, bool baked)
{
    if (baked)
    {
        // A legacy name finds the shader under its current name.
        const char* current = LegacyShaderName(name);
        for (int32_t id : dependencies)
        {
            Shader* shader = dynamic_object_cast<Shader>(PPtrGetObject(id));
            if (shader == nullptr)
                continue;
            // Comes before the name test because MakeReady may take the shader's name from its
            // stored form.
            if (shader->NeedsMakingReady())
                shader->EnsureReady();
            if (strcmp(shader->GetName(), name) == 0 || (current != nullptr && strcmp(shader->GetName(), current) == 0))
                return shader;
        }
        return nullptr;
    }
    Shader* shader = FindShaderByName(name);
    if (shader == nullptr)
        return nullptr;
    // In a ring of references this returns at once for a shader still being built, which is then
    // handed back without a runtime form.
    shader->EnsureReady();
    if (std::find(dependencies.begin(), dependencies.end(), shader->GetInstanceID()) == dependencies.end())
        dependencies.push_back(shader->GetInstanceID());
    return shader;
}

void ShaderQueueSupportRecheck(Shader* shader) { QueueShader(s_SupportRecheck, shader); }
void ShaderQueueReplaceWithError(Shader* shader) { QueueShader(s_ReplaceWithError, shader); }

void ReinitializeAllShaders()
{
    dynamic_array<int32_t> recheck(kMemTempAlloc), replace(kMemTempAlloc);
    {
        // The lists are swapped out under the lock and worked through without it, so a shader
        // queued meanwhile waits for the next call instead of deadlocking or changing a list being
        // walked.
        std::lock_guard<std::mutex> guard(s_QueueMutex);
        if (s_SupportRecheck != nullptr)
            recheck.swap(*s_SupportRecheck);
        if (s_ReplaceWithError != nullptr)
            replace.swap(*s_ReplaceWithError);
    }
    if (recheck.empty() && replace.empty())
        return;
    for (int32_t id : recheck)
    {
        Shader* shader = dynamic_object_cast<Shader>(FindRegisteredObject(id));
        if (shader == nullptr || !shader->IsLoaded())
            continue;
        RoziroVerShader& form = *shader->GetRuntimeForm();
        RoziroVerShaderRemoveUnsupported(form);
        shader->FindShadowCasterPass(); // derives the paths, active sub-shader and queue of what is left
        // A shader with no sub-shader left joins the second list and gets the default form in this
        // same call.
        if (form.GetSubShaderCount() == 0)
            replace.push_back(id);
    }
    // An ID queued twice does no harm: after the first replacement the shader is no longer loaded,
    // and the second returns early.
    for (int32_t id : replace)
        if (Shader* shader = dynamic_object_cast<Shader>(FindRegisteredObject(id)))
            shader->ReplaceWithErrorForm();
    MaterialsReplaceReleasedShader(nullptr);
}

// IDs still queued are dropped unhandled. The pointers go back to null, so a later QueueShader
// starts a new list.
void ShaderQueuesCleanup()
{
    std::lock_guard<std::mutex> guard(s_QueueMutex);
    if (s_SupportRecheck != nullptr)
        OrvixDelete(s_SupportRecheck, kMemShader);
    if (s_ReplaceWithError != nullptr)
        OrvixDelete(s_ReplaceWithError, kMemShader);
    s_SupportRecheck = s_ReplaceWithError = nullptr;
}

ORVIX_IMPLEMENT_CLASS(Shader, false)
ORVIX_REGISTER_OBJECT_TRANSFER(Shader)
