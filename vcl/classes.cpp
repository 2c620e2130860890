// Colours, fonts, bitmaps, Format and the file stream.
#include "vcl/classes.h"

namespace vcl {

// Red is the high byte and blue the low one: clYellow, 0xFFFF00, gives red 255, green 255, blue 0.
QColor ToQColor(TColor c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

QFont TFont::toQFont() const {
    QFont f(QString::fromStdString(Name));
    f.setStyleHint(QFont::SansSerif);
    // The sign picks the unit: -13 is 13 pixels, 13 is 13 points, and 0 leaves Qt's default size.
    if (Height < 0)
        f.setPixelSize(-Height);
    else if (Height > 0)
        f.setPointSize(Height);
    f.setBold((Style & fsBold) != 0);
    f.setItalic((Style & fsItalic) != 0);
    f.setUnderline((Style & fsUnderline) != 0);
    return f;
}

TBitmap::TBitmap(int width, int height, int bitsPerPixel, const std::vector<QRgb>& palette)
    : image_(width, height, QImage::Format_Indexed8), bits_(bitsPerPixel) {
    QList<QRgb> table(palette.begin(), palette.end());
    // The table gets exactly 2^bitsPerPixel entries, so 4 bits make 16: a short palette is filled
    // up with black, a longer one is cut.
    table.resize(1 << bitsPerPixel, qRgb(0, 0, 0));
    image_.setColorTable(table);
    // A new QImage holds uninitialised pixels, so all start at index 0.
    image_.fill(0);
}

std::string Format(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign that ends the format has no conversion after it and is copied as plain
        // text.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
            continue;
        }
        // Too few arguments raise an exception; surplus ones are ignored. %% takes no argument, so
        // it leaves next alone.
        if (next >= args.size())
            throw Exception("Format '" + std::string(format) +
                            "' invalid or incompatible with argument");
        const FormatArg& arg = args[next++];
        // The held type must fit the conversion: a number given to %s raises an exception instead
        // of being converted.
        if (conversion == 'd' && std::holds_alternative<int64_t>(arg))
            out += std::to_string(std::get<int64_t>(arg));
        else if (conversion == 's' && std::holds_alternative<std::string>(arg))
            out += std::get<std::string>(arg);
        else
            throw Exception("Format '" + std::string(format) +
                            "' invalid or incompatible with argument");
    }
    return out;
}

TFileStream::TFileStream(std::string_view fileName, TFileMode mode) {
    // Checking is off so that a failure reaches IoResult below and can be raised as an exception
    // that names the file.
    dos::IoCheckOff();
    if (mode == fmCreate)
        dos::Rewrite(file_, fileName, 1);
    else
        dos::Reset(file_, fileName, 1);
    if (dos::IoResult() != 0) {
        if (mode == fmCreate)
            throw EFCreateError("Cannot create file " + std::string(fileName));
        throw Exception("Cannot open file " + std::string(fileName));
    }
}

TFileStream::~TFileStream() {
    // A failed close goes unreported, since a destructor must not throw.
    dos::IoCheckOff();
    dos::Close(file_);
    (void)dos::IoResult();
}

uint32_t TFileStream::Write(const void* buffer, uint32_t count) {
    dos::IoCheckOff();
    uint32_t written = dos::BlockWrite(file_, buffer, count);
    (void)dos::IoResult(); // the count tells what reached the file
    return written;
}

uint32_t TFileStream::Position() {
    dos::IoCheckOff();
    uint32_t position = dos::FilePos(file_);
    // A failed query also yields 0, so 0 does not prove that the stream is at its start.
    return dos::IoResult() == 0 ? position : 0;
}

} // namespace vcl
