/*
 * Makes Image objects from PNG headers without decoding pixels, and builds views from
 * property-list nibs. An image read from a file remembers its path, one made from data keeps a
 * copy of the bytes. LoadNibNamed finds and parses a nib, then hands the tree to
 * NibViewsFromPropertyList, which loads an image view's picture through the same file reader.
 * Failures come back as a null pointer or an empty list, not as exceptions.
 */
#include "Host/Platform/Image.h"

#include <png.h>

#include "Host/Platform/Bundle.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/PropertyList.h"
#include "Host/Platform/TextInput.h"

namespace host
{
namespace
{
// The marker is looked for in the whole path, not just its last part. A 200-pixel-wide "@2x" image
// measures 100 points.
double ScaleOfFileName(const std::string& path)
{
    if (path.find("@3x") != std::string::npos)
        return 3;
    if (path.find("@2x") != std::string::npos)
        return 2;
    return 1;
}

// The header alone gives the size; a file libpng refuses there is no image.
bool ReadHeader(png_image& image, const std::string& path, const std::vector<uint8_t>* bytes)
{
    // libpng requires a zeroed structure with its version set before a read begins.
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    const int ok = bytes ? png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())
                         : png_image_begin_read_from_file(&image, path.c_str());
    if (!ok)
        return false;
    // No pixel read follows to release libpng's read state, so it is freed here; the width and
    // height stay in the structure.
    png_image_free(&image);
    return image.width > 0 && image.height > 0;
}
} // namespace

std::shared_ptr<Image> Image::WithContentsOfFile(const std::string& path)
{
    png_image header;
    if (path.empty() || !ReadHeader(header, path, nullptr))
    {
        Log(LogLevel::Warning, "The image %s could not be read: %s.", path.c_str(), header.message[0] ? header.message : "no such file");
        return nullptr;
    }
    auto image = std::make_shared<Image>();
    image->m_PixelWidth = header.width;
    image->m_PixelHeight = header.height;
    image->m_Scale = ScaleOfFileName(path);
    image->m_Path = path;
    return image;
}

std::shared_ptr<Image> Image::WithData(const std::vector<uint8_t>& bytes)
{
    png_image header;
    if (bytes.empty() || !ReadHeader(header, std::string(), &bytes))
        return nullptr;
    auto image = std::make_shared<Image>();
    image->m_PixelWidth = header.width;
    image->m_PixelHeight = header.height;
    // The scale keeps its default of 1 and the path stays empty, so the size in points equals the
    // size in pixels.
    image->m_Data = bytes;
    return image;
}

std::shared_ptr<Image> Image::Named(const std::string& name)
{
    const std::string path = Bundle::Main().PathForResource("Assets/" + name, "png");
    // An absent asset returns null here, without the warning that WithContentsOfFile would log.
    return path.empty() ? nullptr : WithContentsOfFile(path);
}

// The View base is initialised before m_Image, so the size is read while the parameter still holds
// the image; the move comes after. A null image gives an empty frame.
ImageView::ImageView(std::shared_ptr<Image> image) : View(image ? Rect(0, 0, image->GetSize().width, image->GetSize().height) : Rect()), m_Image(std::move(image))
{
}

// Style 0 is 37 points square, every other style 20.
ActivityIndicatorView::ActivityIndicatorView(int style) : View(Rect(0, 0, style == 0 ? 37 : 20, style == 0 ? 37 : 20)), m_Style(style)
{
}

std::vector<std::shared_ptr<View>> NibViewsFromPropertyList(const Value& root, const Bundle& bundle, const std::string& name)
{
    const Value* kind = root.GetKind() == Value::Kind::Dictionary ? root.GetDictionary().Find("class") : nullptr;
    if (!kind || !kind->IsString() || (kind->String() != "UIView" && kind->String() != "UIImageView"))
    {
        Log(LogLevel::Error, "The nib %s names no view: its root must be a dictionary whose \"class\" is UIView or UIImageView.", name.c_str());
        return {};
    }
    const Dictionary& d = root.GetDictionary();
    Rect frame;
    // A missing frame, or one that is not an array, leaves the view at a zero rectangle and is not
    // an error.
    if (const Value* f = d.Find("frame"); f && f->GetKind() == Value::Kind::Array)
        frame = RectFromValue(*f);
    std::shared_ptr<View> view;
    if (kind->String() == "UIImageView")
    {
        auto imageView = std::make_shared<ImageView>(frame);
        if (const Value* image = d.Find("image"); image && image->IsString())
            imageView->SetImage(Image::WithContentsOfFile(bundle.PathForResource(image->String(), "")));
        view = imageView;
    }
    else
        view = std::make_shared<View>(frame);
    return {view};
}

std::vector<std::shared_ptr<View>> LoadNibNamed(const Bundle& bundle, const std::string& name)
{
    const std::string path = bundle.PathForResource(name, "nib");
    Value root;
    std::string error;
    // The path is tested first, so the parser runs only on a file that was found; the message
    // below uses the same test to choose its reason.
    if (path.empty() || !ReadPropertyListFile(path, root, error))
    {
        Log(LogLevel::Error, "The nib %s could not be loaded: %s.", name.c_str(), path.empty() ? "no such file" : error.c_str());
        return {};
    }
    return NibViewsFromPropertyList(root, bundle, name);
}
} // namespace host
