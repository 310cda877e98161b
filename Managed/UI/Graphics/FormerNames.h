#pragma once
// Names stored fields were written under before: read, never written. Used in the descriptors of sources.
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineAttributes.h"

#ifndef MR_FORMERLY
#define MR_FORMERLY(text) \
    Attr<OrvixEngine::Serialization::FormerlySerializedAsAttribute>( \
        [](OrvixEngine::Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<text>(); })
#endif
