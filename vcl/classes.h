// The class library's basics: exceptions, colours and fonts, bitmaps, Format and the file
// stream.
#pragma once

#include "platform/dos/dos.h"

#include <QColor>
#include <QFont>
#include <QImage>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vcl {

// The base of the library's exceptions; its message is what the default error box shows.
struct Exception : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct EFCreateError : Exception {
    using Exception::Exception;
};
struct EMCIDeviceError : Exception {
    using Exception::Exception;
};

// Colours as RGB.
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWindowText = 0x000000;
constexpr TColor clYellow = 0xFFFF00;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBtnFace = 0xC0C0C0;
QColor ToQColor(TColor c);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

// A font as a form resource gives it: a negative height is the character height in pixels.
struct TFont {
    std::string Name = "System";
    int Height = -13;
    TColor Color = clWindowText;
    unsigned Style = 0;
    QFont toQFont() const;
};

// A bitmap with its colour depth (bits a pixel, 1 to 8): at most 2^depth palette entries.
class TBitmap {
  public:
    TBitmap() = default;
    TBitmap(int width, int height, int bitsPerPixel, const std::vector<QRgb>& palette);
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }
    int BitsPerPixel() const { return bits_; }
    void SetPixel(int x, int y, uint8_t index) { image_.setPixel(x, y, index); }
    const QImage& image() const { return image_; }
    bool Empty() const { return image_.isNull(); }

  private:
    QImage image_;
    int bits_ = 0;
};

// Format with %d (an integer), %s (a text) and %% (a percent sign).
using FormatArg = std::variant<int64_t, std::string>;
std::string Format(std::string_view format, const std::vector<FormatArg>& args);

// A file stream on a DOS name. Create mode makes a new empty file or truncates one; a file
// that cannot be created raises EFCreateError "Cannot create file NAME".
enum TFileMode { fmCreate, fmOpenReadWrite };

class TFileStream {
  public:
    TFileStream(std::string_view fileName, TFileMode mode);
    ~TFileStream(); // closes the file
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    // Bytes that reached the file (fewer on a full disk).
    uint32_t Write(const void* buffer, uint32_t count);
    uint32_t Position();

  private:
    dos::File file_;
};

} // namespace vcl
