/*
 * Builds and runs a modal dialog whose texts and buttons paint themselves with one shared font
 * object. ShowAboutBox fills g_about, has BuildAboutBox create the controls, runs the dialog's
 * event loop, then destroys the font and resets the state. While the loop runs, paint events reach
 * DrawText, which selects a style in the shared font before drawing. The font must therefore exist
 * before the controls are built and outlive the last paint.
 */
#include "aboutbox.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "basalt.h"
#include "font.h"
#include "winhelpr.h"

namespace {

constexpr int ABOUT_WIDTH = 320;
constexpr int ABOUT_HEIGHT = 240;
constexpr int NOTICE_LIMIT = 80;
constexpr char FACE[] = "Arial";

const char kNotice1[] = "Smaller pages, faster sites.";
const char kNotice2[] = "Saved settings apply in seconds.";

struct AboutState {
    // Points at the local dialog in ShowAboutBox, so it is set only while that function runs.
    // Non-null also means that a box is open.
    QDialog* box = nullptr;
    Font* font = nullptr;
    // An own copy, read when the website button is clicked rather than when it is built.
    std::string webAddress;
};
AboutState g_about;

struct TextStyle {
    int width, height;
    uint32_t flags;
    QRgb colour;
};
const TextStyle kTitleStyle = {10, 22, FONT_BOLD, qRgb(255, 255, 255)};
const TextStyle kLineStyle = {6, 14, 0, qRgb(220, 220, 220)};
const TextStyle kButtonStyle = {6, 14, FONT_UNDERLINE, qRgb(255, 255, 255)};

// Selects the style on every call, because all controls share one font object and the previous
// paint may have left another size or flags in it. Without a usable font nothing is drawn. With
// align 0 the text starts at the control's top left corner; otherwise x and y are the control's
// centre, so a 40 by 20 button passes 20 and 10.
void DrawText(QWidget* control, QPainter* painter, const TextStyle& style, const QString& text,
              uint32_t align) {
    if (!FontSet(g_about.font, FACE, style.width, style.height, style.flags)) return;
    // Kept in a local because constData() points into it until the draw call returns.
    QByteArray bytes = text.toLatin1();
    int x = 0, y = 0;
    if (align) {
        x = control->width() / 2;
        y = control->height() / 2;
    }
    FontDrawText(g_about.font, painter, x, y, control->width(), control->height(),
                 bytes.constData(), style.colour, align);
}

// A text control drawn with the about box's font, over the picture.
class DrawnText : public QLabel {
public:
    DrawnText(QWidget* parent, const TextStyle* style) : QLabel(parent), style_(style) {
        setTextFormat(Qt::PlainText);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!style_) return;  // the extra line is kept, never drawn
        QPainter painter(this);
        DrawText(this, &painter, *style_, text(), 0);
    }

private:
    // Not owned; it points to one of the constant styles above, or is null for a control that
    // holds its text but paints nothing.
    const TextStyle* style_;
};

// A flat button of one colour with its label drawn underlined.
class DrawnButton : public QPushButton {
public:
    DrawnButton(QWidget* parent, QRgb background) : QPushButton(parent), background_(background) {
        setCursor(Qt::PointingHandCursor);
        setFlat(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(background_));
        DrawText(this, &painter, kButtonStyle, text(), FONT_DRAW_HCENTRE | FONT_DRAW_VCENTRE);
        // The keyboard focus: a dotted line inside the edge, in the text's colour.
        if (hasFocus()) {
            painter.setPen(QPen(QColor(kButtonStyle.colour), 1, Qt::DotLine));
            // drawRect with a one pixel pen covers one pixel more than the rectangle's width and
            // height, hence -2 on the far sides. A 40 by 20 button gives a 37 by 17 rectangle at
            // 1,1, whose outline runs over columns 1 to 38 and rows 1 to 18, one pixel inside each
            // edge.
            painter.drawRect(rect().adjusted(1, 1, -2, -2));
        }
    }

private:
    QRgb background_;
};

// Width in pixels of text in the button font, 0 without fonts.
int ButtonTextWidth(const char* text) {
    if (!FontSet(g_about.font, FACE, kButtonStyle.width, kButtonStyle.height, kButtonStyle.flags)) {
        return 0;
    }
    return QFontMetrics(*FontHandle(g_about.font)).horizontalAdvance(QString::fromLatin1(text));
}

void Place(QWidget* control, int id, int x, int y, int width, int height) {
    // The id lives on only in the object name: ID_ABOUT_WEBSITE, 2006, becomes "item2006".
    control->setObjectName(QStringLiteral("item%1").arg(id));
    control->setGeometry(x, y, width, height);
}

void BuildAboutBox(QDialog* box, const char* title, const char* version, const char* buildKind,
                   const char* extraLine, const QPixmap& picture) {
    // Created first so that it lies at the bottom of the stacking order; siblings made later are
    // painted over it.
    auto* image = new QLabel(box);
    Place(image, ID_ABOUT_PICTURE, 0, 0, ABOUT_WIDTH, 214);
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(picture);

    struct Line {
        int id, y, height;
        const TextStyle* style;
        QString text;
    };
    char versionText[128];
    StrFormat(versionText, sizeof versionText, "Version %s - %s", version, buildKind);
    // The extra line has a null style, so its row at 135 can overlap the version's, 130 to 146,
    // without showing.
    const Line lines[] = {
        {ID_ABOUT_TITLE, 105, 30, &kTitleStyle, QString::fromLocal8Bit(title)},
        {ID_ABOUT_VERSION, 130, 16, &kLineStyle, QString::fromLocal8Bit(versionText)},
        {ID_ABOUT_EXTRA, 135, 16, nullptr, QString::fromLocal8Bit(extraLine)},
        {ID_ABOUT_NOTICE1, 150, 16, &kLineStyle, QString::fromLatin1(kNotice1).left(NOTICE_LIMIT)},
        {ID_ABOUT_NOTICE2, 165, 16, &kLineStyle, QString::fromLatin1(kNotice2).left(NOTICE_LIMIT)},
    };
    for (const Line& line : lines) {
        auto* text = new DrawnText(box, line.style);
        Place(text, line.id, 64, line.y, 240, line.height);
        text->setText(line.text);
    }

    // The site's button grows to its label (underlined, it is wider than 90).
    const char visit[] = "Visit the Website";
    auto* website = new DrawnButton(box, qRgb(19, 93, 171));
    website->setText(QString::fromLatin1(visit));
    // The label's width plus 8, but at least 90: a label of 100 pixels gives 108, one of 60 gives
    // 90. A width of 0 from a missing font also ends at 90.
    Place(website, ID_ABOUT_WEBSITE, 64, 190, std::max(90, ButtonTextWidth(visit) + 8), 16);
    QObject::connect(website, &QPushButton::clicked, box, [] {
        QDesktopServices::openUrl(QUrl(QString::fromLocal8Bit(g_about.webAddress.c_str())));
    });
    auto* close = new DrawnButton(box, qRgb(20, 101, 189));
    close->setText(QStringLiteral("Close"));
    close->setDefault(true);
    Place(close, ID_ABOUT_CLOSE, 260, 190, 40, 20);
    // Close comes first in the focus order: the box opens with the focus on it, so that Enter
    // closes it.
    QWidget::setTabOrder(close, website);
    QObject::connect(close, &QPushButton::clicked, box, &QDialog::accept);
}

}  // namespace

void ShowAboutBox(QWidget* owner, const char* title, const char* version, const char* buildKind,
                  const char* extraLine, const char* webAddress, const QPixmap& picture) {
    BASALT_CHECK(title);
    BASALT_CHECK(version);
    BASALT_CHECK(buildKind);
    BASALT_CHECK(extraLine);
    BASALT_CHECK(webAddress);
    // exec() below runs a nested event loop, so this function can be entered again while a box is
    // open. The second call keeps the first box's texts and address and returns at once.
    if (g_about.box) {
        g_about.box->raise();
        g_about.box->activateWindow();
        return;
    }
    QDialog box(owner);
    box.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    box.setWindowTitle(QStringLiteral("About this program..."));
    box.setFixedSize(ABOUT_WIDTH, ABOUT_HEIGHT);
    g_about.box = &box;
    g_about.webAddress = webAddress;
    // Must precede BuildAboutBox, which measures the website label with this font.
    FontCreate(&g_about.font);
    BuildAboutBox(&box, title, version, buildKind, extraLine, picture);
    // The native window is made first, so that the frame's size is known.
    box.winId();
    MoveWindowOnScreen(&box, 0, 0, ABOUT_WIDTH, ABOUT_HEIGHT);
    CenterWindow(&box, owner);
    box.exec();
    FontDestroy(&g_about.font);
    // Clears the pointer before the local dialog goes out of scope, so that AboutBoxHandle returns
    // null and the next call builds a new box.
    g_about = AboutState{};
}

QWidget* AboutBoxHandle() {
    return g_about.box;
}
