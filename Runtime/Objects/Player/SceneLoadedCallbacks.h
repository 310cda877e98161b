#pragma once
// The engine callback list the scene manager invokes while it integrates a loaded scene.
#include <cstdint>

#include "Runtime/Foundation/Strings/FixedCallbackList.h"

class RuntimeScene;
struct SceneLoadInfo;

// Load modes: 0 single and 1 additive loads asked for by scripts, 2 the first scene at start-up, 4 an
// internal mode.
typedef FixedCallbackList<void(RuntimeScene* scene, SceneLoadInfo* loadInfo, int32_t loadMode)> SceneLoadedCallbackList;

// Created on first use; lives until the process exits. Holds the run-on-load hook from the class
// initialisation on.
SceneLoadedCallbackList& GetSceneLoadedCallbacks();
