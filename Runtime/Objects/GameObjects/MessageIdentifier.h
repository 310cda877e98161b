#pragma once
// Component messages: named, typed notifications that engine code and scripts send to the components of
// a game object. Each is one static MessageIdentifier, registered at static initialisation and numbered
// once at start-up; the message handler then says per (class, message) whether and how a component
// receives it.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct Type;
class Component;
class GameObject;

enum MessageOptions : int32_t
{
    kMessageScriptsReceive = 1 << 0,
    kMessageScriptsOnlyWhenEnabled = 1 << 2,
    kMessageTrackedInMask = 1 << 3,
};

struct MessageIdentifier
{
    const char* name;
    const char* parameterTypeName;
    int32_t messageID;
    const Type* parameterClass;
    int32_t options;

    MessageIdentifier(const char* name, int32_t options = 0, const Type* parameterClass = nullptr, const char* parameterTypeName = nullptr);
};

void MessageIdentifierConstruct(MessageIdentifier& identifier, const char* name, int32_t options, const Type* parameterClass,
    const char* parameterTypeName);

struct MessageData
{
    const Type* parameterClass = nullptr;
    intptr_t payload = 0;
    intptr_t extra = 0;
};

typedef void (*MessageCallback)(Component* receiver, int32_t messageID, MessageData& data);
typedef bool (*MessageCanHandleCallback)(Component* receiver, int32_t messageID, MessageData& data);

// Numbers the messages: those tracked in the supported-message masks first, each group by name.
void MessageIdentifiersInitialize();
int32_t GetSupportedMessageCount();
const dynamic_array<MessageIdentifier*>& GetMessageIdentifiers();
const MessageIdentifier* GetMessageIdentifierByID(int32_t id);
// Frees the message list (runtime clean-up); the identifiers keep their IDs.
void MessageIdentifiersCleanup();

class TypeRegistry;

class MessageHandler
{
public:
    MessageHandler();
    ~MessageHandler();
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    void Initialize(TypeRegistry* registry, const Type* rootType);
    void RegisterCallback(const Type* classType, const MessageIdentifier& message, MessageCallback callback, const Type* declaredParameterClass);
    void RegisterCatchAll(const Type* classType, MessageCallback catchAll, MessageCanHandleCallback canHandle);
    void Resolve();
    // Forgets every registration and the resolved table; the next start-up registers and resolves anew.
    void Clear();
    bool Handles(uint32_t classIndex, int32_t messageID) const;
    bool HasCallback(uint32_t classIndex, int32_t messageID) const;
    // Calls the receiver's handler for the message; the class must handle it.
    void Dispatch(Component* receiver, uint32_t classIndex, int32_t messageID, MessageData& data) const;
    bool WillHandle(Component* receiver, uint32_t classIndex, int32_t messageID) const;
    bool IsResolved() const { return m_Resolved; }

private:
    struct ClassRow;
    void EnsureRows();

    TypeRegistry* m_Registry = nullptr;
    const Type* m_Root = nullptr;
    dynamic_array<ClassRow*> m_Rows;
    uint32_t m_RowCount = 0;
    uint32_t m_MessageCount = 0;
    dynamic_array<uint32_t> m_HandledBits;
    bool m_Resolved = false;
};

MessageHandler& GetMessageHandler();
void MessageHandlerInitialize(MessageHandler& handler, TypeRegistry* registry, const Type* rootType);
void MessageHandlerRegisterCallback(MessageHandler& handler, const Type* classType, const MessageIdentifier& message,
    MessageCallback callback, const Type* declaredParameterClass);
void MessageHandlerRegisterCatchAll(MessageHandler& handler, const Type* classType, MessageCallback catchAll, MessageCanHandleCallback canHandle);
void MessageHandlerResolve(MessageHandler& handler);
void MessageHandlerCleanup(MessageHandler& handler);
bool MessageHandlerHandles(const MessageHandler& handler, uint32_t classIndex, const MessageIdentifier& message);

void ComponentSendMessage(Component* component, const MessageIdentifier& message, MessageData& data);
void GameObjectSendMessage(GameObject* gameObject, const MessageIdentifier& message, MessageData& data);
void SendMessageToComponent(Component* component, const MessageIdentifier& message, MessageData& data);
bool GameObjectWillHandleMessage(GameObject* gameObject, const MessageIdentifier& message);

// Messages of the game object unit.
extern MessageIdentifier kLayersChanged;
extern MessageIdentifier kCullSceneChanged;
extern MessageIdentifier kDidAddComponent;
extern MessageIdentifier kDidRemoveComponent;
