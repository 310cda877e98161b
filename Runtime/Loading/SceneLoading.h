#pragma once
// Loading a scene at once on the main thread: the shared-assets file's preload list and the file itself,
// then the level file's objects (without the managers a level file may carry), registered together; the
// scene-loaded callbacks run before the scene's objects wake, the post-load housekeeping after, and for
// the first scene of the build the run-on-load methods of the after group last.
//
// The first-scene entries of the engine services record are filled from here, so start-up loads
// "level0" with "sharedassets0.assets" when the build settings list a scene.
#include <cstdint>

enum SceneLoadMode : int32_t
{
    kSceneLoadSingle = 0,
    kSceneLoadAdditive = 1,
    kSceneLoadFirstScene = 2,
    kSceneLoadInternal = 4,
};

// False (after an error naming the file) when the level file cannot be opened.
bool LoadSceneImmediately(const char* levelPath, const char* sharedAssetsPath, SceneLoadMode mode);
