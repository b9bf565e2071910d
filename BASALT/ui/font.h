// Basalt fonts and drawn text: a font made from a face name, a size and style
// flags, made again only when one of them changes, with the advance widths of
// its 256 single-byte characters cached; and text drawn with it on a
// QPainter, aligned on one line or wrapped over lines inside a box with "..."
// ending the last line when the text goes on.
//
// Texts are single-byte (Latin-1) and NUL-terminated and are never written
// to. A NULL pointer is fatal. User-interface thread only, with a
// QGuiApplication alive.
#pragma once

#include <QRgb>
#include <cstdint>

class QFont;
class QPainter;

typedef struct Font Font;

// Longest face name kept; the font itself is made from at most 31 characters.
constexpr int FONT_FACE_SIZE = 80;

// Style flags of FontSet.
constexpr uint32_t FONT_ITALIC = 0x01;
constexpr uint32_t FONT_BOLD = 0x02;  // weight 700, otherwise 400
constexpr uint32_t FONT_UNDERLINE = 0x04;
constexpr uint32_t FONT_CHAR_HEIGHT = 0x10;  // height is the em height and width is not used;
                                             // otherwise they are the cell height (ascent and
                                             // descent) and the average character width
constexpr uint32_t FONT_ANTIALIASED = 0x20;
constexpr uint32_t FONT_SUBPIXEL = 0x40;  // subpixel antialiasing; wins over FONT_ANTIALIASED

// Flags of FontDrawText. The alignment moves the box by the width or height
// of the whole text on one line.
constexpr uint32_t FONT_DRAW_RIGHT = 0x01;      // x is the right edge of the text
constexpr uint32_t FONT_DRAW_BOTTOM = 0x02;     // y is the bottom edge of the text
constexpr uint32_t FONT_DRAW_HCENTRE = 0x04;    // x is the centre of the text
constexpr uint32_t FONT_DRAW_VCENTRE = 0x08;    // y is the centre of the text
constexpr uint32_t FONT_DRAW_WRAP = 0x10;       // wrap over lines inside the box
constexpr uint32_t FONT_DRAW_WORDBREAK = 0x20;  // with FONT_DRAW_WRAP: break lines at blanks

// A zeroed font object without a font: 1.
int FontCreate(Font** font);
// Frees the font and the object and sets *font to NULL (nothing when it is
// NULL already).
void FontDestroy(Font** font);

// Makes the font: 1 when the object holds a font afterwards. Nothing changes
// when face (ignoring ASCII case), width, height and flags are those of the
// font it holds. Otherwise the widths are measured again on next use and the
// new font replaces the old one; a negative or oversized width or height, or
// a machine without fonts, gives 0 with a debug line and leaves no font.
// A height of 0 takes the application's font size; a width of 0 keeps the
// face's own proportions.
int FontSet(Font* font, const char* face, int width, int height, uint32_t flags);
// The font the object holds, NULL before FontSet succeeds.
const QFont* FontHandle(const Font* font);

// How many characters of text fit side by side into width pixels, stopping
// at a line feed; with ellipsis 1 the width of "..." is kept free. With
// wordBreak 1 a line cut inside the text ends at its last blank, TAB or
// carriage return when there is one. 0 when the painter is not active (its
// device gives the measures), with a debug line.
int FontFitText(Font* font, QPainter* painter, int width, const char* text, int ellipsis,
                int wordBreak, int* count);

// Draws text in colour (red, green, blue; alpha is ignored) with a
// transparent background, clipped to the box of width x height at (x, y)
// moved by the alignment flags. A line is drawn from its top-left corner. With
// FONT_DRAW_WRAP the lines are the height given to FontSet apart; the last
// line that fits in the box whole ends with "..." when the text goes on after
// it, and at least one line is drawn. Without a font the painter's own font
// is used. The painter's font, pen, background mode and clipping are as they
// were afterwards. 0 when the painter is not active.
int FontDrawText(Font* font, QPainter* painter, int x, int y, int width, int height,
                 const char* text, QRgb colour, uint32_t flags);
