#pragma once
// The game's shaders and materials, from Content/Shaders (a JSON description per shader, a GLSL ES 3.00
// text per pass with VERTEX and FRAGMENT blocks) and Content/Materials.json. Each keyword combination of
// a pass is one program data entry that both stage sub-programs name, and one Metal entry per stage; the
// entries of the OpenGL ES 3 and of the Metal platform go LZ4-compressed into the shader's blob.
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class GameObject;
class Material;
class ObjectFileWriter;
class PreloadData;
class ScriptMapper;
class Shader;
struct SerializedShader;

// One variant of one pass as the build compiled it: what a link test feeds the driver.
struct BuiltShaderVariant
{
    std::string shader;
    std::string pass;
    std::string keywords;
    std::string code;
};

struct ShaderSource
{
    SerializedShader* parsed = nullptr; // owned by the caller until a shader adopts it
    std::vector<BuiltShaderVariant> variants;
    dynamic_array<uint8_t> programData{kMemTempAlloc};
    dynamic_array<uint8_t> metalProgramData{kMemTempAlloc}; // the Metal platform's entries
};

// The folder the sources live in (the source tree's Content, or what ORVIX_CONTENT_DIR names).
std::string GetContentFolder();
// Parses one description and its GLSL files; false (with an error naming the file) on bad input.
bool LoadShaderSource(const std::string& descriptionPath, ShaderSource& out);
// The program data (entry table and entries) of a set of variants, in order.
void BuildProgramData(const std::vector<BuiltShaderVariant>& variants, dynamic_array<uint8_t>& out);
// Every variant of every shader under Content/Shaders.
bool CollectShaderVariants(std::vector<BuiltShaderVariant>& out);

// One shader from its description under Content/Shaders, at that identifier; null (with an error) on bad input.
Shader* AddShaderFromDescription(ObjectFileWriter& file, int64_t identifier, const char* description);
// The built-in resource file's shaders (error and clear) at their table identifiers.
int32_t AddBuiltinShaders(ObjectFileWriter& resources);
// The game's shaders and the material table into the shared assets, listed in its preload data; the
// materials by name for the scene. Returns how many objects it wrote, 0 on failure.
int32_t AddSharedShadersAndMaterials(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload);
Material* FindBuiltMaterial(const char* name);
// Every built shader under its name in the project's shader registry.
void DescribeShaderNames(ScriptMapper& mapper);
// The ring sector's renderer on the first level's platform draws with the ring material in every slot.
void SetPlatformMaterials(GameObject& platform);
