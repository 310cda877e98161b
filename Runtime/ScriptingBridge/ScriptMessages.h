#pragma once
// Messages sent to the scripts of a game object by name (SendMessage and the native plug-ins' messages):
// every script component of the game object whose script class has an instance method of that name gets
// the call, with the argument adapted to the method's parameter.
#include <cstdint>

#include "Runtime/ScriptingBridge/ScriptingTypes.h"

class Component;
class GameObject;
class MonoBehaviour;
class Object;
struct MessageData;
struct PluginMessageValue;

// True when at least one script method was called. Main thread.
bool SendMessageToScripts(GameObject& gameObject, const char* methodName, ScriptingObjectPtr argument);

// Calls a script method on a behaviour's managed instance with at most one argument, adapted to the
// parameter's type; a call that needs arguments the caller does not have is reported and not made.
// Exceptions are handed back, not reported.
ScriptingObjectPtr CallScriptMethodWithArgument(Object& behaviour, ScriptingObjectPtr instance, ScriptingMethodPtr method,
    ScriptingObjectPtr argument, ScriptingExceptionPtr* exception);

// Calls a parameterless script method on the behaviour's instance (none without instance); a method that
// takes parameters is not called. False only when the method raised, which is reported.
bool CallScriptMethod(MonoBehaviour& behaviour, ScriptingMethodPtr method);
// The first parameterless method of that name in the script class or its nearest base that has one,
// called with CallScriptMethod; false when there is no script class or no such method.
bool CallScriptMethodByName(MonoBehaviour& behaviour, const char* name);

// A plug-in message's value as a managed object: boxed Int32 or Single, a string, an object array of the
// converted elements; null for any other type and for values nested more than ten deep.
ScriptingObjectPtr ConvertMessageValue(const PluginMessageValue& value);
// The receiver the plug-in message queue delivers through.
bool DeliverPluginMessageToScripts(GameObject* target, const char* methodName, const PluginMessageValue& value);

// Engine messages (collisions, triggers and the others scripts receive), as the message handler's catch-all
// for script components: the script's method for the message is called with the message's argument made
// managed; a method that returns an enumerator continues as a coroutine.
void DispatchScriptMessage(Component* receiver, int32_t messageID, MessageData& data);
bool ScriptWillHandleMessage(Component* receiver, int32_t messageID, MessageData& data);
