#pragma once
// The world bounds of whatever a game object draws, for callers that hold the game object only.
#include "Runtime/Foundation/Math/AABB.h"

class GameObject;

// False, with the zero box, when the object has no renderer or its renderer's local bounds are empty.
bool GetRendererWorldBounds(const GameObject& gameObject, AABB& out);
