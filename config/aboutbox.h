// The about box: a picture with the program's title, version and build
// kind, two notice lines, a button that opens the program's web site with
// the desktop's opener, and Close. Its texts are drawn with BASALT/ui/font.h.
#pragma once

class QPixmap;
class QWidget;

enum : int {
    ID_ABOUT_PICTURE = 2000,
    ID_ABOUT_TITLE = 2001,
    ID_ABOUT_VERSION = 2002,
    ID_ABOUT_EXTRA = 2003,
    ID_ABOUT_NOTICE1 = 2004,
    ID_ABOUT_NOTICE2 = 2005,
    ID_ABOUT_WEBSITE = 2006,
    ID_ABOUT_CLOSE = 1,
};

// Modal; returns when the box is closed. When a box is open already, it is
// raised instead.
void ShowAboutBox(QWidget* owner, const char* title, const char* version, const char* buildKind,
                  const char* extraLine, const char* webAddress, const QPixmap& picture);
// The open box (tests), NULL when none is.
QWidget* AboutBoxHandle();
