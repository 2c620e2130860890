// Image, label, buttons and panel on Qt widgets.
#include "vcl/controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace vcl {

// ---------------------------------------------------------------- image

TImage::TImage(QWidget* parent) : TControl<QWidget>(parent) {}

void TImage::SetPicture(const TBitmap& picture) {
    picture_ = picture;
    // The control takes the picture's size only when nothing else decides it. AutoSize and Stretch
    // are plain fields, so they must be set before this call to count here.
    if (AutoSize && !Stretch && align_ == alNone)
        resize(picture.Width(), picture.Height());
    update();
}

void TImage::SetAlign(TAlign align) {
    align_ = align;
    if (align == alClient && parentWidget()) {
        setGeometry(parentWidget()->rect());
        // A child gets no event of its own when its parent is resized, so the image watches the
        // parent's events to keep filling it.
        parentWidget()->installEventFilter(this);
    }
}

bool TImage::eventFilter(QObject* watched, QEvent* e) {
    // The filter stays installed when the alignment goes back to alNone; the test of align_ then
    // makes it do nothing.
    if (watched == parentWidget() && e->type() == QEvent::Resize && align_ == alClient)
        setGeometry(parentWidget()->rect());
    // False lets the parent handle the event as usual.
    return false;
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.Empty())
        return;
    QPainter p(this);
    if (Stretch)
        p.drawImage(rect(), picture_.image());
    else
        p.drawImage(QPoint(0, 0), picture_.image());
}

// ---------------------------------------------------------------- label

TLabel::TLabel(QWidget* parent) : TControl<QWidget>(parent) {
    // Mouse events go to whatever lies under the label, as if it were not there.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A form hands over its whole font, copied now, so a later TForm::SetFont does not reach this
    // label. Any other parent gives only the family name; height, colour and style keep TFont's
    // defaults.
    if (auto* form = dynamic_cast<TForm*>(parent))
        font_ = form->Font();
    else if (parent)
        font_.Name = parent->font().family().toStdString();
}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    fit();
    update();
}

void TLabel::SetFont(const TFont& font) {
    font_ = font;
    fit();
    update();
}

// Switching it off keeps the size reached so far; switching it on fits the label at once.
void TLabel::SetAutoSize(bool on) {
    autoSize_ = on;
    fit();
}

int TLabel::TextWidth(const std::string& text) const {
    return QFontMetrics(font_.toQFont()).horizontalAdvance(QString::fromStdString(text));
}

void TLabel::fit() {
    if (autoSize_)
        resize(TextWidth(caption_), QFontMetrics(font_.toQFont()).height());
}

void TLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!Transparent)
        p.fillRect(rect(), palette().window());
    p.setFont(font_.toQFont());
    p.setPen(ToQColor(font_.Color));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromStdString(caption_));
}

// ---------------------------------------------------------------- buttons

TButton::TButton(QWidget* parent) : TControl<QPushButton>(parent) {
    // OnClick is looked up at each click, so it can be assigned or changed after construction.
    QObject::connect(this, &QPushButton::clicked, [this] { Dispatch(OnClick); });
}

void TButton::SetCaption(const std::string& caption) {
    setText(QString::fromStdString(caption));
}

std::string TButton::Caption() const {
    return text().toStdString();
}

namespace {

// One glyph cut from the strip; the colour of its bottom-left pixel shows through.
QPixmap GlyphImage(const QImage& strip, int index, int width) {
    // ARGB32 is needed for the clearing below: a palette image would take setPixel's value as an
    // index, not as a colour.
    QImage glyph =
        strip.copy(index * width, 0, width, strip.height()).convertToFormat(QImage::Format_ARGB32);
    // Read once before the loop, because the loop clears this very pixel at the start of the last
    // row and the rest of that row still needs the colour.
    QRgb clear = glyph.pixel(0, glyph.height() - 1);
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (glyph.pixel(x, y) == clear)
                glyph.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(glyph);
}

} // namespace

void TBitBtn::SetGlyph(const TBitmap& glyph, int numGlyphs) {
    glyph_ = glyph;
    numGlyphs_ = numGlyphs < 1 ? 1 : numGlyphs;
    // A strip 32 pixels wide with 2 glyphs gives images 16 wide.
    int width = glyph.Width() / numGlyphs_;
    QIcon icon;
    icon.addPixmap(GlyphImage(glyph.image(), 0, width), QIcon::Normal);
    // Images past the second are not used. With a single image, Qt derives the disabled look from
    // the normal one.
    if (numGlyphs_ > 1)
        icon.addPixmap(GlyphImage(glyph.image(), 1, width), QIcon::Disabled);
    setIcon(icon);
    setIconSize(QSize(width, glyph.Height()));
}

// ---------------------------------------------------------------- panel

TPanel::TPanel(QWidget* parent) : TControl<QFrame>(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    // A child widget does not fill its background by default; without this the palette colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
}

} // namespace vcl
