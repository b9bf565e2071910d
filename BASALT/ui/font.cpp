#include "font.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cerrno>

#include "core.h"
#include "memory.h"
#include "str.h"

struct Font {
    char face[FONT_FACE_SIZE];
    QFont* handle;  // NULL until FontSet succeeds
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t widthsCached;  // 0 until measured, and again after every change
    int32_t widths[256];   // advance in pixels, by byte value
};

namespace {

// Font faces are known by their first 31 characters.
constexpr int kFaceLimit = 31;
// Larger widths and heights are refused rather than handed to the font engine.
constexpr int kSizeLimit = 4096;
// Measured text widths are capped here, so that positions stay within int.
constexpr int64_t kAdvanceLimit = 1 << 24;

constexpr char kEllipsis[] = "...";
constexpr int kEllipsisLength = 3;
constexpr int kDot = '.';

QFont::StyleStrategy QualityOf(uint32_t flags) {
    if (flags & FONT_SUBPIXEL) return QFont::PreferAntialias;
    if (flags & FONT_ANTIALIASED)
        return QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias);
    return QFont::PreferDefault;
}

// The average character width of a font: the advances of the small letters
// and the blank weighted by how often they occur in English text (the
// weights per thousand that font files use for their own average width).
double AverageWidth(const QFont& font) {
    static constexpr int kWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6, 35, 20,
                                         56, 56, 17, 4,  49,  56, 71, 31, 10, 18, 3, 18, 2};
    constexpr int kBlankWeight = 166;
    QFontMetricsF metrics(font);
    double sum = kBlankWeight * metrics.horizontalAdvance(QLatin1Char(' '));
    for (int letter = 0; letter < 26; ++letter)
        sum += kWeights[letter] *
               metrics.horizontalAdvance(QLatin1Char(static_cast<char>('a' + letter)));
    return sum / 1000;
}

QFont MakeFont(const char* face, int width, int height, uint32_t flags) {
    char family[kFaceLimit + 1];
    StrCopyN(family, face, sizeof(family));
    QFont made(QString::fromLatin1(family));
    // A variable-pitch serif face stands in when the named one is not installed.
    made.setStyleHint(QFont::Serif, QualityOf(flags));
    made.setFixedPitch(false);
    made.setItalic((flags & FONT_ITALIC) != 0);
    made.setWeight(flags & FONT_BOLD ? QFont::Bold : QFont::Normal);
    made.setUnderline((flags & FONT_UNDERLINE) != 0);
    // Every character advances by its own cached width, so pairs are never kerned.
    made.setKerning(false);
    if (flags & FONT_CHAR_HEIGHT) {
        if (height > 0) made.setPixelSize(height);
        return made;
    }
    if (height > 0) {
        // The cell (ascent and descent) is taller than the em by the face's own ratio.
        made.setPixelSize(height);
        double cell = QFontMetricsF(made).height();
        if (cell > 0) made.setPixelSize(std::max(1, qRound(height * height / cell)));
    }
    if (width > 0) {
        double average = AverageWidth(made);
        if (average > 0) made.setStretch(std::clamp(qRound(100.0 * width / average), 1, 4000));
    }
    return made;
}

// The advance widths of the font in use on the painter's device: the cached
// ones, or measured now (into scratch when the object holds no font, since
// the painter's font may change before the next call).
const int32_t* WidthsFor(Font* font, QPainter* painter, int32_t* scratch) {
    if (!painter->isActive()) {
        DebugPrint("Unable to get width for [%s][%d/%.8X]\n", font->face, EBADF,
                   static_cast<unsigned>(EBADF));
        return nullptr;
    }
    if (font->handle && font->widthsCached) return font->widths;
    int32_t* widths = font->handle ? font->widths : scratch;
    QFontMetrics metrics(font->handle ? *font->handle : painter->font(), painter->device());
    for (int c = 0; c < 256; ++c) widths[c] = metrics.horizontalAdvance(QChar(c));
    if (font->handle) font->widthsCached = 1;
    return widths;
}

int IsBreak(unsigned char c) {
    return c == ' ' || c == '\r' || c == '\t';
}

int Fit(const int32_t* widths, int width, const char* text, int ellipsis, int wordBreak) {
    int64_t available = width - (ellipsis ? int64_t{kEllipsisLength} * widths[kDot] : 0);
    int breakAt = -1;
    int taken = 0;
    for (; text[taken] != '\0' && text[taken] != '\n'; ++taken) {
        unsigned char c = static_cast<unsigned char>(text[taken]);
        available -= widths[c];
        if (available < 0) {
            // A line cut at a blank ends right there; one cut inside a word goes
            // back to the word's start when an earlier blank allows it.
            if (wordBreak && !IsBreak(c) && breakAt >= 0) return breakAt;
            return taken;
        }
        if (IsBreak(c)) breakAt = taken;
    }
    return taken;
}

int64_t Advance(const int32_t* widths, const char* text, int count) {
    int64_t advance = 0;
    for (int i = 0; i < count && advance < kAdvanceLimit; ++i)
        advance += widths[static_cast<unsigned char>(text[i])];
    return std::min(advance, kAdvanceLimit);
}

// Draws count characters from (x, baseline), each at the advance the fit
// measured; returns the x after them. Control characters take their width
// and show nothing.
int DrawRun(QPainter* painter, const int32_t* widths, int x, int right, int baseline,
            const char* text, int count) {
    for (int i = 0; i < count && x < right; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || c >= 0xA0)
            painter->drawText(QPoint(x, baseline), QString(QChar(c)));
        x += widths[c];
    }
    return x;
}

// Where the text goes: the box after alignment, the font's ascent (a line is
// drawn from its top) and the first column right of the box.
struct Box {
    int x, y, width, height;
    int ascent;
    int right;
};

// Every line that fits in the box whole is drawn, and the first one always;
// the last one ends with "..." when the text goes on after it. A line that
// takes no character would leave every later line empty as well, so it is
// the last one.
void DrawLines(QPainter* painter, const int32_t* widths, const Box& box, int64_t lineHeight,
               const char* text, int length, int wordBreak) {
    int64_t bottom = int64_t{box.y} + box.height;
    int64_t lineY = box.y;
    int start = 0;
    int last = 0;
    do {
        const char* rest = text + start;
        int count = Fit(widths, box.width, rest, 0, wordBreak);
        // A line cut at a blank or a line end leaves that character out.
        char cut = rest[count];
        int next = start + count + (cut != '\0' && (IsBreak(cut) || cut == '\n'));
        int baseline = static_cast<int>(lineY + box.ascent);
        last = lineY + 2 * lineHeight > bottom || next == start;
        if (last && next < length) {
            count = Fit(widths, box.width, rest, 1, wordBreak);
            int end = DrawRun(painter, widths, box.x, box.right, baseline, rest, count);
            DrawRun(painter, widths, end, box.right, baseline, kEllipsis, kEllipsisLength);
        } else {
            DrawRun(painter, widths, box.x, box.right, baseline, rest, count);
        }
        start = next;
        lineY += lineHeight;
    } while (!last && start < length);
}

}  // namespace

int FontCreate(Font** font) {
    BASALT_CHECK(font);
    *font = static_cast<Font*>(MEM_ALLOC(sizeof(Font)));
    return 1;
}

void FontDestroy(Font** font) {
    BASALT_CHECK(font);
    if (*font == nullptr) return;
    delete (*font)->handle;
    MEM_FREE(*font, sizeof(Font));
}

int FontSet(Font* font, const char* face, int width, int height, uint32_t flags) {
    BASALT_CHECK(font);
    BASALT_CHECK(face);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(qGuiApp != nullptr, "Fonts need a QGuiApplication\n");
    char wanted[FONT_FACE_SIZE];
    StrCopyN(wanted, face, sizeof(wanted));
    if (font->handle && StrEqualNoCase(font->face, wanted) && font->width == width &&
        font->height == height && font->flags == flags)
        return 1;
    StrCopy(font->face, wanted);
    font->width = width;
    font->height = height;
    font->flags = flags;
    font->widthsCached = 0;
    int error = 0;
    QFont* made = nullptr;
    if (width < 0 || height < 0 || width > kSizeLimit || height > kSizeLimit)
        error = EINVAL;
    else if (QFontDatabase::families().isEmpty())
        error = ENOENT;
    else
        made = new QFont(MakeFont(wanted, width, height, flags));
    // The new font is made before the old one goes, so the two never share an address.
    delete font->handle;
    font->handle = made;
    if (made == nullptr) {
        DebugPrint("Unable to create font [%s][%d/%.8X]\n", wanted, error,
                   static_cast<unsigned>(error));
        return 0;
    }
    return 1;
}

const QFont* FontHandle(const Font* font) {
    BASALT_CHECK(font);
    return font->handle;
}

int FontFitText(Font* font, QPainter* painter, int width, const char* text, int ellipsis,
                int wordBreak, int* count) {
    BASALT_CHECK(font);
    BASALT_CHECK(painter);
    BASALT_CHECK(text);
    BASALT_CHECK(count);
    int32_t scratch[256];
    const int32_t* widths = WidthsFor(font, painter, scratch);
    if (widths == nullptr) return 0;
    *count = Fit(widths, width, text, ellipsis == 1, wordBreak == 1);
    return 1;
}

int FontDrawText(Font* font, QPainter* painter, int x, int y, int width, int height,
                 const char* text, QRgb colour, uint32_t flags) {
    BASALT_CHECK(font);
    BASALT_CHECK(painter);
    BASALT_CHECK(text);
    int32_t scratch[256];
    const int32_t* widths = WidthsFor(font, painter, scratch);
    if (widths == nullptr) return 0;

    painter->save();
    if (font->handle) painter->setFont(*font->handle);
    painter->setBackgroundMode(Qt::TransparentMode);
    painter->setPen(QColor(qRed(colour), qGreen(colour), qBlue(colour)));
    QFontMetrics metrics(painter->font(), painter->device());
    int length = StrLength(text);
    int textWidth = static_cast<int>(Advance(widths, text, length));
    int textHeight = metrics.height();
    if (flags & FONT_DRAW_RIGHT) x -= textWidth;
    if (flags & FONT_DRAW_BOTTOM) y -= textHeight;
    if (flags & FONT_DRAW_HCENTRE) x -= textWidth / 2;
    if (flags & FONT_DRAW_VCENTRE) y -= textHeight / 2;
    painter->setClipRect(QRect(x, y, width, height), Qt::IntersectClip);
    Box box{x,
            y,
            width,
            height,
            metrics.ascent(),
            static_cast<int>(std::min<int64_t>(int64_t{x} + width, INT32_MAX))};
    if (flags & FONT_DRAW_WRAP) {
        int64_t lineHeight = font->handle && font->height > 0 ? font->height : textHeight;
        DrawLines(painter, widths, box, std::max<int64_t>(lineHeight, 1), text, length,
                  (flags & FONT_DRAW_WORDBREAK) != 0);
    } else {
        DrawRun(painter, widths, x, box.right, y + box.ascent, text, length);
    }
    painter->restore();
    return 1;
}
