// The window's pictures, drawn here at their designed sizes and depths.
#include "windows-recorder/tormixel.h"

#include <cmath>

vcl::TBitmap BackgroundPicture() {
    // 256 shades from deep blue to violet; a trace of a stereo waveform across the middle.
    std::vector<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(qRgb(i / 5, i / 8, 60 + i * 3 / 4));
    vcl::TBitmap bitmap(256, 256, 8, palette);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            bitmap.SetPixel(x, y, static_cast<uint8_t>((x + y) / 4 + 40));
    for (int x = 0; x < 256; ++x) {
        double t = x / 256.0 * 6.2831853;
        int left = 176 + static_cast<int>(10 * std::sin(3 * t) + 5 * std::sin(11 * t));
        int right = 196 + static_cast<int>(8 * std::sin(5 * t + 1) + 4 * std::sin(13 * t));
        for (int y : {left, right})
            if (y >= 0 && y < 256)
                bitmap.SetPixel(x, y, 250);
    }
    return bitmap;
}

vcl::TBitmap RecordGlyph() {
    // The 16 colours of the standard palette; olive (3) is the clear colour.
    const std::vector<QRgb> palette = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
        qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    vcl::TBitmap glyph(32, 16, 4, palette);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            double dx = x - 7.5, dy = y - 7.5, r = std::sqrt(dx * dx + dy * dy);
            uint8_t normal = r < 5.5 ? 9 : r < 6.5 ? 1 : 3;   // red dot, dark rim
            uint8_t disabled = r < 5.5 ? 8 : r < 6.5 ? 7 : 3; // greyed
            glyph.SetPixel(x, y, normal);
            glyph.SetPixel(16 + x, y, disabled);
        }
    }
    return glyph;
}
