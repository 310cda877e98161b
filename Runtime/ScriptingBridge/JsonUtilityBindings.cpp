// The JSON utility: a managed object's serialized fields as JSON text, and a new managed object filled from
// JSON text, through the JSON transfer kinds' field command lists. A refused text raises before any
// instance is made, with every native temporary freed first.
#include <cstdio>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Runtime/ScriptingBridge/JsonUtilityBindings.h"

#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ManagedFieldCommands.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace
{
const uint32_t kJsonUtilityWriterFlags = 0x4000;
// Room for the refusal text once the native temporaries are gone.
const size_t kErrorBufferSize = 512;

ScriptingClassPtr EngineObjectClass() { return FindManagedClass("OrvixEngine.CoreModule.dll", "OrvixEngine", "Object"); }

void JsonSerializeManagedObject(ScriptingObjectPtr object, CoreString& out, bool pretty, TransferInstructionFlags flags)
{
    if (object == nullptr)
        return;
    JsonTransferWriter writer(static_cast<TransferInstructionFlags>(flags | kJsonUtilityWriterFlags));
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindJsonWrite, false), &writer, object, ScriptingObjectGetClass(object), nullptr);
    writer.WriteDocument(out, pretty);
}

// Null with the error set when the text cannot be read; the instance is made only after the text is accepted.
ScriptingObjectPtr JsonDeserializeNewManagedObject(char* text, ScriptingClassPtr klass, CoreString& error, TransferInstructionFlags flags)
{
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text, error, flags);
    if (reader == nullptr)
        return nullptr;
    ScriptingObjectPtr instance = CreateConstructedObject(klass);
    if (instance)
        TransferManagedFields(MakeFieldCommandListKey(kTransferKindJsonRead, false), reader, instance, klass, nullptr);
    JsonTransferReader::Destroy(reader);
    return instance;
}

// False with the error set when the text cannot be read; the target keeps every field the text leaves out.
bool JsonDeserializeOverwriteManagedObject(char* text, ScriptingObjectPtr target, CoreString& error, TransferInstructionFlags flags)
{
    JsonTransferReader* reader = JsonTransferReader::CreateFromText(text, error, flags);
    if (reader == nullptr)
        return false;
    TransferManagedFields(MakeFieldCommandListKey(kTransferKindJsonRead, false), reader, target, ScriptingObjectGetClass(target), nullptr);
    JsonTransferReader::Destroy(reader);
    return true;
}

ScriptingStringPtr JsonUtility_ToJson(ScriptingObjectPtr object, bool prettyPrint)
{
    if (object == nullptr)
        return ScriptingStringFromUtf8("");
    ScriptingClassPtr klass = ScriptingObjectGetClass(object);
    ScriptingClassPtr engineObject = EngineObjectClass();
    if (engineObject && ScriptingClassHasParent(klass, engineObject) && ScriptingClassForNativeClass(klass) != TypeOf(MonoBehaviour))
        RaiseArgumentException("JsonUtility.ToJson does not support engine types.");
    CoreString text(kMemTempAlloc);
    JsonSerializeManagedObject(object, text, prettyPrint, kNoTransferInstructionFlags);
    return ScriptingStringFromUtf8Len(text.c_str(), text.size());
}

ScriptingObjectPtr JsonUtility_FromJson(ScriptingStringPtr json, ScriptingSystemTypeObjectPtr type)
{
    if (json == nullptr || ScriptingStringLength(json) == 0)
        return nullptr;
    if (type == nullptr)
        RaiseArgumentNullException("type");
    ScriptingClassPtr klass = ScriptingClassFromType(type);
    ScriptingClassPtr engineObject = EngineObjectClass();
    if (klass == nullptr || ScriptingClassIsAbstract(klass) || ScriptingClassIsInterface(klass) ||
        (engineObject && ScriptingClassHasParent(klass, engineObject)))
        RaiseArgumentException("Cannot deserialize JSON to new instances of type '%s.'", klass ? ScriptingClassGetName(klass) : "");
    return JsonUtilityFromJsonInternal(json, nullptr, klass);
}

} // namespace

ScriptingObjectPtr JsonUtilityFromJsonInternal(ScriptingStringPtr json, ScriptingObjectPtr target, ScriptingClassPtr klass)
{
    char error[kErrorBufferSize] = "";
    ScriptingObjectPtr result = nullptr;
    {
        // The in-situ parse may overwrite the copy.
        const CoreString converted = ScriptingStringCellToCore(&json);
        CoreString text(converted.c_str(), converted.size(), kMemTempAlloc);
        CoreString message(kMemTempAlloc);
        if (target)
        {
            JsonDeserializeOverwriteManagedObject(text.mutable_data(), target, message, kNoTransferInstructionFlags);
            result = target;
        }
        else
            result = JsonDeserializeNewManagedObject(text.mutable_data(), klass, message, kNoTransferInstructionFlags);
        snprintf(error, sizeof(error), "%s", message.c_str());
    }
    // Raising does not return: every native temporary is gone by now.
    if (error[0])
        RaiseArgumentException("%s", error);
    return result;
}

namespace
{
const InternalCallEntry kJsonUtilityCalls[] = {
    ORVIX_ICALL("OrvixEngine.JsonUtility::ToJson", JsonUtility_ToJson),
    ORVIX_ICALL("OrvixEngine.JsonUtility::FromJson", JsonUtility_FromJson),
};

void RegisterJsonUtilityBindings() { RegisterInternalCallTable(kJsonUtilityCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterJsonUtilityBindings)
} // namespace
