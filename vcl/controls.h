// The controls a form holds: image, label, bitmap button, push button, panel.
#pragma once

#include "vcl/classes.h"
#include "vcl/forms.h"

#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include <string>

namespace vcl {

// Common settings of a control on its parent, in the parent's client pixels.
template <class Base> class TControl : public Base {
  public:
    explicit TControl(QWidget* parent) : Base(parent) {}
    void SetBounds(int left, int top, int width, int height) {
        Base::setGeometry(left, top, width, height);
    }
    int Left() const { return Base::x(); }
    int Top() const { return Base::y(); }
    int Width() const { return Base::width(); }
    int Height() const { return Base::height(); }
    bool Visible() const { return Base::isVisibleTo(Base::parentWidget()); }
    void Show() { Base::show(); }
    void Hide() { Base::hide(); }
    // Paints the control at once, without waiting for the message loop.
    void Repaint() { Base::repaint(); }
};

enum TAlign { alNone, alClient };

class TImage : public TControl<QWidget> {
  public:
    explicit TImage(QWidget* parent);
    void SetPicture(const TBitmap& picture);
    const TBitmap& Picture() const { return picture_; }
    bool Stretch = false;
    bool AutoSize = false;
    void SetAlign(TAlign align);
    TAlign Align() const { return align_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    TBitmap picture_;
    TAlign align_ = alNone;
};

class TLabel : public TControl<QWidget> {
  public:
    explicit TLabel(QWidget* parent);
    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }
    void SetFont(const TFont& font);
    const TFont& Font() const { return font_; }
    void SetAutoSize(bool on);
    bool AutoSize() const { return autoSize_; }
    bool Transparent = true;
    // The canvas's width of a text in this label's font, in pixels.
    int TextWidth(const std::string& text) const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void fit();
    std::string caption_;
    TFont font_;
    bool autoSize_ = true;
};

class TButton : public TControl<QPushButton> {
  public:
    explicit TButton(QWidget* parent);
    TNotifyEvent OnClick;
    void SetCaption(const std::string& caption);
    std::string Caption() const;
};

// A button with a glyph: a bitmap of NumGlyphs images side by side (normal, disabled).
class TBitBtn : public TButton {
  public:
    explicit TBitBtn(QWidget* parent) : TButton(parent) {}
    void SetGlyph(const TBitmap& glyph, int numGlyphs);
    const TBitmap& Glyph() const { return glyph_; }
    int NumGlyphs() const { return numGlyphs_; }

  private:
    TBitmap glyph_;
    int numGlyphs_ = 1;
};

class TPanel : public TControl<QFrame> {
  public:
    explicit TPanel(QWidget* parent);
};

} // namespace vcl
