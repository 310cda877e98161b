#pragma once
// Native plug-ins talk back to the game by naming a game object, a method and a text. They may do so from
// any thread; OrvixSendMessage only queues, and once per frame the player loop delivers every queued
// message, in arrival order, to the scripts of the named game object.
#include <cstdint>

class GameObject;

struct PluginString
{
    uint32_t length;
    char* text; // owned, zero-terminated; null when there is no text
};

enum PluginMessageValueType : int32_t
{
    kPluginValueNone = 1,
    kPluginValueInteger = 2,
    kPluginValueFloat = 3,
    kPluginValueText = 4,
    kPluginValueArray = 5,
};

struct PluginMessageValue
{
    int32_t type;
    int32_t intValue;
    float floatValue;
    PluginString text;
    int32_t arrayCount;
    PluginMessageValue* array; // owned; null when empty
};

struct PluginMessage
{
    PluginString objectName;
    PluginString methodName;
    PluginMessageValue value;
};

extern "C" void OrvixSendMessage(const char* objectName, const char* methodName, const char* message);

// Delivers a message to the scripts of a game object; answers whether a script method was called. The
// scripting layer installs it; without one no script receives anything.
typedef bool (*PluginMessageReceiver)(GameObject* target, const char* methodName, const PluginMessageValue& value);
void SetPluginMessageReceiver(PluginMessageReceiver receiver);

// The player-loop step: main thread, once per frame.
void DeliverPluginMessages();
uint32_t GetQueuedPluginMessageCount();

// Deep copy and release of values (texts and arrays).
void PluginMessageValueCopy(PluginMessageValue& to, const PluginMessageValue& from);
void PluginMessageValueFree(PluginMessageValue& value);
