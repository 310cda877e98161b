#pragma once
// The native side of the JSON utility's reads.
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

// Fills the target (when given, keeping every field the text leaves out) or else a new instance of the class
// from the JSON text, and returns it; raises the managed argument exception with the parser's message when
// the text cannot be read.
ScriptingObjectPtr JsonUtilityFromJsonInternal(ScriptingStringPtr json, ScriptingObjectPtr target, ScriptingClassPtr klass);
