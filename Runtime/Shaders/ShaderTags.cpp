/*
 * Turns shader tag texts into small integer ids and back, and starts and stops the registries of
 * the shader runtime. A single registry owns the texts; ShaderTagRegistryInit creates it, at
 * runtime start or on first use, and enters the fixed tags before others can follow. Later texts
 * get the next free id under a reader-writer lock. Ids hold only until the registry is cleaned up.
 */
#include "Runtime/Shaders/ShaderTags.h"

#include <cstring>
#include <map>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/StringUtils.h"
#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
struct NoCaseLess
{
    // Case is ignored, so "Vertex" and the light mode text "VERTEX" are one tag with one id.
    bool operator()(const char* a, const char* b) const { return CompareNoCase(a, b) < 0; }
};

struct TagRegistry
{
    ReaderWriterSpinLock lock;
    // The keys are heap copies owned by the registry and freed in its destructor. Their text must
    // not change while they are in the map, as it decides their place.
    std::map<const char*, int32_t, NoCaseLess> tags;

    ~TagRegistry()
    {
        for (auto& entry : tags)
            FreeWithLabel(const_cast<char*>(entry.first), kMemShader);
    }
};

TagRegistry* s_Tags = nullptr;
ShaderTagIDs s_TagIDs = {};

const char* const kLightModeTexts[kLightModeCount] = {"ALWAYS", "VERTEX", "VERTEXLM", "VERTEXLMRGBM", "FORWARDBASE", "FORWARDADD", "PREPASSBASE",
    "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR", "DEFERRED", "META", "MOTIONVECTORS", "NEVEREXECUTED"};

TagRegistry& TagRegistryInstance()
{
    // The creation itself takes no lock, so the registry has to exist before several threads use
    // it; RoziroVerRuntimeInit sees to that.
    if (s_Tags == nullptr)
        ShaderTagRegistryInit();
    return *s_Tags;
}

void RuntimeInit(void*) { RoziroVerRuntimeInit(); }
void RuntimeCleanup(void*) { RoziroVerRuntimeCleanup(); }
RuntimeInitializeAndCleanupRegistrar s_RoziroVerRegistrar(&RuntimeInit, &RuntimeCleanup, -1);
} // namespace

const ShaderTagIDs& GetShaderTagIDs()
{
    // Called for its side effect: until the registry exists, the ids are all zero.
    TagRegistryInstance();
    return s_TagIDs;
}

void ShaderTagRegistryInit()
{
    if (s_Tags != nullptr)
        return;
    // Set before any tag is entered, because ShaderTagNameToId comes back through
    // TagRegistryInstance, which would otherwise start the set-up again.
    s_Tags = OrvixNew<TagRegistry>(kMemShader);
    ShaderTagIDs& t = s_TagIDs;
    struct Fixed
    {
        int32_t* id;
        const char* text;
    } const fixed[] = {{&t.invalid, "<invalid>"}, {&t.lightMode, "LIGHTMODE"}, {&t.shadowCaster, "SHADOWCASTER"}, {&t.shadowCollector, "SHADOWCOLLECTOR"},
        {&t.vertex, "Vertex"}, {&t.vertexLM, "VertexLM"}, {&t.vertexLMRGBM, "VertexLMRGBM"}, {&t.trueValue, "true"}, {&t.queue, "QUEUE"},
        {&t.requireOptions, "REQUIREOPTIONS"}, {&t.forceNoShadowCasting, "FORCENOSHADOWCASTING"}, {&t.ignoreProjector, "IGNOREPROJECTOR"},
        {&t.shadowSupport, "SHADOWSUPPORT"}, {&t.passFlags, "PASSFLAGS"}, {&t.renderType, "RenderType"}, {&t.disableBatching, "DisableBatching"},
        {&t.lodFading, "LodFading"}, {&t.renderPipeline, "RenderPipeline"}};
    // The order matters for the first entry: "<invalid>" meets an empty map and takes id 0, the
    // value that null and empty texts give. "LIGHTMODE" follows with 1.
    for (const Fixed& f : fixed)
        *f.id = ShaderTagNameToId(f.text);
    // Texts entered above keep their ids, so SHADOWCASTER gets 2 again, while ALWAYS is new and
    // gets 18.
    for (int32_t i = 0; i < kLightModeCount; ++i)
        t.lightModes[i] = ShaderTagNameToId(kLightModeTexts[i]);
}

void ShaderTagRegistryCleanup()
{
    OrvixDelete(s_Tags, kMemShader);
    s_Tags = nullptr;
    s_TagIDs = ShaderTagIDs();
}

int32_t ShaderTagNameToId(const char* text)
{
    if (text == nullptr || *text == 0)
        return 0;
    TagRegistry& registry = TagRegistryInstance();
    {
        ReaderWriterSpinLock::AutoReadLock read(registry.lock);
        // The common case, a known tag, needs only the shared lock. It is released at the end of
        // this block, before the write lock is asked for.
        const auto found = registry.tags.find(text);
        if (found != registry.tags.end())
            return found->second;
    }
    const size_t length = strlen(text);
    // The copy is made before the write lock is taken, so the lock is not held during an
    // allocation.
    char* copy = static_cast<char*>(AllocateWithLabelDefaultOptions(length + 1, kMemShader, 16, __FILE__, __LINE__));
    memcpy(copy, text, length + 1);
    ReaderWriterSpinLock::AutoWriteLock write(registry.lock);
    // Another thread may have entered the same text between the two locks. Its id then counts and
    // the copy is freed.
    const auto found = registry.tags.find(text);
    if (found != registry.tags.end())
    {
        FreeWithLabel(copy, kMemShader);
        return found->second;
    }
    // Entries are not removed one by one, so the size is always the next unused id.
    const int32_t id = static_cast<int32_t>(registry.tags.size());
    registry.tags.emplace(copy, id);
    return id;
}

CoreString ShaderTagIdToName(int32_t id)
{
    if (id == 0)
        return CoreString();
    TagRegistry& registry = TagRegistryInstance();
    ReaderWriterSpinLock::AutoReadLock read(registry.lock);
    // The map is ordered by text, so an id takes a walk through it. The spelling returned is the
    // one entered first.
    for (const auto& entry : registry.tags)
        if (entry.second == id)
            return CoreString(entry.first);
    return CoreString("<unknown tag>");
}

int32_t LightModeFromTagId(int32_t id)
{
    const ShaderTagIDs& t = GetShaderTagIDs();
    // Id 0 matches no light mode, as it belongs to "<invalid>".
    for (int32_t i = 0; i < kLightModeCount; ++i)
        if (t.lightModes[i] == id)
            return i;
    return -1;
}

void RoziroVerRuntimeInit()
{
    ShaderKeywordRegistryInit();
    ShaderTagRegistryInit();
    // Property sheets keep colours linear when the player settings ask for linear colour space.
    SetActiveColorSpaceQuery(&GetActiveColorSpace);
}

void RoziroVerRuntimeCleanup()
{
    // The colour space query is withdrawn first. The two registries go last, in the reverse order
    // of their set-up, after the queues and the pass globals.
    SetActiveColorSpaceQuery(nullptr);
    ShaderQueuesCleanup();
    ShaderPassGlobalsCleanup();
    ShaderTagRegistryCleanup();
    ShaderKeywordRegistryCleanup();
}
