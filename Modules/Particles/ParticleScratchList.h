#pragma once
// The frame's scheduling scratch (roots, fences, chains, walk paths): 1992 bytes of elements in place by
// default, so a frame with the usual few systems makes no allocation for its bookkeeping.
#include "Runtime/Foundation/Containers/ScratchList.h"

template<class T, size_t StackBytes = 1992>
using ParticleScratchList = ScratchList<T, StackBytes>;
