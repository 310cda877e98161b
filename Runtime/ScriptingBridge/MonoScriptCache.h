#pragma once
// The run-time record shared by every object of one managed script class. It is reference counted: the
// MonoManager's cache registry holds one reference from creation, every script component and script asset
// that uses the class holds one more, and the record is freed when the count reaches 0. Counts change on
// the main thread and on the loading thread, so they are atomic.
#include <atomic>
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct MonoScriptCache
{
    std::atomic<int32_t> referenceCount;
    ScriptingClassPtr klass;
    // The registry key: the bitwise complement of the class handle.
    uint64_t key;
};

uint64_t MonoScriptCacheKeyForClass(ScriptingClassPtr klass);

// A new record with its single reference (the registry's, once registered); label ScriptManager.
MonoScriptCache* MonoScriptCacheCreate(ScriptingClassPtr klass);
// One more reference, and the record registered under its key when no record is there yet.
void MonoScriptCacheAcquire(MonoScriptCache& cache);
// One reference less. When references remain the MonoManager is told, so that it drops its own reference
// when it holds the last one; at 0 the record is freed.
void MonoScriptCacheRelease(MonoScriptCache* cache);
// One reference less without telling the MonoManager; true when that freed the record.
bool MonoScriptCacheDropReference(MonoScriptCache* cache);
