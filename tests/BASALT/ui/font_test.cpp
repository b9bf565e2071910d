/*
 * Tests the font object and the text drawing and measuring built on it, by painting into images in
 * memory and comparing pixels. Expected pictures are mostly produced by the same drawing function
 * in its simplest form, one line without flags, so alignment, clipping and wrapping are checked
 * against plain drawing rather than against stored images. Text widths come from Qt's metrics for
 * the font under test, which lets cases say "as wide as this text" instead of naming pixels. Tests
 * that only set fonts create their own object; the others share a fixture with a font of fixed
 * line height.
 */
#include "font.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <cmath>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "memory.h"

namespace {

// A face that every machine of the project has (install-deps), so that widths
// and pictures are the same everywhere.
constexpr char kFace[] = "Liberation Sans";
constexpr QRgb kBlack = 0x000000;
// Has no alpha bits, while QImage::pixel returns them set for this image format; comparisons
// therefore mask the pixel with 0xFFFFFF first.
constexpr QRgb kWhite = 0xFFFFFF;

QImage Canvas(int width = 400, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(kWhite);
    return image;
}

// The bounding box of every pixel that is not white.
QRect Ink(const QImage& image) {
    // Starts as a null rectangle, which uniting ignores, so a blank image gives an empty result
    // and the first dark pixel sets the corner.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) != kWhite) ink |= QRect(x, y, 1, 1);
    return ink;
}

// The picture with everything outside box made white.
QImage Masked(const QImage& image, const QRect& box) {
    // The copy shares its pixels with the original until the first setPixel separates them, so the
    // caller's image stays as it was.
    QImage masked = image;
    for (int y = 0; y < masked.height(); ++y)
        for (int x = 0; x < masked.width(); ++x)
            if (!box.contains(x, y)) masked.setPixel(x, y, 0xFF000000 | kWhite);
    return masked;
}

// The debug lines written while it lives, in a log file of its own.
class DebugCapture {
public:
    // The process number in the name keeps test programs running at the same time from writing
    // into each other's log.
    DebugCapture() : path_(testing::TempDir() + "font-debug-" + std::to_string(getpid()) + ".log") {
        DebugSetOutput(path_.c_str(), DEBUG_LOGFILE);
    }
    ~DebugCapture() {
        // Output is switched off before the file is removed, so that no later debug line goes to
        // it.
        DebugSetOutput("", 0);
        std::remove(path_.c_str());
    }
    std::string Text() const {
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
};

class FontTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FontCreate(&font_), 1);
        // A cell height of 18 pixels: lines are 18 pixels apart.
        ASSERT_EQ(FontSet(font_, kFace, 0, kLine, 0), 1);
    }
    void TearDown() override { FontDestroy(&font_); }

    // Width of text on one line, measured by the font's own metrics, one
    // character after another.
    int WidthOf(const std::string& text) const {
        // Measuring against an image, the kind of device that the tests draw on, keeps the
        // resolution the same for widths and pictures.
        QImage device = Canvas(1, 1);
        QFontMetrics metrics(*FontHandle(font_), &device);
        int width = 0;
        // Adding up single advances leaves out kerning, which measuring the whole string might
        // apply. The unsigned type makes bytes above 0x7F Latin-1 characters instead of negative
        // numbers.
        for (unsigned char c : text) width += metrics.horizontalAdvance(QChar(c));
        return width;
    }
    int CellHeight() const { return QFontMetrics(*FontHandle(font_)).height(); }

    QImage Draw(int x, int y, int width, int height, const char* text, uint32_t flags,
                QRgb colour = kBlack) {
        QImage image = Canvas();
        QPainter painter(&image);
        EXPECT_EQ(FontDrawText(font_, &painter, x, y, width, height, text, colour, flags), 1);
        return image;
    }

    int Fit(const char* text, int width, int ellipsis, int wordBreak) {
        QImage image = Canvas(1, 1);
        QPainter painter(&image);
        // A count that FontFitText failed to write stays at -1, which no case expects.
        int count = -1;
        EXPECT_EQ(FontFitText(font_, &painter, width, text, ellipsis, wordBreak, &count), 1);
        return count;
    }

    // The height given to FontSet in SetUp and thereby the distance between wrapped lines; box
    // heights in the tests are multiples of it.
    static constexpr int kLine = 18;
    Font* font_ = nullptr;
};

TEST(FontSetTest, SameArgumentsKeepTheFontAndEveryChangeMakesANewOne) {
    Font* font = nullptr;
    ASSERT_EQ(FontCreate(&font), 1);
    EXPECT_EQ(FontHandle(font), nullptr);
    ASSERT_EQ(FontSet(font, kFace, 6, 14, FONT_BOLD), 1);
    const QFont* first = FontHandle(font);
    ASSERT_NE(first, nullptr);
    // The face name is compared without regard to case, so this counts as the same request and
    // keeps the QFont at the same address.
    EXPECT_EQ(FontSet(font, "LIBERATION sans", 6, 14, FONT_BOLD), 1);
    EXPECT_EQ(FontHandle(font), first);

    struct Change {
        const char* name;
        const char* face;
        int width, height;
        uint32_t flags;
    };
    const Change changes[] = {
        {"face", "Liberation Serif", 6, 14, FONT_BOLD},
        {"width", kFace, 7, 14, FONT_BOLD},
        {"height", kFace, 6, 15, FONT_BOLD},
        {"flags", kFace, 6, 14, FONT_BOLD | FONT_ITALIC},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Goes back to the same starting point, so each row differs from the font before it in
        // exactly one argument.
        ASSERT_EQ(FontSet(font, kFace, 6, 14, FONT_BOLD), 1);
        // Used for comparing addresses only; the QFont behind it may be gone after the next
        // FontSet.
        const QFont* before = FontHandle(font);
        ASSERT_EQ(FontSet(font, change.face, change.width, change.height, change.flags), 1);
        EXPECT_NE(FontHandle(font), before);
    }
    FontDestroy(&font);
    EXPECT_EQ(font, nullptr);
}

TEST(FontSetTest, StyleFlagsShapeTheFont) {
    struct Case {
        uint32_t flags;
        bool italic, bold, underline;
        QFont::StyleStrategy strategy;
    };
    // Antialiasing alone also forbids subpixel rendering; FONT_SUBPIXEL lifts that, which leaves
    // PreferAntialias. One font object goes through all rows, so a style left over from the row
    // before would show.
    const Case cases[] = {
        {0, false, false, false, QFont::PreferDefault},
        {FONT_ITALIC, true, false, false, QFont::PreferDefault},
        {FONT_BOLD, false, true, false, QFont::PreferDefault},
        {FONT_UNDERLINE | FONT_ANTIALIASED, false, false, true,
         QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoSubpixelAntialias)},
        {FONT_ANTIALIASED | FONT_SUBPIXEL, false, false, false, QFont::PreferAntialias},
    };
    Font* font = nullptr;
    FontCreate(&font);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(FontSet(font, kFace, 0, 14, c.flags), 1);
        const QFont& made = *FontHandle(font);
        EXPECT_EQ(made.italic(), c.italic);
        EXPECT_EQ(made.weight(), c.bold ? QFont::Bold : QFont::Normal);
        EXPECT_EQ(made.underline(), c.underline);
        EXPECT_EQ(made.styleStrategy(), c.strategy);
        // QFontInfo tells which face was really found, while the QFont would merely repeat the
        // name asked for.
        EXPECT_EQ(QFontInfo(made).family(), kFace);
    }
    FontDestroy(&font);
}

TEST(FontSetTest, HeightIsTheCellOrTheCharacterHeight) {
    struct Case {
        const char* name;
        int width, height;
        uint32_t flags;
        int cellHeight;  // ascent and descent, 0 when not checked
        int pixelSize;   // em height, 0 when not checked
    };
    // Without FONT_CHAR_HEIGHT the height covers ascent and descent together, and a width given
    // with it must not change that. With the flag the height is the em size, and the width has no
    // effect.
    const Case cases[] = {
        {"cell height", 0, 14, 0, 14, 0},
        {"tall cell height", 0, 40, 0, 40, 0},
        {"stretched cell", 10, 22, FONT_BOLD, 22, 0},
        {"character height", 0, 20, FONT_CHAR_HEIGHT, 0, 20},
        {"character height ignores the width", 9, 20, FONT_CHAR_HEIGHT, 0, 20},
    };
    Font* font = nullptr;
    FontCreate(&font);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(FontSet(font, kFace, c.width, c.height, c.flags), 1);
        const QFont& made = *FontHandle(font);
        if (c.cellHeight) {
            // Rounding of the metrics may cost a pixel, so the cell height is allowed to be off by
            // one; the em height below is set directly and must be exact.
            EXPECT_NEAR(QFontMetrics(made).height(), c.cellHeight, 1);
        }
        if (c.pixelSize) {
            EXPECT_EQ(made.pixelSize(), c.pixelSize);
        }
    }
    FontDestroy(&font);
}

TEST(FontSetTest, WidthIsTheAverageWidthOfEnglishText) {
    const QString sentence = QStringLiteral("the filter compresses the pages of this web server");
    Font* font = nullptr;
    FontCreate(&font);
    for (int width : {4, 6, 10, 16}) {
        SCOPED_TRACE(width);
        ASSERT_EQ(FontSet(font, kFace, width, 22, 0), 1);
        // The sentence has 50 characters, so a width of 10 asks for about 500 pixels in all; with
        // the tolerance of a tenth, 450 to 550 pass.
        double average = QFontMetricsF(*FontHandle(font)).horizontalAdvance(sentence) /
                         static_cast<double>(sentence.size());
        EXPECT_NEAR(average, width, width * 0.1);
    }
    FontDestroy(&font);
}

TEST(FontSetTest, ArialIsDrawnWithItsMetricTwin) {
    Font* font = nullptr;
    FontCreate(&font);
    ASSERT_EQ(FontSet(font, "Arial", 6, 14, 0), 1);
    EXPECT_EQ(QFontInfo(*FontHandle(font)).family(), kFace);
    FontDestroy(&font);
}

TEST(FontSetTest, RefusedSizesLeaveNoFontAndLaterSetsSucceed) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{-1, 14}, {6, -14}, {5000, 14}, {6, 5000}};
    Font* font = nullptr;
    FontCreate(&font);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // A valid font comes first, so the refused call has one to drop and the null handle below
        // means something.
        ASSERT_EQ(FontSet(font, kFace, 6, 14, 0), 1);
        // Created after the valid call and anew for each row, so the log holds nothing but the
        // line of the first refusal.
        DebugCapture debug;
        EXPECT_EQ(FontSet(font, kFace, c.width, c.height, 0), 0);
        EXPECT_EQ(debug.Text(), "Unable to create font [Liberation Sans][22/00000016]\n");
        EXPECT_EQ(FontHandle(font), nullptr);
        // The same arguments again must be refused again. If the failed request were remembered as
        // the current one, this call would count as unchanged and report success.
        EXPECT_EQ(FontSet(font, kFace, c.width, c.height, 0), 0);
    }
    EXPECT_EQ(FontSet(font, kFace, 6, 14, 0), 1);
    FontDestroy(&font);
}

TEST(FontSetTest, DestroyGivesBackTheObject) {
    MemStats before{};
    MemGetStats(&before);
    Font* font = nullptr;
    FontCreate(&font);
    FontSet(font, kFace, 0, 14, 0);
    FontDestroy(&font);
    EXPECT_EQ(font, nullptr);
    // Destroying twice is allowed, because the first call has cleared the pointer.
    FontDestroy(&font);
    MemStats after{};
    MemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

TEST_F(FontTest, FitCountsWhatFitsInTheWidth) {
    struct Case {
        const char* name;
        const char* text;
        const char* widthOf;  // the width is this text's, plus extra pixels
        int extra;
        int ellipsis, wordBreak;
        int count;
    };
    // With word breaks the count goes back from the cut to a blank or TAB: 8 characters of "hello
    // world" fit, and 5 remain. If the cut itself falls on a blank, as after "aaa bbb", nothing is
    // taken back and the count stays 7. A word without a blank is cut where the width ends, since
    // going back would leave nothing.
    const Case cases[] = {
        {"exact fit takes every character", "hello", "hello", 0, 0, 0, 5},
        {"a pixel short leaves the last out", "hello", "hello", -1, 0, 0, 4},
        {"a line feed ends the fit", "ab\ncd", "abcdefgh", 0, 0, 0, 2},
        {"ellipsis keeps room for three dots", "hello world", "hel...", 0, 1, 0, 3},
        {"cut inside a word without word breaks", "hello world", "hello wo", 0, 0, 0, 8},
        {"word break goes back to the blank", "hello world", "hello wo", 0, 0, 1, 5},
        {"TAB is a break position", "hello\tworld", "hello\two", 0, 0, 1, 5},
        {"a word with no blank is cut inside", "helloworld", "hello", 0, 0, 1, 5},
        {"a cut at a blank keeps the words before it", "aaa bbb ccc", "aaa bbb", 0, 0, 1, 7},
        {"word break leaves a whole fit alone", "hello world", "hello world", 0, 0, 1, 11},
        {"no width, no characters", "hello", "", 0, 0, 0, 0},
        {"negative width", "hello", "", -5, 1, 1, 0},
        {"empty text", "", "hello", 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fit(c.text, WidthOf(c.widthOf) + c.extra, c.ellipsis, c.wordBreak), c.count);
    }
}

TEST_F(FontTest, AlignmentMovesTheTextByItsWidthAndHeight) {
    const char* text = "Version 1.0 - Release";
    const int width = WidthOf(text);
    const int height = CellHeight();
    // Shifts in half extents: -2 is the whole width or height, -1 half of it.
    auto shift = [](int halves, int extent) {
        // Both operators round towards zero, so -3 halves of 141 pixels are -141 - 70 = -211. A
        // whole extent is taken undivided, since twice the half of 141 would be only 140.
        return halves / 2 * extent + halves % 2 * (extent / 2);
    };
    struct Case {
        const char* name;
        uint32_t flags;
        int xHalves, yHalves;
    };
    const Case cases[] = {
        {"top left", 0, 0, 0},
        {"right edge", FONT_DRAW_RIGHT, -2, 0},
        {"bottom edge", FONT_DRAW_BOTTOM, 0, -2},
        {"centre", FONT_DRAW_HCENTRE | FONT_DRAW_VCENTRE, -1, -1},
        {"right and bottom", FONT_DRAW_RIGHT | FONT_DRAW_BOTTOM, -2, -2},
        {"right edge and centre add up", FONT_DRAW_RIGHT | FONT_DRAW_HCENTRE, -3, 0},
    };
    const int x = 300, y = 120;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage aligned = Draw(x, y, 350, 60, text, c.flags);
        QImage expected =
            Draw(x + shift(c.xHalves, width), y + shift(c.yHalves, height), 350, 60, text, 0);
        // Two blank pictures would also be equal, so the text must have left some ink.
        EXPECT_FALSE(Ink(aligned).isEmpty());
        EXPECT_TRUE(aligned == expected);
    }
}

TEST_F(FontTest, TextIsClippedToTheMovedBox) {
    const char* text = "MMMMMMMMMMMMMMMM";
    struct Case {
        const char* name;
        int x, y, width, height;
        uint32_t flags;
        QRect box;  // where the text may show
    };
    const int textWidth = WidthOf(text);
    const int cell = CellHeight();
    // Alignment moves the box by the size of the text, not by the size of the box. With
    // FONT_DRAW_RIGHT the box starts at 300 - textWidth and is still 50 wide, so the start of the
    // text shows and its end is cut off.
    const Case cases[] = {
        {"narrow box cuts the right end", 20, 20, 50, 40, 0, QRect(20, 20, 50, 40)},
        {"low box cuts the bottom", 20, 20, 300, 9, 0, QRect(20, 20, 300, 9)},
        {"right edge box shows the start", 300, 20, 50, 40, FONT_DRAW_RIGHT,
         QRect(300 - textWidth, 20, 50, 40)},
        {"bottom edge box", 20, 60, 300, 9, FONT_DRAW_BOTTOM, QRect(20, 60 - cell, 300, 9)},
        {"wrapped lines stay in the box", 20, 20, 50, 2 * kLine, FONT_DRAW_WRAP,
         QRect(20, 20, 50, 2 * kLine)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage clipped = Draw(c.x, c.y, c.width, c.height, text, c.flags);
        QRect ink = Ink(clipped);
        EXPECT_FALSE(ink.isEmpty());
        EXPECT_TRUE(c.box.contains(ink))
            << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        // Wrapped text is left out, because the comparison below draws everything on a single
        // line.
        if (!(c.flags & FONT_DRAW_WRAP)) {
            // Inside the box, exactly what an unclipped drawing shows there.
            QImage whole = Draw(c.box.x(), c.box.y(), 400, 200, text, 0);
            EXPECT_TRUE(Masked(whole, c.box) == clipped);
        }
    }
}

TEST_F(FontTest, WrappedTextIsDrawnLineByLine) {
    struct Case {
        const char* name;
        const char* text;
        std::string widthOf;  // the box width is this text's
        double lines;         // box height in lines
        uint32_t flags;
        std::vector<std::string> drawn;
    };
    const uint32_t words = FONT_DRAW_WRAP | FONT_DRAW_WORDBREAK;
    // The wider of the two, so that the first line and the shortened last line both fit. The
    // assertion below makes sure that "alpha beta" still does not, without which nothing would
    // wrap.
    const std::string narrow = WidthOf("alpha") > WidthOf("beta...") ? "alpha" : "beta...";
    ASSERT_GT(WidthOf("alpha beta"), WidthOf(narrow));
    // The box height decides which line is the last, and that line gets dots when text remains
    // after it. Only whole lines count, so 2.9 lines hold two, but at least one line is drawn even
    // in half a line. Blanks at a word break and the line end characters are not drawn. Without
    // word breaks the blank is kept, which gives "89 a".
    const Case cases[] = {
        {"two lines break at the blank",
         "alpha beta gamma",
         "alpha beta",
         2,
         words,
         {"alpha beta", "gamma"}},
        {"a third line turns the second into the last",
         "alpha beta gamma",
         narrow,
         2,
         words,
         {"alpha", "beta..."}},
        {"a part of a line is no line",
         "alpha beta gamma",
         narrow,
         2.9,
         words,
         {"alpha", "beta..."}},
        {"a long word is cut without losing a character",
         "0123456789",
         "01234",
         3,
         words,
         {"01234", "56789"}},
        {"without word breaks lines are cut at the width",
         "0123456789 ab",
         "0123",
         4,
         FONT_DRAW_WRAP,
         {"0123", "4567", "89 a", "b"}},
        {"a line feed starts a line", "one\ntwo", "one two three", 2, words, {"one", "two"}},
        {"carriage return and line feed", "one\r\ntwo", "one two three", 2, words, {"one", "two"}},
        {"a last line that fits whole keeps all of it",
         "alpha beta",
         "alpha beta",
         1,
         words,
         {"alpha beta"}},
        {"a box narrower than a character ends with the dots at once",
         "alpha",
         ".",
         3,
         words,
         {"..."}},
        {"a box lower than a line shows the first line",
         "alpha beta",
         "alpha...",
         0.5,
         words,
         {"alpha..."}},
    };
    const int x = 30, y = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = WidthOf(c.widthOf);
        // A line is 18 pixels, so 2.9 lines become 52 and half a line becomes 9.
        const int height = static_cast<int>(std::lround(c.lines * kLine));
        QImage wrapped = Draw(x, y, width, height, c.text, c.flags);

        QImage expected = Canvas();
        QPainter painter(&expected);
        for (size_t i = 0; i < c.drawn.size(); ++i) {
            int top = y + static_cast<int>(i) * kLine;
            // Each expected line gets the part of the box that is left below its top, so it is cut
            // at the same bottom edge as the wrapped text.
            FontDrawText(font_, &painter, x, top, width, y + height - top, c.drawn[i].c_str(),
                         kBlack, 0);
        }
        painter.end();
        EXPECT_TRUE(wrapped == expected);
    }
}

TEST_F(FontTest, DrawingLeavesTheTextAndThePainterAsTheyWere) {
    // Exactly the text's size: nothing may be written into or after it.
    const char source[] = "alpha beta gamma delta";
    std::vector<char> text(source, source + sizeof(source));
    QImage image = Canvas();
    QPainter painter(&image);
    QFont callerFont(QStringLiteral("Liberation Serif"));
    callerFont.setPixelSize(11);
    painter.setFont(callerFont);
    painter.setPen(QColor(1, 2, 3));
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setClipRect(QRect(10, 10, 380, 180));
    // The narrow box of two lines forces a break at a word and dots at the end, the two places
    // where an implementation might be tempted to write into the caller's text.
    EXPECT_EQ(FontDrawText(font_, &painter, 20, 20, WidthOf("alpha"), 2 * kLine, text.data(),
                           kBlack, FONT_DRAW_WRAP | FONT_DRAW_WORDBREAK),
              1);
    EXPECT_EQ(std::memcmp(text.data(), source, sizeof(source)), 0);
    // The font, pen, background mode and clip were all set to values other than the defaults, so a
    // painter that was reset instead of restored would fail.
    EXPECT_EQ(painter.font(), callerFont);
    EXPECT_EQ(painter.pen().color(), QColor(1, 2, 3));
    EXPECT_EQ(painter.backgroundMode(), Qt::OpaqueMode);
    EXPECT_EQ(painter.clipBoundingRect().toRect(), QRect(10, 10, 380, 180));
}

TEST_F(FontTest, CallersClipStillHolds) {
    QImage image = Canvas();
    QPainter painter(&image);
    painter.setClipRect(QRect(0, 0, 45, 200));
    FontDrawText(font_, &painter, 20, 20, 300, 40, "MMMMMMMMMM", kBlack, 0);
    painter.end();
    QRect ink = Ink(image);
    EXPECT_FALSE(ink.isEmpty());
    // The clip covers columns 0 to 44, while the text box reaches to 319, so the drawing's own
    // clip has to narrow the caller's and not replace it.
    EXPECT_LE(ink.right(), 44);
}

TEST_F(FontTest, TextIsDrawnInTheColourOnATransparentBackground) {
    const QRgb colour = qRgb(19, 93, 171);
    QImage image = Canvas();
    image.fill(qRgb(200, 200, 200));
    QPainter painter(&image);
    // Opaque mode with a red background makes the painter fill behind text unless the drawing
    // turns that off, so a single red pixel betrays it.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::red);
    ASSERT_EQ(FontSet(font_, kFace, 0, 40, FONT_BOLD), 1);
    FontDrawText(font_, &painter, 10, 10, 380, 60, "HIH", colour, 0);
    painter.end();
    int inColour = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = image.pixel(x, y);
            EXPECT_NE(pixel & 0xFFFFFF, 0xFF0000u);
            if ((pixel & 0xFFFFFF) == (colour & 0xFFFFFF)) ++inColour;
        }
    // The stems of bold capitals at 40 pixels are solid.
    EXPECT_GT(inColour, 100);
}

TEST_F(FontTest, WithoutAFontThePaintersFontIsUsed) {
    Font* none = nullptr;
    FontCreate(&none);
    QImage withPainters = Canvas();
    QPainter painter(&withPainters);
    painter.setFont(*FontHandle(font_));
    // This object has had no FontSet, so it holds no QFont. The painter was given the fixture's
    // font, and the picture must equal one drawn with that font directly.
    EXPECT_EQ(FontDrawText(none, &painter, 20, 20, 300, 60, "painter's font", kBlack, 0), 1);
    int count = 0;
    EXPECT_EQ(FontFitText(none, &painter, WidthOf("paint"), "painter's font", 0, 0, &count), 1);
    painter.end();
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(withPainters == Draw(20, 20, 300, 60, "painter's font", 0));
    FontDestroy(&none);
}

TEST_F(FontTest, AnInactivePainterDrawsAndMeasuresNothing) {
    // Never started on a device, so there is nothing to measure against or draw on. Both calls
    // must return 0, and the count must keep its earlier value.
    QPainter painter;
    int count = -1;
    DebugCapture debug;
    EXPECT_EQ(FontFitText(font_, &painter, 100, "text", 0, 0, &count), 0);
    EXPECT_EQ(debug.Text(), "Unable to get width for [Liberation Sans][9/00000009]\n");
    EXPECT_EQ(count, -1);
    EXPECT_EQ(FontDrawText(font_, &painter, 0, 0, 100, 20, "text", kBlack, 0), 0);
}

}  // namespace
