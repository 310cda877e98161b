/*
 * Builds a dynamic font from a Liberation Sans file on the build machine. The font data is read
 * first, then come the shader, the glyph texture, the material that joins these two, and last the
 * font that refers to the material and the texture. A failure at one of these steps returns 0 and
 * leaves the objects created before it in the file.
 */
#include "Tools/ContentBuilder/Build/FontContent.h"

#include <cstdio>
#include <vector>

#include "Modules/Text/Font.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Platform/Services/SystemFonts.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

namespace
{
// Fixed numbers, so that other content can refer to these objects; the default GUI skin looks the
// font up by kBuiltinFontLocalID.
enum : int64_t
{
    kFontMaterialID = 10100,
    kFontShaderID = 10101,
    kFontID = kBuiltinFontLocalID,
    kFontTextureID = 10103,
};
constexpr int32_t kFontSize = 16;
constexpr int32_t kAtlasSize = 256;
const char kDebianLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// Appends in blocks of 64 KB without clearing out first, so callers pass an empty vector. An empty
// file counts as a failure.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    fclose(file);
    return !out.empty();
}

// The regular face of Liberation Sans, where the font system says it is or where Debian puts it.
bool ReadLiberationSans(std::vector<uint8_t>& out)
{
    const SystemFontInfo found = FindSystemFont("Liberation Sans", false, false);
    // A face with another style name is passed over in favour of the fixed path below.
    if (!found.filePath.empty() && found.styleName == "Regular" && ReadWholeFile(found.filePath.c_str(), out))
        return true;
    out.clear();
    if (ReadWholeFile(kDebianLiberationSans, out))
        return true;
    ErrorString("The built-in font needs LiberationSans-Regular.ttf (the fonts-liberation2 package); it was not found.");
    return false;
}
} // namespace

int32_t AddBuiltinFont(ObjectFileWriter& resources)
{
    std::vector<uint8_t> data;
    if (!ReadLiberationSans(data))
        return 0;
    Shader* shader = AddShaderFromDescription(resources, kFontShaderID, "Font.json");
    Texture2D* texture = shader ? resources.CreateObject<Texture2D>(kFontTextureID) : nullptr;
    // A failed shader leaves the texture null too, so this test covers both.
    if (texture == nullptr || !texture->InitTexture(kAtlasSize, kAtlasSize, kTexFormatAlpha8, 0, 1, -1))
        return 0;
    texture->SetName("Font Texture");

    Material* material = resources.CreateObject<Material>(kFontMaterialID);
    if (material == nullptr)
        return 0;
    material->SetName("Font Material");
    material->m_Shader = PPtr<Shader>(shader);
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(mainTex, "_MainTex");
    OrvixTexEnv env;
    env.m_Texture = PPtr<Texture>(texture);
    material->m_SavedProperties.m_TexEnvs.Insert(mainTex, env);

    Font* font = resources.CreateObject<Font>(kFontID);
    if (font == nullptr)
        return 0;
    // The font goes by Arial, here and in its name list, while the embedded data is Liberation
    // Sans.
    font->SetName("Arial");
    font->SetFontSize(kFontSize);
    font->SetDefaultMaterial(PPtr<Material>(material));
    font->SetTexture(PPtr<Texture>(texture));
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    impl.SetFontData(data.data(), data.size());
    dynamic_array<CoreString> names(kMemFont);
    names.push_back(CoreString("Arial", kMemFont));
    impl.SetFontNames(names);
    // The shader, the texture, the material and the font.
    return 4;
}
