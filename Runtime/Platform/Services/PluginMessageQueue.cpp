#include "Runtime/Platform/Services/PluginMessageQueue.h"

#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
struct PluginMessageQueue
{
    Mutex mutex;
    dynamic_array<PluginMessage> messages{kMemNewDelete};
};

PluginMessageReceiver s_Receiver = nullptr;

// Made on first use (the first enqueue or delivery, from any thread), never destroyed.
PluginMessageQueue& Queue()
{
    static PluginMessageQueue* queue = OrvixNew<PluginMessageQueue>(kMemNewDelete);
    return *queue;
}

PluginString CopyString(const char* text, size_t length)
{
    PluginString s = {0, nullptr};
    if (!text)
        return s;
    s.length = static_cast<uint32_t>(length);
    s.text = static_cast<char*>(ORVIX_MALLOC(kMemNewDelete, length + 1));
    memcpy(s.text, text, length);
    s.text[length] = '\0';
    return s;
}

void FreeString(PluginString& s)
{
    if (s.text)
        ORVIX_FREE(kMemNewDelete, s.text);
    s = {0, nullptr};
}

void FreeMessage(PluginMessage& m)
{
    FreeString(m.objectName);
    FreeString(m.methodName);
    PluginMessageValueFree(m.value);
}

void Deliver(const PluginMessage& m)
{
    const char* object = m.objectName.text ? m.objectName.text : "";
    const char* method = m.methodName.text ? m.methodName.text : "";
    Transform* transform = FindGameObjectByPath(object);
    GameObject* target = transform ? transform->GetGameObjectPtr() : nullptr;
    if (!target)
    {
        ConsolePrint("SendMessage: object %s not found!\n", object);
        return;
    }
    if (!s_Receiver || !s_Receiver(target, method, m.value))
        ConsolePrint("SendMessage: object %s does not have receiver for function %s!\n", object, method);
}
} // namespace

void PluginMessageValueCopy(PluginMessageValue& to, const PluginMessageValue& from)
{
    to = from;
    to.text = CopyString(from.text.text, from.text.length);
    to.array = nullptr;
    if (from.arrayCount > 0 && from.array)
    {
        to.array = static_cast<PluginMessageValue*>(ORVIX_MALLOC(kMemNewDelete, sizeof(PluginMessageValue) * from.arrayCount));
        for (int32_t i = 0; i < from.arrayCount; ++i)
            PluginMessageValueCopy(to.array[i], from.array[i]);
    }
    else
        to.arrayCount = 0;
}

void PluginMessageValueFree(PluginMessageValue& value)
{
    FreeString(value.text);
    if (value.array)
    {
        for (int32_t i = 0; i < value.arrayCount; ++i)
            PluginMessageValueFree(value.array[i]);
        ORVIX_FREE(kMemNewDelete, value.array);
    }
    value.array = nullptr;
    value.arrayCount = 0;
}

extern "C" void OrvixSendMessage(const char* objectName, const char* methodName, const char* message)
{
    PluginMessage m;
    m.objectName = CopyString(objectName, objectName ? strlen(objectName) : 0);
    m.methodName = CopyString(methodName, methodName ? strlen(methodName) : 0);
    m.value.type = kPluginValueText;
    m.value.intValue = -1;
    m.value.floatValue = -1.0f;
    m.value.text = CopyString(message, message ? strlen(message) : 0);
    m.value.arrayCount = 0;
    m.value.array = nullptr;
    PluginMessageQueue& q = Queue();
    Mutex::AutoLock lock(q.mutex);
    q.messages.push_back(m);
}

void SetPluginMessageReceiver(PluginMessageReceiver receiver) { s_Receiver = receiver; }

// The lock is held for the whole delivery, so senders on other threads wait until it ends and their
// messages go out next frame; a script on this thread may still send (the mutex is recursive), and its
// message is delivered in this same pass because the count is read again after every message.
void DeliverPluginMessages()
{
    PluginMessageQueue& q = Queue();
    Mutex::AutoLock lock(q.mutex);
    for (size_t i = 0; i < q.messages.size(); ++i)
    {
        // A shallow copy: a send from the script may grow the array, but the texts it owns stay put.
        const PluginMessage m = q.messages[i];
        Deliver(m);
    }
    for (size_t i = q.messages.size(); i-- > 0;)
        FreeMessage(q.messages[i]);
    q.messages.clear();
}

uint32_t GetQueuedPluginMessageCount()
{
    PluginMessageQueue& q = Queue();
    Mutex::AutoLock lock(q.mutex);
    return static_cast<uint32_t>(q.messages.size());
}
