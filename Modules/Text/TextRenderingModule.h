#pragma once
// The text rendering module: at start-up it publishes the text rendering interface (cached text meshes
// for the immediate-mode GUI, cursor queries, width queries), collects unused meshes every frame and
// flushes them on scene loads and graphics resource releases; at shut-down it withdraws all of it.
#include <cstdint>

struct GlobalCallbacks;
class TextMeshCache;

void RegisterTextRenderingModule(GlobalCallbacks& callbacks);

// The module's cache, or null while the module is not running.
TextMeshCache* GetTextMeshCache();
// The per-frame collection at an explicit frame count (the player loop's step reads the time manager).
void CollectUnusedTextMeshes(int32_t currentFrame);
