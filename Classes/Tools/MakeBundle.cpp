// Lays out the application bundle around a data folder: Info.plist, the launch images the default
// device selects (the first theme's column colours, top to bottom), one data asset and the Data folder.
//
//     skivdorn_bundle <bundle folder> <Info.plist> <Content folder> <data folder>
#include <png.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Colour
{
    float r, g, b;
};

bool Fail(const std::string& message)
{
    fprintf(stderr, "skivdorn_bundle: %s\n", message.c_str());
    return false;
}

bool ReadText(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The column's top and bottom colours of the first theme; grey when the table lacks them.
void ThemeColours(const fs::path& themes, Colour& top, Colour& bottom)
{
    top = bottom = Colour{0.5f, 0.5f, 0.5f};
    std::string text;
    rapidjson::Document d;
    if (!ReadText(themes, text) || d.Parse(text.c_str()).HasParseError() || !d.IsObject() || !d.HasMember("themes") || !d["themes"].IsArray() ||
        d["themes"].Empty())
        return;
    const rapidjson::Value& theme = d["themes"][0];
    auto read = [&](const char* key, Colour& c) {
        if (!theme.IsObject() || !theme.HasMember(key) || !theme[key].IsObject() || !theme[key].HasMember("colors"))
            return;
        const rapidjson::Value& colors = theme[key]["colors"];
        if (!colors.IsObject() || !colors.HasMember("_ColorA") || !colors["_ColorA"].IsArray() || colors["_ColorA"].Size() < 3)
            return;
        const rapidjson::Value& a = colors["_ColorA"];
        if (a[0].IsNumber() && a[1].IsNumber() && a[2].IsNumber())
            c = Colour{a[0].GetFloat(), a[1].GetFloat(), a[2].GetFloat()};
    };
    read("blendStart", top);
    read("blendEnd", bottom);
}

uint8_t Byte(float v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255.0f + 0.5f); }

bool WriteGradient(const fs::path& path, int width, int height, Colour top, Colour bottom)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return Fail("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        fclose(file);
        return Fail("cannot encode " + path.string());
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y)
    {
        const float t = height > 1 ? static_cast<float>(y) / static_cast<float>(height - 1) : 0.0f;
        const uint8_t rgb[3] = {Byte(top.r + (bottom.r - top.r) * t), Byte(top.g + (bottom.g - top.g) * t), Byte(top.b + (bottom.b - top.b) * t)};
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<size_t>(x) * 3 + c] = rgb[c];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(file) == 0 || Fail("cannot write " + path.string());
}

bool Copy(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error || Fail("cannot copy " + from.string() + " to " + to.string() + ": " + error.message());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: skivdorn_bundle <bundle folder> <Info.plist> <Content folder> <data folder>\n");
        return 1;
    }
    const fs::path bundle = argv[1], info = argv[2], content = argv[3], data = argv[4];
    std::error_code error;
    fs::create_directories(bundle / "Assets", error);
    if (error)
    {
        Fail("cannot make " + bundle.string() + ": " + error.message());
        return 1;
    }
    Colour top, bottom;
    ThemeColours(content / "Game" / "Themes.json", top, bottom);
    // The default device is a 375 x 667 point phone at scale 2: the asset catalog's image comes first,
    // the loose file of its size class after it.
    const bool ok = Copy(info, bundle / "Info.plist") && WriteGradient(bundle / "Assets" / "LaunchImage~667h.png", 750, 1334, top, bottom) &&
                    WriteGradient(bundle / "LaunchImage-800-667h@2x.png", 750, 1334, top, bottom) &&
                    Copy(content / "Game" / "Strings.csv", bundle / "Assets" / "Strings.csv");
    if (!ok)
        return 1;
    // The data folder stays where the content build writes it; the bundle points at it.
    const fs::path link = bundle / "Data";
    fs::remove(link, error);
    fs::create_directory_symlink(fs::relative(data, bundle), link, error);
    if (error)
    {
        Fail("cannot link " + link.string() + ": " + error.message());
        return 1;
    }
    return 0;
}
