#include "Tools/ContentBuilder/Build/ShaderContent.h"
#include "Tools/ContentBuilder/Build/ShaderCompileCheck.h"

#include "Tools/ContentBuilder/Build/EngineShaderContent.h"
#include "Tools/ContentBuilder/Build/MetalProgramContent.h"
#include "Tools/ContentBuilder/Build/TextureContent.h"
#include "Tools/ContentBuilder/Build/VideoShaderContent.h"
#include "Tools/ContentBuilder/Build/UIContent.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include <lz4.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Player/StartupManagers.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Serialization/Json/JsonDocument.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// The OpenGL ES 3 device's compiler platform and program type, and the Metal device's platform.
constexpr uint32_t kGLES3Platform = 9;
constexpr int32_t kGLES3ProgramType = 4;
constexpr uint32_t kMetalPlatform = 14;

struct BuiltinShaderFile
{
    int64_t identifier;
    const char* description;
};
// Identifiers of the built-in resource table.
const BuiltinShaderFile kBuiltinShaders[] = {{17, "ErrorShader.json"}, {68, "Clear.json"}};
const char* const kSharedShaders[] = {"Tower.json", "Unlit.json", "Splat.json", "SpritesDefault.json", "Background.json", "Particle.json"};

std::map<std::string, Material*>& BuiltMaterials()
{
    static std::map<std::string, Material*> materials;
    return materials;
}
std::map<std::string, Shader*>& BuiltShaders()
{
    static std::map<std::string, Shader*> shaders;
    return shaders;
}

bool ReadText(const std::string& path, std::string& out)
{
    const CoreString file(path.c_str());
    const int64_t length = GetFileLength(file);
    if (length < 0)
    {
        ErrorStringFormat("Could not read the content file '%s'.", path.c_str());
        return false;
    }
    out.resize(static_cast<size_t>(length));
    if (length > 0 && !ReadFileRange(file, out.data(), 0, out.size()))
    {
        ErrorStringFormat("Could not read the content file '%s'.", path.c_str());
        return false;
    }
    return true;
}

bool ParseJson(const std::string& path, JsonPoolDocument& document, std::string& text)
{
    if (!ReadText(path, text))
        return false;
    if (const int32_t error = JsonParseDocument(document, text.c_str()))
    {
        ErrorStringFormat("'%s' is not valid JSON: %s", path.c_str(), GetJsonParseErrorText(error));
        return false;
    }
    return true;
}

// A render-state value: a number is fixed, a string names the property that supplies it.
void SetStateValue(const JsonPoolValue& v, SerializedShaderFloatValue& out, float fallback)
{
    out.val = fallback;
    out.name = kShaderPropertyNameUnset;
    if (v.IsNumber())
        out.val = static_cast<float>(v.GetDouble());
    else if (v.IsString())
        ShaderPropertyNameInit(out.name, v.GetString());
}
void SetStateValue(const JsonPoolValue& state, const char* key, SerializedShaderFloatValue& out, float fallback)
{
    static const JsonPoolValue kNone;
    SetStateValue(state.IsObject() && state.HasMember(key) ? state[key] : kNone, out, fallback);
}

void SetTags(const JsonPoolValue& object, SerializedTagMap& tags)
{
    if (!object.IsObject() || !object.HasMember("tags") || !object["tags"].IsObject())
        return;
    for (auto it = object["tags"].MemberBegin(); it != object["tags"].MemberEnd(); ++it)
        if (it->value.IsString())
            tags.Set(ShaderTagNameToId(it->name.GetString()), ShaderTagNameToId(it->value.GetString()));
}

void ReadState(const JsonPoolValue& pass, SerializedShaderState& st)
{
    static const JsonPoolValue kNone;
    const JsonPoolValue& state = pass.IsObject() && pass.HasMember("state") ? pass["state"] : kNone;
    SetStateValue(state, "cull", st.culling, 2);
    SetStateValue(state, "zTest", st.zTest, 4);
    SetStateValue(state, "zWrite", st.zWrite, 1);
    SetStateValue(state, "zClip", st.zClip, 1);
    SetStateValue(state, "colorMask", st.rtBlend[0].colMask, 15);
    if (state.IsObject() && state.HasMember("blend") && state["blend"].IsArray() && state["blend"].Size() >= 2)
    {
        // Factors as numbers or as the names of the properties that give them.
        const auto& b = state["blend"];
        SetStateValue(b[0], st.rtBlend[0].srcBlend, 1);
        SetStateValue(b[1], st.rtBlend[0].destBlend, 0);
        SetStateValue(b[b.Size() >= 4 ? 2 : 0], st.rtBlend[0].srcBlendAlpha, 1);
        SetStateValue(b[b.Size() >= 4 ? 3 : 1], st.rtBlend[0].destBlendAlpha, 0);
    }
    if (state.IsObject() && state.HasMember("offset") && state["offset"].IsArray() && state["offset"].Size() == 2)
    {
        st.offsetFactor.val = static_cast<float>(state["offset"][0].GetDouble());
        st.offsetUnits.val = static_cast<float>(state["offset"][1].GetDouble());
    }
    // No stencil unless asked: every op at "always, keep".
    for (SerializedStencilOp* op : {&st.stencilOp, &st.stencilOpFront, &st.stencilOpBack})
        op->comp.val = 8;
    st.stencilReadMask.val = st.stencilWriteMask.val = 255;
    if (state.IsObject() && state.HasMember("stencil") && state["stencil"].IsObject())
    {
        const JsonPoolValue& s = state["stencil"];
        SetStateValue(s, "ref", st.stencilRef, 0);
        SetStateValue(s, "readMask", st.stencilReadMask, 255);
        SetStateValue(s, "writeMask", st.stencilWriteMask, 255);
        SetStateValue(s, "comp", st.stencilOp.comp, 8);
        SetStateValue(s, "pass", st.stencilOp.pass, 0);
        SetStateValue(s, "fail", st.stencilOp.fail, 0);
        SetStateValue(s, "zFail", st.stencilOp.zFail, 0);
    }
}

bool ReadProperties(const JsonPoolValue& root, SerializedProperties& props, const std::string& path)
{
    if (!root.HasMember("properties"))
        return true;
    if (!root["properties"].IsArray())
    {
        ErrorStringFormat("'%s': \"properties\" must be an array.", path.c_str());
        return false;
    }
    static const char* const kTypes[] = {"color", "vector", "float", "range", "texture"};
    for (const JsonPoolValue& p : root["properties"].GetArray())
    {
        if (!p.IsObject() || !p.HasMember("name") || !p["name"].IsString() || !p.HasMember("type") || !p["type"].IsString())
        {
            ErrorStringFormat("'%s': every property needs a name and a type.", path.c_str());
            return false;
        }
        SerializedProperty prop;
        prop.m_Name = p["name"].GetString();
        prop.m_Description = prop.m_Name;
        prop.m_Type = -1;
        for (int32_t t = 0; t < 5; ++t)
            if (strcmp(p["type"].GetString(), kTypes[t]) == 0)
                prop.m_Type = t;
        if (prop.m_Type < 0)
        {
            ErrorStringFormat("'%s': property '%s' has an unknown type.", path.c_str(), prop.m_Name.c_str());
            return false;
        }
        if (p.HasMember("default") && p["default"].IsArray())
            for (rapidjson::SizeType i = 0; i < std::min<rapidjson::SizeType>(4, p["default"].Size()); ++i)
                prop.m_DefValue[i] = static_cast<float>(p["default"][i].GetDouble());
        else if (p.HasMember("default") && p["default"].IsNumber())
            prop.m_DefValue[0] = static_cast<float>(p["default"].GetDouble());
        if (prop.m_Type == kSerializedPropTexture)
        {
            prop.m_DefTexture.m_DefaultName = p.HasMember("default") && p["default"].IsString() ? p["default"].GetString() : "white";
            prop.m_DefTexture.m_TexDim = 2;
        }
        props.m_Props.push_back(prop);
    }
    return true;
}

// Every combination of one keyword from each group, first groups varying slowest.
std::vector<std::vector<std::string>> KeywordCombinations(const JsonPoolValue& pass)
{
    std::vector<std::vector<std::string>> combos(1);
    if (!pass.HasMember("keywords") || !pass["keywords"].IsArray())
        return combos;
    for (const JsonPoolValue& group : pass["keywords"].GetArray())
    {
        if (!group.IsArray())
            continue;
        std::vector<std::vector<std::string>> next;
        for (const auto& combo : combos)
            for (const JsonPoolValue& keyword : group.GetArray())
            {
                std::vector<std::string> c = combo;
                if (keyword.IsString() && keyword.GetStringLength() > 0)
                    c.push_back(keyword.GetString());
                next.push_back(c);
            }
        combos.swap(next);
    }
    return combos;
}

// The variant's text: its keywords defined right after the version line.
std::string VariantCode(const std::string& source, const std::vector<std::string>& keywords)
{
    const size_t lineEnd = source.find('\n');
    std::string defines;
    for (const std::string& k : keywords)
        defines += "#define " + k + " 1\n";
    return source.substr(0, lineEnd + 1) + defines + source.substr(lineEnd + 1);
}

// The array grows to exactly the size asked for, so a blob written piece by piece reserves geometrically.
void GrowFor(dynamic_array<uint8_t>& out, size_t size)
{
    if (size > out.capacity())
        out.reserve(std::max(size, out.capacity() * 2));
    out.resize_uninitialized(size);
}
void Put32(dynamic_array<uint8_t>& out, uint32_t value)
{
    const size_t at = out.size();
    GrowFor(out, at + 4);
    memcpy(out.data() + at, &value, 4);
}
void PutBytes(dynamic_array<uint8_t>& out, const void* bytes, size_t length)
{
    Put32(out, static_cast<uint32_t>(length));
    const size_t at = out.size();
    GrowFor(out, at + ((length + 3) & ~size_t(3)));
    memset(out.data() + at, 0, out.size() - at);
    if (length)
        memcpy(out.data() + at, bytes, length);
}

// One binary entry: the GLSL text, its keywords, no stored parameters (the program reflects its own).
void AppendEntry(const BuiltShaderVariant& variant, dynamic_array<uint8_t>& out)
{
    Put32(out, kBinarySubProgramMagic);
    Put32(out, kGLES3ProgramType);
    for (int32_t i = 0; i < 4; ++i)
        Put32(out, 0);
    std::vector<std::string> keywords;
    for (size_t at = 0; at < variant.keywords.size();)
    {
        const size_t space = variant.keywords.find(' ', at);
        const size_t end = space == std::string::npos ? variant.keywords.size() : space;
        if (end > at)
            keywords.push_back(variant.keywords.substr(at, end - at));
        at = end + 1;
    }
    Put32(out, static_cast<uint32_t>(keywords.size()));
    for (const std::string& k : keywords)
        PutBytes(out, k.data(), k.size());
    PutBytes(out, variant.code.data(), variant.code.size());
    Put32(out, 0); // source map: the program reports the channels it binds
    Put32(out, 0); // channel pairs
    Put32(out, 1); // one group: the loose values, none stored
    PutBytes(out, "", 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0); // bindings
}

bool CompressProgramData(const dynamic_array<uint8_t>& data, uint32_t platform, ShaderBuiltPrograms& programs)
{
    dynamic_array<uint8_t> blob(kMemTempAlloc);
    blob.resize_uninitialized(static_cast<size_t>(LZ4_compressBound(static_cast<int>(data.size()))));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(blob.data()),
        static_cast<int>(data.size()), static_cast<int>(blob.size()));
    if (written <= 0)
    {
        ErrorString("Could not compress a shader's program data.");
        return false;
    }
    blob.resize_uninitialized(static_cast<size_t>(written));
    programs.platforms.push_back(platform);
    programs.offsets.push_back(static_cast<uint32_t>(programs.blob.size()));
    programs.compressedLengths.push_back(static_cast<uint32_t>(written));
    programs.decompressedLengths.push_back(static_cast<uint32_t>(data.size()));
    const size_t at = programs.blob.size();
    programs.blob.resize_uninitialized(at + blob.size());
    memcpy(programs.blob.data() + at, blob.data(), blob.size());
    return true;
}

// An entry table over entries in order; empty entries take no bytes.
void BuildEntryTable(const std::vector<dynamic_array<uint8_t>>& entries, dynamic_array<uint8_t>& out)
{
    out.clear();
    Put32(out, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        Put32(out, 0);
        Put32(out, 0);
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].empty())
            continue;
        const uint32_t offset = static_cast<uint32_t>(out.size()), length = static_cast<uint32_t>(entries[i].size());
        GrowFor(out, out.size() + entries[i].size());
        memcpy(out.data() + offset, entries[i].data(), length);
        memcpy(out.data() + 4 + 8 * i, &offset, 4);
        memcpy(out.data() + 8 + 8 * i, &length, 4);
    }
}


Material* AddMaterial(ObjectFileWriter& file, int64_t identifier, const JsonPoolValue& entry)
{
    if (!entry.IsObject() || !entry.HasMember("name") || !entry["name"].IsString() || !entry.HasMember("shader") || !entry["shader"].IsString())
    {
        ErrorString("Materials.json: every material needs a name and a shader.");
        return nullptr;
    }
    const auto shader = BuiltShaders().find(entry["shader"].GetString());
    if (shader == BuiltShaders().end())
    {
        ErrorStringFormat("Materials.json: material '%s' names the shader '%s', which the build does not write.", entry["name"].GetString(),
            entry["shader"].GetString());
        return nullptr;
    }
    Material* material = file.CreateObject<Material>(identifier);
    if (material == nullptr)
        return nullptr;
    material->SetName(entry["name"].GetString());
    material->m_Shader = PPtr<Shader>(shader->second);
    auto name = [](const char* text) {
        ShaderPropertyName id = kShaderPropertyNameUnset;
        ShaderPropertyNameInit(id, text);
        return id;
    };
    if (entry.HasMember("colors") && entry["colors"].IsObject())
        for (auto it = entry["colors"].MemberBegin(); it != entry["colors"].MemberEnd(); ++it)
        {
            float c[4] = {0, 0, 0, 1};
            if (it->value.IsArray())
                for (rapidjson::SizeType i = 0; i < std::min<rapidjson::SizeType>(4, it->value.Size()); ++i)
                    c[i] = static_cast<float>(it->value[i].GetDouble());
            material->m_SavedProperties.m_Colors.Insert(name(it->name.GetString()), ColorRGBA(c[0], c[1], c[2], c[3]));
        }
    if (entry.HasMember("floats") && entry["floats"].IsObject())
        for (auto it = entry["floats"].MemberBegin(); it != entry["floats"].MemberEnd(); ++it)
            if (it->value.IsNumber())
                material->m_SavedProperties.m_Floats.Insert(name(it->name.GetString()), static_cast<float>(it->value.GetDouble()));
    if (entry.HasMember("textures") && entry["textures"].IsObject())
        for (auto it = entry["textures"].MemberBegin(); it != entry["textures"].MemberEnd(); ++it)
        {
            Texture2D* texture = it->value.IsString() ? FindBuiltTexture(it->value.GetString()) : nullptr;
            if (texture == nullptr)
            {
                ErrorStringFormat("Materials.json: material '%s' names a texture the build does not write.", entry["name"].GetString());
                return nullptr;
            }
            OrvixTexEnv env;
            env.m_Texture = PPtr<Texture>(texture);
            material->m_SavedProperties.m_TexEnvs.Insert(name(it->name.GetString()), env);
        }
    if (entry.HasMember("keywords") && entry["keywords"].IsString())
        material->m_ShaderKeywords = entry["keywords"].GetString();
    if (entry.HasMember("instancing") && entry["instancing"].IsBool())
        material->m_EnableInstancingVariants = entry["instancing"].GetBool();
    BuiltMaterials()[material->GetName()] = material;
    return material;
}
} // namespace

std::string GetContentFolder()
{
    if (const char* folder = getenv("ORVIX_CONTENT_DIR"))
        return folder;
    return ORVIX_CONTENT_SOURCE_DIR;
}

Shader* AddShaderFromDescription(ObjectFileWriter& file, int64_t identifier, const char* description)
{
    ShaderSource source;
    if (!LoadShaderSource(GetContentFolder() + "/Shaders/" + description, source))
        return nullptr;
    if (!CompileShaderVariantsOnGL(source.variants))
    {
        OrvixDelete(source.parsed, kMemShader);
        return nullptr;
    }
    ShaderBuiltPrograms programs;
    const bool compressed = CompressProgramData(source.programData, kGLES3Platform, programs) && CompressProgramData(source.metalProgramData, kMetalPlatform, programs);
    Shader* shader = compressed ? file.CreateObject<Shader>(identifier) : nullptr;
    if (shader == nullptr)
    {
        OrvixDelete(source.parsed, kMemShader);
        return nullptr;
    }
    shader->SetName(source.parsed->m_Name.c_str());
    shader->SetStoredForm(source.parsed, dynamic_array<uint8_t>(kMemTempAlloc));
    shader->SetBuiltPrograms(programs);
    BuiltShaders()[shader->GetName()] = shader;
    return shader;
}

void BuildProgramData(const std::vector<BuiltShaderVariant>& variants, dynamic_array<uint8_t>& out)
{
    out.clear();
    Put32(out, static_cast<uint32_t>(variants.size()));
    for (size_t i = 0; i < variants.size(); ++i)
    {
        Put32(out, 0);
        Put32(out, 0);
    }
    for (size_t i = 0; i < variants.size(); ++i)
    {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        AppendEntry(variants[i], out);
        const uint32_t length = static_cast<uint32_t>(out.size()) - offset;
        memcpy(out.data() + 4 + 8 * i, &offset, 4);
        memcpy(out.data() + 8 + 8 * i, &length, 4);
    }
}

bool LoadShaderSource(const std::string& path, ShaderSource& out)
{
    JsonPoolDocument document;
    std::string text;
    if (!ParseJson(path, document, text))
        return false;
    if (!document.IsObject() || !document.HasMember("name") || !document["name"].IsString() || !document.HasMember("passes") || !document["passes"].IsArray())
    {
        ErrorStringFormat("'%s' needs a \"name\" and a \"passes\" array.", path.c_str());
        return false;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // Per variant its Metal vertex and fragment entries; they follow the OpenGL ES entries' indices.
    std::vector<dynamic_array<uint8_t>> metalEntries;
    SerializedShader* parsed = OrvixNew<SerializedShader>(kMemShader);
    parsed->m_Name = document["name"].GetString();
    bool ok = ReadProperties(document, parsed->m_PropInfo, path);
    SerializedSubShader sub;
    SetTags(document, sub.m_Tags);
    for (const JsonPoolValue& p : document["passes"].GetArray())
    {
        if (!ok)
            break;
        if (!p.IsObject() || !p.HasMember("glsl") || !p["glsl"].IsString())
        {
            ErrorStringFormat("'%s': every pass needs a \"glsl\" file.", path.c_str());
            ok = false;
            break;
        }
        std::string glsl;
        if (!ReadText(folder + "/" + p["glsl"].GetString(), glsl))
        {
            ok = false;
            break;
        }
        if (glsl.rfind("#version 300 es", 0) != 0)
        {
            ErrorStringFormat("'%s' must start with \"#version 300 es\".", p["glsl"].GetString());
            ok = false;
            break;
        }
        SerializedPass pass;
        pass.m_Type = kSerializedPassNormal;
        pass.m_State.m_Name = p.HasMember("name") && p["name"].IsString() ? p["name"].GetString() : "";
        SetTags(p, pass.m_State.m_Tags);
        ReadState(p, pass.m_State);
        pass.m_ProgramMask = (1u << 1) | (1u << 2);
        for (const std::vector<std::string>& keywords : KeywordCombinations(p))
        {
            BuiltShaderVariant variant;
            variant.shader = parsed->m_Name.c_str();
            variant.pass = pass.m_State.m_Name.c_str();
            for (const std::string& k : keywords)
                variant.keywords += (variant.keywords.empty() ? "" : " ") + k;
            variant.code = VariantCode(glsl, keywords);
            // Both stages name the same entry: the device builds one program from one text.
            SerializedSubProgram record;
            record.m_BlobIndex = static_cast<uint32_t>(out.variants.size());
            record.m_GpuProgramType = kGLES3ProgramType;
            KeywordSetFromText(variant.keywords.c_str(), record.keywords);
            if (std::find(keywords.begin(), keywords.end(), "INSTANCING_ON") != keywords.end())
                pass.m_HasInstancingVariant = true;
            pass.programs[1].m_SubPrograms.push_back(record);
            pass.programs[2].m_SubPrograms.push_back(record);
            // The Metal device's functions of the same variant: one entry per stage.
            MetalProgramLayout layout;
            const std::string glslFile = p["glsl"].GetString();
            if (!MakeMetalProgramLayout(glslFile, glsl, keywords, std::string(parsed->m_Name.c_str()) + " " + pass.m_State.m_Name.c_str() + (keywords.empty() ? "" : " " + variant.keywords), layout))
            {
                ok = false;
                break;
            }
            for (int32_t stage = 1; stage <= 2; ++stage)
            {
                SerializedSubProgram metal = record;
                metal.m_BlobIndex = static_cast<uint32_t>(metalEntries.size());
                metal.m_GpuProgramType = stage == 1 ? kGpuProgramMetalVS : kGpuProgramMetalFS;
                metalEntries.emplace_back(kMemTempAlloc);
                AppendMetalProgramEntry(layout, glslFile, stage == 1, keywords, metalEntries.back());
                pass.programs[stage].m_SubPrograms.push_back(metal);
            }
            out.variants.push_back(variant);
        }
        if (!ok)
            break;
        sub.m_Passes.push_back(pass);
    }
    if (!ok)
    {
        OrvixDelete(parsed, kMemShader);
        return false;
    }
    // The Metal entries sit after as many empty ones as there are OpenGL ES entries.
    const uint32_t glesCount = static_cast<uint32_t>(out.variants.size());
    for (SerializedPass& pass : sub.m_Passes)
        for (int32_t stage = 1; stage <= 2; ++stage)
            for (SerializedSubProgram& record : pass.programs[stage].m_SubPrograms)
                if (record.m_GpuProgramType == kGpuProgramMetalVS || record.m_GpuProgramType == kGpuProgramMetalFS)
                    record.m_BlobIndex += glesCount;
    metalEntries.insert(metalEntries.begin(), glesCount, dynamic_array<uint8_t>(kMemTempAlloc));
    parsed->m_SubShaders.push_back(sub);
    BuildProgramData(out.variants, out.programData);
    BuildEntryTable(metalEntries, out.metalProgramData);
    out.parsed = parsed;
    return true;
}

bool CollectShaderVariants(std::vector<BuiltShaderVariant>& out)
{
    std::vector<std::string> files;
    for (const BuiltinShaderFile& f : kBuiltinShaders)
        files.push_back(f.description);
    for (const char* f : kSharedShaders)
        files.push_back(f);
    for (const char* f : EngineShaderDescriptions())
        files.push_back(f);
    files.push_back(kVideoShaderDescription);
    for (const char* f : UIShaderDescriptions())
        files.push_back(f);
    for (const std::string& f : files)
    {
        ShaderSource source;
        if (!LoadShaderSource(GetContentFolder() + "/Shaders/" + f, source))
            return false;
        OrvixDelete(source.parsed, kMemShader);
        out.insert(out.end(), source.variants.begin(), source.variants.end());
    }
    return true;
}

int32_t AddBuiltinShaders(ObjectFileWriter& resources)
{
    int32_t written = 0;
    for (const BuiltinShaderFile& f : kBuiltinShaders)
    {
        if (!AddShaderFromDescription(resources, f.identifier, f.description))
            return 0;
        ++written;
    }
    return written;
}

int32_t AddSharedShadersAndMaterials(ObjectFileWriter& shared, int64_t firstIdentifier, PreloadData& preload)
{
    // A build starts from nothing: the objects of an earlier build in this process are gone.
    BuiltShaders().clear();
    BuiltMaterials().clear();
    int64_t id = firstIdentifier;
    for (const char* description : kSharedShaders)
    {
        Shader* shader = AddShaderFromDescription(shared, id++, description);
        if (shader == nullptr)
            return 0;
        preload.GetAssetsInternal().push_back(PPtr<Object>(shader));
    }
    const std::string path = GetContentFolder() + "/Materials.json";
    JsonPoolDocument document;
    std::string text;
    if (!ParseJson(path, document, text))
        return 0;
    if (!document.IsArray())
    {
        ErrorStringFormat("'%s' must hold an array of materials.", path.c_str());
        return 0;
    }
    for (const JsonPoolValue& entry : document.GetArray())
    {
        Material* material = AddMaterial(shared, id++, entry);
        if (material == nullptr)
            return 0;
        preload.GetAssetsInternal().push_back(PPtr<Object>(material));
    }
    return static_cast<int32_t>(id - firstIdentifier);
}

Material* FindBuiltMaterial(const char* name)
{
    const auto it = BuiltMaterials().find(name);
    return it == BuiltMaterials().end() ? nullptr : it->second;
}

void SetPlatformMaterials(GameObject& platform)
{
    MeshRenderer* renderer = platform.QueryComponent<MeshRenderer>();
    Material* ring = FindBuiltMaterial("Ring");
    if (renderer == nullptr || ring == nullptr)
        return;
    for (int32_t slot = 0; slot < renderer->GetMaterialCount(); ++slot)
        renderer->SetMaterial(slot, PPtr<Material>(ring));
}

void DescribeShaderNames(ScriptMapper& mapper)
{
    for (const auto& shader : BuiltShaders())
        mapper.AddShader(shader.second->GetInstanceID(), CoreString(shader.first.c_str()));
}
