#pragma once
// The five transfer kinds a module's stored fields are instantiated for; include in the module source that
// calls SetParticleModuleTransfer.
#include "Runtime/Serialization/Persistent/PPtrRemapper.h"
#include "Runtime/Serialization/Transfer/BinaryStreamReader.h"
#include "Runtime/Serialization/Transfer/BinaryStreamWriter.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
