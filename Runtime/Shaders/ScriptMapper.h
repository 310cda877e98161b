#pragma once
// The shader name registry: one name per shader, several shaders per name, and the table of names that
// built-in shaders had before they were renamed. A global game manager (slot 4), stored with the
// project's managers.
//
// Threads: main thread.
#include <cstdint>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Managers/GameManager.h"

class Shader;

class ScriptMapper : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(ScriptMapper, GlobalGameManager)
    ~ScriptMapper() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // A second name for a shader already listed is dropped.
    void AddShader(int32_t shaderInstanceID, const CoreString& name);
    // Among the shaders of exactly that name: the last one loaded without all of hide flags 61, else the
    // first one loaded; null when none resolves.
    Shader* FindShader(const char* name) const;
    // The name, then its current name when it is a legacy one.
    Shader* FindShaderByName(const char* name) const;
    size_t GetShaderCount() const { return m_ObjectToName.size(); }
    void RebuildNameIndex();

    bool m_PreloadShaders = false;

private:
    dynamic_array<std::pair<int32_t, CoreString>> m_ObjectToName{kMemShader}; // ascending instance identifier
    dynamic_array<std::pair<CoreString, int32_t>> m_NameIndex{kMemShader};    // ascending name, stable
};

ScriptMapper* GetShaderManagerPtr();
// The current name of a legacy built-in shader name, null for any other name.
const char* LegacyShaderName(const char* name);
