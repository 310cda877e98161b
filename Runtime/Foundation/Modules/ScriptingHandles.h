#pragma once
// Managed class and method handles as native code holds them. The types stay opaque here, so code below
// the scripting bridge can keep handles without depending on the managed runtime, and the bridge's own
// headers name the very same types.

namespace mr
{
struct Class;
struct Method;
} // namespace mr

typedef mr::Class* ScriptingClassPtr;
typedef const mr::Method* ScriptingMethodPtr;
