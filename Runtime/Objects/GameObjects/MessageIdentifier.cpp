/*
 * Keeps a list of message definitions and a table, indexed by class and message ID, that decides
 * which function receives a message sent to a component. Constructing an identifier adds it to the
 * list; Initialize then checks, sorts and numbers the list, callbacks are registered into
 * per-class rows, and Resolve copies inherited callbacks down and packs the result into a bit set.
 * The send functions test that bit set before they dispatch, and do nothing until Resolve has run.
 * The order is therefore Initialize, register, Resolve, send, and Clear returns the handler to its
 * unset state.
 */
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
// Built from static initialisers, so it is created on first use; constant-initialised to null.
dynamic_array<MessageIdentifier*>* s_Messages = nullptr;
// Stays 0 until the messages are numbered. Tracked messages sort first, so their IDs run from 0 to
// this count minus 1.
int32_t s_SupportedMessageCount = 0;

dynamic_array<MessageIdentifier*>& MessageList()
{
    if (s_Messages == nullptr)
        s_Messages = OrvixNew<dynamic_array<MessageIdentifier*>>(kMemPermanent, kMemDynamicArray);
    return *s_Messages;
}

void FreeMessageList(void*) { MessageIdentifiersCleanup(); }
// The list outlives every other clean-up that may still look a message up.
RuntimeInitializeAndCleanupRegistrar s_MessageListRegistrar(nullptr, &FreeMessageList, -1000);

// Compares by content because equal literals in different translation units may have different
// addresses. Two nulls are equal; a null and a text are not.
bool SameText(const char* a, const char* b)
{
    if (a == b)
        return true;
    return a && b && strcmp(a, b) == 0;
}
} // namespace

// Construction only queues these; their IDs stay -1 until numbering. None is tracked, so among
// themselves they sort by name: OnCullSceneChanged, OnDidAddComponent, OnDidRemoveComponent,
// OnLayersChanged.
MessageIdentifier kLayersChanged("OnLayersChanged");
MessageIdentifier kCullSceneChanged("OnCullSceneChanged");
MessageIdentifier kDidAddComponent("OnDidAddComponent", 0, TypeOf(Component));
MessageIdentifier kDidRemoveComponent("OnDidRemoveComponent", 0, TypeOf(Component));

MessageIdentifier::MessageIdentifier(const char* name_, int32_t options_, const Type* parameterClass_, const char* parameterTypeName_)
{
    MessageIdentifierConstruct(*this, name_, options_, parameterClass_, parameterTypeName_);
}

void MessageIdentifierConstruct(MessageIdentifier& identifier, const char* name, int32_t options, const Type* parameterClass,
    const char* parameterTypeName)
{
    // Only the pointers are stored, so both texts must live as long as the identifier, as string
    // literals do.
    identifier.name = name;
    identifier.parameterTypeName = parameterTypeName;
    // -1 marks a message without a number: RegisterCallback ignores it and Handles answers false
    // for it.
    identifier.messageID = -1;
    identifier.parameterClass = parameterClass;
    identifier.options = options;
    // The list keeps the address, so the identifier must not move or be destroyed while the list
    // is in use.
    MessageList().push_back(&identifier);
}

void MessageIdentifiersInitialize()
{
    dynamic_array<MessageIdentifier*>& list = MessageList();
    // This check must come before the sort, while the list is still in construction order. A
    // conflict is logged but does not stop the numbering.
    for (size_t i = 0; i < list.size(); ++i)
    {
        const MessageIdentifier* later = list[i];
        for (size_t j = 0; j < i; ++j)
        {
            const MessageIdentifier* first = list[j];
            if (strcmp(first->name, later->name) != 0)
                continue;
            // Compare with the first definition only.
            bool firstOfName = true;
            for (size_t k = 0; k < j && firstOfName; ++k)
                firstOfName = strcmp(list[k]->name, first->name) != 0;
            if (!firstOfName)
                continue;
            if (first->parameterClass != later->parameterClass || !SameText(first->parameterTypeName, later->parameterTypeName))
                ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
                    "There are conflicting definitions of the message: %s. The parameter of one message has to be the same across all definitions of that message.",
                    later->name);
            if (first->options != later->options)
                ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0, "There are conflicting options of the message: %s", later->name);
            break;
        }
    }
    // Sorting by name makes the IDs independent of the order in which static initialisers ran. For
    // example, a tracked "B" and untracked "A" and "C" become B = 0, A = 1, C = 2. Definitions
    // that share a name and tracking flag keep their construction order and still get separate
    // IDs.
    std::stable_sort(list.begin(), list.end(), [](const MessageIdentifier* a, const MessageIdentifier* b) {
        bool ta = (a->options & kMessageTrackedInMask) != 0, tb = (b->options & kMessageTrackedInMask) != 0;
        if (ta != tb)
            return ta;
        return strcmp(a->name, b->name) < 0;
    });
    s_SupportedMessageCount = 0;
    for (size_t i = 0; i < list.size(); ++i)
    {
        list[i]->messageID = static_cast<int32_t>(i);
        if (list[i]->options & kMessageTrackedInMask)
            ++s_SupportedMessageCount;
    }
}

void MessageIdentifiersCleanup()
{
    OrvixDelete(s_Messages, kMemPermanent);
    // With the pointer null, GetMessageIdentifiers returns its empty list, so lookups by ID give
    // null.
    s_Messages = nullptr;
}

int32_t GetSupportedMessageCount() { return s_SupportedMessageCount; }

const dynamic_array<MessageIdentifier*>& GetMessageIdentifiers()
{
    // Reading must not create the real list, so an empty stand-by list is returned when there is
    // none.
    static const dynamic_array<MessageIdentifier*> s_None(kMemDynamicArray);
    return s_Messages ? *s_Messages : s_None;
}

const MessageIdentifier* GetMessageIdentifierByID(int32_t id)
{
    const dynamic_array<MessageIdentifier*>& list = GetMessageIdentifiers();
    // The sign is tested before the cast, since -1 would otherwise turn into a huge index.
    return id >= 0 && static_cast<size_t>(id) < list.size() ? list[id] : nullptr;
}

// What one class does with messages. The two arrays run in parallel, indexed by message ID, and
// EnsureRows resizes them together; catchAll serves messages that have no callback of their own.
struct MessageHandler::ClassRow
{
    dynamic_array<MessageCallback> callbacks = dynamic_array<MessageCallback>(kMemPermanent);
    dynamic_array<const Type*> parameterClasses = dynamic_array<const Type*>(kMemPermanent);
    MessageCallback catchAll = nullptr;
    MessageCanHandleCallback canHandle = nullptr;
};

MessageHandler::MessageHandler() : m_Rows(kMemPermanent), m_HandledBits(kMemPermanent) {}

MessageHandler::~MessageHandler()
{
    // The array holds plain pointers, so the rows have to be deleted one by one here and in Clear.
    for (ClassRow* row : m_Rows)
        OrvixDelete(row, kMemPermanent);
}

void MessageHandler::Initialize(TypeRegistry* registry, const Type* rootType)
{
    m_Registry = registry;
    m_Root = rootType;
    // Numbering has to happen before any callback is registered, because the message ID is the
    // slot in the class row.
    MessageIdentifiersInitialize();
}

// Grows the table to the current number of classes and messages and never shrinks it. Existing
// entries stay and new slots start as null, so it can run before each registration.
void MessageHandler::EnsureRows()
{
    if (m_Root == nullptr)
        return;
    // Rows are indexed directly by runtimeTypeIndex, so indices below the root's get rows too. A
    // root index of 2 with a descendant count of 40 gives 42 rows, for indices 0 to 41.
    uint32_t rows = m_Root->runtimeTypeIndex + static_cast<uint32_t>(m_Root->descendantCount);
    uint32_t messages = static_cast<uint32_t>(MessageList().size());
    while (m_Rows.size() < rows)
        m_Rows.push_back(OrvixNew<ClassRow>(kMemPermanent));
    for (ClassRow* row : m_Rows)
    {
        if (row->callbacks.size() < messages)
        {
            row->callbacks.resize(messages, nullptr);
            row->parameterClasses.resize(messages, nullptr);
        }
    }
}

void MessageHandler::RegisterCallback(const Type* classType, const MessageIdentifier& message, MessageCallback callback, const Type* declaredParameterClass)
{
    if (message.messageID < 0)
        return; // registered after numbering: it has no slot
    if (m_Root == nullptr)
        return; // the handler was never set up, or was cleared at shutdown
    EnsureRows();
    ClassRow* row = m_Rows[classType->runtimeTypeIndex];
    // Registering the same class and message again replaces the earlier callback. The declared
    // parameter class is stored beside it and is checked in Resolve, not here.
    row->callbacks[message.messageID] = callback;
    row->parameterClasses[message.messageID] = declaredParameterClass;
}

void MessageHandler::RegisterCatchAll(const Type* classType, MessageCallback catchAll, MessageCanHandleCallback canHandle)
{
    if (m_Root == nullptr)
        return; // the handler was never set up (a process without messages)
    EnsureRows();
    ClassRow* row = m_Rows[classType->runtimeTypeIndex];
    row->catchAll = catchAll;
    row->canHandle = canHandle;
}

// Turns the registrations into the final table in two passes: inheritance first, then validation
// and the bit set. Without a root there are no rows, so the handler counts as resolved but handles
// nothing.
void MessageHandler::Resolve()
{
    EnsureRows();
    m_RowCount = static_cast<uint32_t>(m_Rows.size());
    m_MessageCount = static_cast<uint32_t>(MessageList().size());
    const dynamic_array<MessageIdentifier*>& messages = MessageList();

    // Inherit along the base chain, nearest base first.
    for (uint32_t i = 0; i < m_RowCount; ++i)
    {
        const Type* type = m_Registry ? m_Registry->GetRuntimeType(i) : nullptr;
        if (type == nullptr)
            continue;
        ClassRow* row = m_Rows[i];
        // Only empty slots are filled, so a class's own callback wins over a base's, and a near
        // base wins over a far one. The order in which classes are visited does not matter: a base
        // already filled in holds the same nearest callbacks the walk would find.
        for (const Type* base = type->base; base; base = base->base)
        {
            if (base->runtimeTypeIndex >= m_RowCount)
                continue;
            const ClassRow* baseRow = m_Rows[base->runtimeTypeIndex];
            for (uint32_t m = 0; m < m_MessageCount; ++m)
            {
                if (row->callbacks[m] == nullptr && baseRow->callbacks[m] != nullptr)
                {
                    row->callbacks[m] = baseRow->callbacks[m];
                    row->parameterClasses[m] = baseRow->parameterClasses[m];
                }
            }
            // The pair is copied together, so canHandle belongs to the same class as the catchAll
            // it answers for.
            if (row->catchAll == nullptr && baseRow->catchAll != nullptr)
            {
                row->catchAll = baseRow->catchAll;
                row->canHandle = baseRow->canHandle;
            }
        }
    }

    size_t bits = static_cast<size_t>(m_RowCount) * m_MessageCount;
    m_HandledBits.clear();
    // Rounds up to whole 32-bit words: 100 classes and 3 messages need 300 bits, which is (300 +
    // 31) / 32 = 10 words.
    m_HandledBits.resize((bits + 31) / 32, 0u);
    for (uint32_t i = 0; i < m_RowCount; ++i)
    {
        ClassRow* row = m_Rows[i];
        for (uint32_t m = 0; m < m_MessageCount; ++m)
        {
            const MessageIdentifier* message = messages[m];
            // A catch-all counts only for messages flagged kMessageScriptsReceive; a specific
            // callback needs no flag.
            bool handles = row->callbacks[m] != nullptr || (row->catchAll != nullptr && (message->options & kMessageScriptsReceive));
            // A null declared class skips the check. Because inheritance has already run, a
            // mismatched callback is rejected in each class that inherited it, and a class whose
            // own callback is rejected does not fall back to its base's.
            if (row->callbacks[m] != nullptr && row->parameterClasses[m] != nullptr && row->parameterClasses[m] != message->parameterClass)
            {
                ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeError, 0,
                    "The message: %s in the class with type index: %d uses a parameter type that is different from the message's parameter type: %s != %s.",
                    message->name, static_cast<int>(i), row->parameterClasses[m]->name,
                    message->parameterClass ? message->parameterClass->name : "null");
                handles = false;
                row->callbacks[m] = nullptr; // a mismatched callback never receives the message
            }
            // Handles must use this same layout, with all classes of one message side by side.
            // With 100 classes, class 5 and message 2 give bit 205, which is word 6, bit 13.
            size_t bit = i + static_cast<size_t>(m_RowCount) * m;
            if (handles)
                m_HandledBits[bit / 32] |= 1u << (bit % 32);
        }
    }
    m_Resolved = true;
}

void MessageHandler::Clear()
{
    for (ClassRow* row : m_Rows)
        OrvixDelete(row, kMemPermanent);
    // The deleted rows must not stay reachable, and zero counts make Handles and HasCallback
    // answer false from here on.
    m_Rows = dynamic_array<ClassRow*>(kMemPermanent);
    m_HandledBits = dynamic_array<uint32_t>(kMemPermanent);
    m_RowCount = 0;
    m_MessageCount = 0;
    m_Resolved = false;
    m_Registry = nullptr;
    m_Root = nullptr;
}

// Before Resolve both counts are 0, so this answers false. The range checks also turn away
// unnumbered messages and classes outside the table.
bool MessageHandler::Handles(uint32_t classIndex, int32_t messageID) const
{
    if (classIndex >= m_RowCount || messageID < 0 || static_cast<uint32_t>(messageID) >= m_MessageCount)
        return false;
    size_t bit = classIndex + static_cast<size_t>(m_RowCount) * static_cast<uint32_t>(messageID);
    return (m_HandledBits[bit / 32] >> (bit % 32)) & 1u;
}

// Looks for a specific callback, its own or inherited, and ignores the catch-all, so it can be
// false where Handles is true.
bool MessageHandler::HasCallback(uint32_t classIndex, int32_t messageID) const
{
    return classIndex < m_RowCount && messageID >= 0 && static_cast<uint32_t>(messageID) < m_Rows[classIndex]->callbacks.size() &&
        m_Rows[classIndex]->callbacks[messageID] != nullptr;
}

void MessageHandler::Dispatch(Component* receiver, uint32_t classIndex, int32_t messageID, MessageData& data) const
{
    // The class index is not checked here; the send functions call Handles first. A specific
    // callback takes precedence over the catch-all.
    const ClassRow* row = m_Rows[classIndex];
    MessageCallback callback = row->catchAll;
    if (static_cast<size_t>(messageID) < row->callbacks.size() && row->callbacks[messageID])
        callback = row->callbacks[messageID];
    if (callback)
        callback(receiver, messageID, data);
}

// Stricter than Handles: where only a catch-all would receive the message, canHandle is asked
// about this very receiver. Without a canHandle the answer is false, although a send would still
// reach the catch-all.
bool MessageHandler::WillHandle(Component* receiver, uint32_t classIndex, int32_t messageID) const
{
    if (!Handles(classIndex, messageID))
        return false;
    const ClassRow* row = m_Rows[classIndex];
    if (row->callbacks[messageID])
        return true;
    const MessageIdentifier* message = GetMessageIdentifierByID(messageID);
    if (row->catchAll && message && (message->options & kMessageScriptsReceive) && row->canHandle)
    {
        MessageData empty;
        return row->canHandle(receiver, messageID, empty);
    }
    return false;
}

MessageHandler& GetMessageHandler()
{
    // Created on first use and held by pointer, so no destructor runs at process exit;
    // MessageHandlerCleanup is what empties it.
    static MessageHandler* s_Handler = OrvixNew<MessageHandler>(kMemPermanent);
    return *s_Handler;
}

void MessageHandlerInitialize(MessageHandler& handler, TypeRegistry* registry, const Type* rootType) { handler.Initialize(registry, rootType); }
void MessageHandlerRegisterCallback(MessageHandler& handler, const Type* classType, const MessageIdentifier& message, MessageCallback callback,
    const Type* declaredParameterClass)
{
    handler.RegisterCallback(classType, message, callback, declaredParameterClass);
}
void MessageHandlerRegisterCatchAll(MessageHandler& handler, const Type* classType, MessageCallback catchAll, MessageCanHandleCallback canHandle)
{
    handler.RegisterCatchAll(classType, catchAll, canHandle);
}
void MessageHandlerResolve(MessageHandler& handler) { handler.Resolve(); }
void MessageHandlerCleanup(MessageHandler& handler) { handler.Clear(); }
bool MessageHandlerHandles(const MessageHandler& handler, uint32_t classIndex, const MessageIdentifier& message)
{
    return handler.Handles(classIndex, message.messageID);
}

void GameObjectSendMessage(GameObject* gameObject, const MessageIdentifier& message, MessageData& data)
{
    const MessageHandler& handler = GetMessageHandler();
    if (!handler.IsResolved() || gameObject == nullptr)
        return;
    // The list may change while it is walked: re-read its length every step. A receiver may destroy the
    // game object itself; the walk then ends without reading it.
    const int32_t gameObjectID = gameObject->GetInstanceID();
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        // This reference points into the component list, which a receiver may change, so it must
        // not be used after Dispatch.
        const ComponentPair& pair = gameObject->GetComponentPairAtIndex(i);
        uint32_t typeIndex = static_cast<uint32_t>(pair.typeIndex);
        if (!handler.Handles(typeIndex, message.messageID))
            continue;
        handler.Dispatch(pair.component, typeIndex, message.messageID, data);
        // Only the pointer value is compared, so a destroyed game object is not read. The ID had
        // to be taken before the loop for the same reason.
        if (FindRegisteredObject(gameObjectID) != gameObject)
            return;
    }
}

// Sends to all handling components of the owner, the given component included. A component without
// a game object sends nothing.
void ComponentSendMessage(Component* component, const MessageIdentifier& message, MessageData& data)
{
    if (component && component->GetGameObjectPtr())
        GameObjectSendMessage(component->GetGameObjectPtr(), message, data);
}

// Reaches this one component and not its siblings, and needs no game object.
void SendMessageToComponent(Component* component, const MessageIdentifier& message, MessageData& data)
{
    const MessageHandler& handler = GetMessageHandler();
    if (component == nullptr || !handler.IsResolved())
        return;
    uint32_t typeIndex = component->GetRuntimeTypeIndex();
    if (handler.Handles(typeIndex, message.messageID))
        handler.Dispatch(component, typeIndex, message.messageID, data);
}

bool GameObjectWillHandleMessage(GameObject* gameObject, const MessageIdentifier& message)
{
    const MessageHandler& handler = GetMessageHandler();
    if (!handler.IsResolved() || gameObject == nullptr)
        return false;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        const ComponentPair& pair = gameObject->GetComponentPairAtIndex(i);
        // Uses WillHandle rather than Handles, so a component whose catch-all declines the message
        // does not count.
        if (handler.WillHandle(pair.component, static_cast<uint32_t>(pair.typeIndex), message.messageID))
            return true;
    }
    return false;
}
