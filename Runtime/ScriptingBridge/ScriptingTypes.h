#pragma once
// The engine's names for the managed runtime's objects. Engine code outside the scripting bridge sees
// these types only; the bridge is the one place that talks to the runtime.
#include <cstdint>

#include "Runtime/Foundation/Modules/ScriptingHandles.h"

namespace mr
{
struct Field;
struct Image;
struct Domain;
struct Assembly;
struct Thread;
struct LivenessState;
} // namespace mr

namespace System
{
class Object;
class String;
class Exception;
class Type;
template<class T>
class Array;
} // namespace System

typedef const mr::Field* ScriptingFieldPtr;
typedef mr::Image* ScriptingImagePtr;
typedef mr::Domain* ScriptingDomainPtr;
typedef mr::Assembly* ScriptingAssemblyPtr;
typedef mr::Thread* ScriptingThreadPtr;
typedef mr::Class* ScriptingTypePtr;
typedef System::Object* ScriptingObjectPtr;
typedef System::String* ScriptingStringPtr;
typedef System::Exception* ScriptingExceptionPtr;
typedef System::Array<void>* ScriptingArrayPtr;
typedef System::Type* ScriptingSystemTypeObjectPtr;
typedef uint32_t ScriptingGCHandle;
