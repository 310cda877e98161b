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

// The queue is taken out under the lock and delivered without it, so no script runs while other threads
// wait to enqueue, and a script waiting for such a thread cannot deadlock. Messages queued during the
// delivery (by a script, or another thread) are delivered in the same pass.
void DeliverPluginMessages()
{
    PluginMessageQueue& q = Queue();
    dynamic_array<PluginMessage> batch(kMemNewDelete);
    for (;;)
    {
        {
            Mutex::AutoLock lock(q.mutex);
            if (q.messages.empty())
                return;
            batch.swap(q.messages);
        }
        for (PluginMessage& m : batch)
            Deliver(m);
        for (size_t i = batch.size(); i-- > 0;)
            FreeMessage(batch[i]);
        batch.clear();
    }
}

uint32_t GetQueuedPluginMessageCount()
{
    PluginMessageQueue& q = Queue();
    Mutex::AutoLock lock(q.mutex);
    return static_cast<uint32_t>(q.messages.size());
}
