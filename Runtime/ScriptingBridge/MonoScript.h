#pragma once
// Text assets, and the script asset that names a managed script class by assembly, namespace and class
// name, carries its execution order and holds one reference to the class's script cache.
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/ScriptingBridge/ScriptingTypes.h"

struct MonoScriptCache;

class TextAsset : public NamedObject
{
    // The flags the stored type tree carries on the text's node.
    static constexpr uint32_t kTextAssetScriptMetaFlags = 0x4000001;


    ORVIX_DECLARE_OBJECT(TextAsset, NamedObject)
    ~TextAsset() override;

    const CoreString& GetText() const { return m_Script; }
    // Copies every byte, embedded zeros included: text assets may carry binary data.
    void SetText(const CoreString& text) { m_Script.assign(text.c_str(), text.size()); }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Script, "m_Script", kTextAssetScriptMetaFlags);
    }

protected:
    CoreString m_Script;
};

class MonoScript : public TextAsset
{
    ORVIX_DECLARE_OBJECT(MonoScript, TextAsset)
    ~MonoScript() override;
    bool IsWithoutReferenceScan() const override { return true; }

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    void ReleaseBeforeDestroy() override;
    // The class name as stored, nested classes after their enclosing ones ("Outer/Inner").
    virtual const CoreString& GetScriptClassName() const { return m_ClassName; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    int32_t m_ExecutionOrder;
    Hash128Value m_PropertiesHash;
    MonoScriptCache* m_ScriptCache;
    CoreString m_ClassName;
    CoreString m_Namespace;
    CoreString m_AssemblyName;
    bool m_IsEditorScript;
};

void MonoScriptConvertOldAssemblyIdentifier(MonoScript& script, const CoreString& identifier);

template<class TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    // The text of a script is the editor's; the player stores only the class it names.
    NamedObject::Transfer(transfer);
    transfer.SetVersion(4);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", 16);
    transfer.Transfer(m_PropertiesHash, "m_PropertiesHash", 16);
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            CoreString identifier(kMemString);
            transfer.Transfer(identifier, "m_AssemblyIdentifier");
            MonoScriptConvertOldAssemblyIdentifier(*this, identifier);
        }
    }
    transfer.Transfer(m_ClassName, "m_ClassName", 16);
    transfer.Transfer(m_Namespace, "m_Namespace", 16);
    transfer.Transfer(m_AssemblyName, "m_AssemblyName", 16);
    transfer.Transfer(m_IsEditorScript, "m_IsEditorScript", 1);
}

ScriptingClassPtr MonoScriptGetClass(const MonoScript& script);
int32_t MonoScriptGetScriptType(const MonoScript& script);
inline const CoreString& MonoScriptGetScriptClassName(const MonoScript& script) { return script.GetScriptClassName(); }
CoreString MonoScriptGetFullClassName(const MonoScript& script);
void MonoScriptRebuildCache(MonoScript& script);
void MonoScriptReleaseCache(MonoScript& script);
void MonoScriptInit(MonoScript& script, const char* text, const char* className, const char* nameSpace, const char* assemblyName,
    bool isEditorScript);
MonoScript* MonoScriptCreateForClass(ScriptingClassPtr klass);
MonoScript* FindMonoScriptForClass(ScriptingClassPtr klass);
MonoScript* FindMonoScriptByName(const char* name);
CoreString ScriptClassNestedName(ScriptingClassPtr klass);
