#include "Modules/Text/TextRenderingModule.h"

#include "Modules/Text/Font.h"
#include "Modules/Text/FreeTypeLibrary.h"
#include "Modules/Text/TextMeshCache.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Objects/Player/SceneLoadedCallbacks.h"

namespace
{
TextMeshCache* s_Cache = nullptr;

class TextRenderingModule : public ITextRendering
{
public:
    TextMeshCacheEntry* GetTextMeshGenerator(const char16_t* text, int32_t length, Font* font, int32_t anchor, int32_t alignment, bool richText,
        bool pixelSnap, const ColorRGBA32& color, float wrapWidth, float tabSize, float lineSpacing, float glyphScale, int32_t fontSize,
        int32_t fontStyle) override
    {
        if (!s_Cache)
            return nullptr;
        return s_Cache->Get(text, length, font, anchor, alignment, richText, pixelSnap, color, wrapWidth, tabSize, lineSpacing, glyphScale, fontSize,
            fontStyle, FontFrameCount());
    }
    Vector2f GetCursorPosition(TextMeshCacheEntry& entry, const Rectf& rect, int32_t characterIndex) override
    {
        return TextMeshCursorPosition(entry, rect, characterIndex);
    }
    int32_t GetCursorIndexAtPosition(TextMeshCacheEntry& entry, const Rectf& rect, const Vector2f& point) override
    {
        return TextMeshCursorIndexAtPosition(entry, rect, point);
    }
    void FlushTextMeshCache() override
    {
        if (s_Cache)
            s_Cache->Flush();
    }
    int32_t GetCharacterIndexForWidth(Font* font, const char16_t* text, int32_t count, int32_t fontSize, int32_t fontStyle, float width) override
    {
        if (!font)
            return -1;
        return font->GetImpl().GetCharacterIndexForWidth(reinterpret_cast<const uint16_t*>(text), count, fontSize, fontStyle, width);
    }
};

TextRenderingModule* s_Module = nullptr;

void FlushCache()
{
    if (s_Cache)
        s_Cache->Flush();
}
void FlushCacheAfterSceneLoad(RuntimeScene*, SceneLoadInfo*, int32_t) { FlushCache(); }
void CollectUnusedTextMeshesStep() { CollectUnusedTextMeshes(FontFrameCount()); }

void InitializeTextRenderingModule()
{
    s_Cache = OrvixNew<TextMeshCache>(kMemUtility);
    s_Module = OrvixNew<TextRenderingModule>(kMemFont);
    SetTextRenderingInterface(s_Module);
    GetPlayerLoopHooks().TextMeshCacheTrim = &CollectUnusedTextMeshesStep;
    GetSceneLoadedCallbacks().Register(&FlushCacheAfterSceneLoad);
    GetGfxResourceReleaseCallbacks().Register(&FlushCache);
}

// The cache goes before the module: its meshes are objects, destroyed while the object model still runs.
void CleanupTextRenderingModule()
{
    GetGfxResourceReleaseCallbacks().Unregister(&FlushCache);
    GetSceneLoadedCallbacks().Unregister(&FlushCacheAfterSceneLoad);
    if (GetPlayerLoopHooks().TextMeshCacheTrim == &CollectUnusedTextMeshesStep)
        GetPlayerLoopHooks().TextMeshCacheTrim = nullptr;
    SetTextRenderingInterface(nullptr);
    OrvixDelete(s_Cache, kMemUtility);
    s_Cache = nullptr;
    OrvixDelete(s_Module, kMemFont);
    s_Module = nullptr;
}

// The module keeps no per-module state of its own to hook.
void NoTextRenderingModuleWork() {}
} // namespace

TextMeshCache* GetTextMeshCache() { return s_Cache; }

void CollectUnusedTextMeshes(int32_t currentFrame)
{
    if (s_Cache)
        s_Cache->CollectUnused(currentFrame);
}

void RegisterTextRenderingModule(GlobalCallbacks& callbacks)
{
    callbacks.perModuleHook.Register(&NoTextRenderingModuleWork);
    callbacks.initialize.Register(&InitializeTextRenderingModule);
    callbacks.cleanup.Register(&CleanupTextRenderingModule);
}
