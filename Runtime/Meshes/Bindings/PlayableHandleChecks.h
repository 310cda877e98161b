#pragma once
// The check an internal call makes of a playable handle from managed code before it touches the node: a
// handle never created, one whose playable was deleted, or (unless allowed) a null one raises the managed
// exception the caller sees.
#include "Runtime/Meshes/Playable.h"

// True, or raises.
bool ValidatePlayableHandle(const PlayableHandle& handle, bool allowNull);
