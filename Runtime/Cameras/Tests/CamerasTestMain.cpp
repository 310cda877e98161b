/*
 * Registers a component type that records the messages it receives, and ties that registration
 * into the start-up of the test environment. One hook fills in the type's record, the next passes
 * the registry to the message handler, and the last adds callbacks keyed by that record and
 * resolves them. A delivered message then lands in Record, which appends to the shared list.
 */
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/Tests/CamerasTestSupport.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"

Type g_TypeRecord_MessageListener = ORVIX_UNREGISTERED_TYPE_RECORD;
MessageListener::MessageListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
uint32_t MessageListener::GetSupportedMessages()
{
    // An id outside 0 to 31 has no bit in the mask, and shifting a 32-bit value by it would be
    // undefined, so it yields 0. An id of 5 gives 32.
    const int32_t id = kWillRenderObject.messageID;
    return id >= 0 && id < 32 ? 1u << id : 0u;
}

namespace
{
void Record(Component* receiver, int32_t messageID, MessageData&)
{
    const MessageIdentifier* message = GetMessageIdentifierByID(messageID);
    // An id with no known identifier is noted as "?", so the null pointer is not read.
    MessageListener::heard.push_back(std::string(message ? message->name : "?") + " " + receiver->GetGameObject().GetName());
    if (MessageListener::onHeard)
        MessageListener::onHeard(receiver, messageID);
}

void BeforeRuntimeTypes()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(Component);
    desc.init.factory = &ProduceObjectOfClass<MessageListener>;
    desc.init.name = "MessageListener";
    desc.init.classID = 900221;
    desc.type = &g_TypeRecord_MessageListener;
    GetTypeRegistry()->RegisterClassType(desc);
}
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers()
{
    MessageHandler& handler = GetMessageHandler();
    for (MessageIdentifier* m : {&kPreCull, &kPreRender, &kPostRender, &kBecameVisible, &kBecameInvisible, &kWillRenderObject})
        handler.RegisterCallback(&g_TypeRecord_MessageListener, *m, &Record, nullptr);
    MessageHandlerResolve(handler);
}

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.beforeRuntimeTypes = &BeforeRuntimeTypes;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace
