#pragma once
// Images, image views, the activity indicator and nibs. An image is a PNG file whose size libpng reads;
// the bundle's asset catalog is its "Assets" folder. A nib is an XML property list of our own naming one
// top-level view:
//   <dict><key>class</key><string>UIView|UIImageView</string>
//         <key>frame</key><array><real>x</real><real>y</real><real>w</real><real>h</real></array>
//         <key>image</key><string>bundle PNG, for an image view</string></dict>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Platform/View.h"

namespace host
{
class Bundle;
class Value;

class Image
{
public:
    // Null (with a report) when the file is missing or not a PNG.
    static std::shared_ptr<Image> WithContentsOfFile(const std::string& path);
    // Null when the bytes are not a PNG (no report: callers have their own fallback).
    static std::shared_ptr<Image> WithData(const std::vector<uint8_t>& bytes);
    // The asset catalog's image of that name: "<main bundle>/Assets/<name>.png"; null when absent.
    static std::shared_ptr<Image> Named(const std::string& name);

    // Points: pixels divided by the scale of an "@2x"/"@3x" file name.
    Size GetSize() const { return Size{m_PixelWidth / m_Scale, m_PixelHeight / m_Scale}; }
    double Scale() const { return m_Scale; }
    uint32_t PixelWidth() const { return m_PixelWidth; }
    uint32_t PixelHeight() const { return m_PixelHeight; }
    const std::string& Path() const { return m_Path; }
    // The PNG bytes of an image made from data (empty for one read from a file).
    const std::vector<uint8_t>& PNGRepresentation() const { return m_Data; }

private:
    uint32_t m_PixelWidth = 0, m_PixelHeight = 0;
    std::vector<uint8_t> m_Data;
    double m_Scale = 1;
    std::string m_Path;
};

class ImageView : public View
{
public:
    explicit ImageView(const Rect& frame = Rect()) : View(frame) {}
    explicit ImageView(std::shared_ptr<Image> image);
    const std::shared_ptr<Image>& GetImage() const { return m_Image; }
    void SetImage(std::shared_ptr<Image> image) { m_Image = std::move(image); }

private:
    std::shared_ptr<Image> m_Image;
};

class ActivityIndicatorView : public View
{
public:
    explicit ActivityIndicatorView(int style);
    int Style() const { return m_Style; }
    void StartAnimating() { m_Animating = true; }
    void StopAnimating() { m_Animating = false; }
    bool IsAnimating() const { return m_Animating; }

private:
    int m_Style;
    bool m_Animating = false;
};

// The top-level views of a parsed nib list (images named in it come from the bundle); empty with a
// report when it names no view.
std::vector<std::shared_ptr<View>> NibViewsFromPropertyList(const Value& root, const Bundle& bundle, const std::string& name);
// The top-level views of "<bundle>/<name>.nib"; empty (with a report) when it cannot be read.
std::vector<std::shared_ptr<View>> LoadNibNamed(const Bundle& bundle, const std::string& name);
} // namespace host
