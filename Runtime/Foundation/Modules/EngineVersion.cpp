/*
 * Joins string literals at compile time, so the returned pointers stay valid; a build may
 * predefine either macro.
 */
#include "Runtime/Foundation/Modules/EngineVersion.h"

#ifndef ORVIX_ENGINE_VERSION
#define ORVIX_ENGINE_VERSION "2025.1.0f1"
#endif
#ifndef ORVIX_SOURCE_REVISION
#define ORVIX_SOURCE_REVISION "0c1e5d4a7b92"
#endif

const char* GetEngineVersion() { return ORVIX_ENGINE_VERSION " (" ORVIX_SOURCE_REVISION ")"; }
const char* GetEngineVersionNumber() { return ORVIX_ENGINE_VERSION; }
