/*
 * Builds the maintenance dialog from a table of controls and starts the program that belongs to
 * the checked choice. The constructor sets the font, derives the dialog units from it and creates
 * each table row, filing the widgets by id and by the choice they belong to. Next switches to the
 * message view through those two maps before it calls the launcher. The switch is one-way: nothing
 * here shows the choices again.
 */
#include "maintdlg.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include "launcher.h"
#include "mhicons.h"
#include "texts.h"

namespace maintain {

// The layout in dialog units, as the dialog template gives it.
struct MaintenanceDialog::Control {
    enum Kind {
        Title,
        BandText,
        BandIcon,
        Line,
        Radio,
        Text,
        Icon,
        Message,
        DefaultButton,
        Button
    };
    Kind kind;
    int id;  // 0: no id of its own
    const char* text;
    int icon;
    // In dialog units; CreateControl converts them to pixels, and icons and lines then replace
    // part of the converted size.
    int x, y, width, height;
    int choice;  // the radio button a description or icon belongs to
};

namespace {

using C = MaintenanceDialog;

constexpr int DIALOG_WIDTH = 330;
constexpr int DIALOG_HEIGHT = 220;
// Icon sizes are in pixels, unlike the dialog's width and height above, so they do not grow with
// the font.
constexpr int ICON_SIZE = 32;
constexpr int PRODUCT_ICON_SIZE = 48;

QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// White behind the statics of the band, the system's colours elsewhere.
void PaintOnWhite(QWidget* widget) {
    // The white palette alone is not enough: a child widget fills its own background only when
    // autoFillBackground is on.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The dialog font: the desktop's sans-serif face at 8 points.
QFont DialogFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

}  // namespace

// The order matters: the units come from the font, the window size and control areas come from the
// units, and the checked choice and the focus need widgets that already exist. The directory is
// kept in the local 8-bit encoding because the launcher functions take a char path and decode it
// the same way.
MaintenanceDialog::MaintenanceDialog(const QString& directory, QWidget* parent)
    : QDialog(parent), directory_(directory.toLocal8Bit()) {
    // A description or icon names its radio button in the last column; the radio buttons have 0
    // there and are found by their id. Row order is creation order, which Qt also uses as the
    // default tab order.
    static const Control controls[] = {
        {Control::Title, ID_TITLE, TEXT_DIALOG_TITLE, 0, 12, 8, 154, 9, 0},
        {Control::BandText, ID_SUBTITLE, TEXT_SUBTITLE, 0, 21, 19, 164, 8, 0},
        {Control::BandIcon, ID_PRODUCT_ICON, nullptr, mh::ICON_PRODUCT, 296, 3, 20, 20, 0},
        {Control::Line, 0, nullptr, 0, 0, 35, 330, 1, 0},
        {Control::Radio, ID_MODIFY, TEXT_MODIFY, 0, 18, 51, 79, 11, 0},
        {Control::Text, 0, TEXT_MODIFY_INFO, 0, 79, 63, 230, 35, ID_MODIFY},
        {Control::Icon, 0, nullptr, mh::ICON_MODIFY, 31, 68, 20, 20, ID_MODIFY},
        {Control::Radio, ID_REPAIR, TEXT_REPAIR, 0, 18, 94, 79, 11, 0},
        {Control::Text, 0, TEXT_REPAIR_INFO, 0, 79, 110, 230, 35, ID_REPAIR},
        {Control::Icon, 0, nullptr, mh::ICON_REPAIR, 29, 112, 20, 20, ID_REPAIR},
        {Control::Radio, ID_REMOVE, TEXT_REMOVE, 0, 18, 139, 79, 11, 0},
        {Control::Text, 0, TEXT_REMOVE_INFO, 0, 79, 152, 230, 19, ID_REMOVE},
        {Control::Icon, 0, nullptr, mh::ICON_REMOVE, 29, 156, 20, 20, ID_REMOVE},
        {Control::Message, ID_MESSAGE, TEXT_MESSAGE_PLACEHOLDER, 0, 12, 46, 307, 134, 0},
        {Control::Line, 0, nullptr, 0, 0, 193, 330, 1, 0},
        {Control::DefaultButton, ID_NEXT, TEXT_NEXT, 0, 217, 200, 50, 14, 0},
        {Control::Button, ID_CANCEL, TEXT_CANCEL, 0, 273, 200, 50, 14, 0},
    };

    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(Text(TEXT_DIALOG_TITLE));
    QIcon windowIcon;
    if (mh::IconLoad(mh::ICON_REMOVE, &windowIcon)) setWindowIcon(windowIcon);

    QFont font = DialogFont();
    WindowSetFont(this, &font);
    DialogUnitsOfFont(&font, &units_);
    setFixedSize(DialogRect(units_, 0, 0, DIALOG_WIDTH, DIALOG_HEIGHT).size());

    for (const Control& control : controls) CreateControl(control);

    // The casts on Item rely on the table: ID_REMOVE must stay a Radio row. Radio buttons with the
    // same parent exclude each other, so checking this one is enough to set the start choice.
    static_cast<QRadioButton*>(Item(ID_REMOVE))->setChecked(true);
    Item(ID_NEXT)->setFocus();
}

// Each widget is created as a child of the dialog, which deletes it; items_ and choiceParts_ only
// refer to it. A new kind needs a case here, since widget is used after the switch without a null
// check.
void MaintenanceDialog::CreateControl(const Control& control) {
    QRect area = DialogRect(units_, control.x, control.y, control.width, control.height);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case Control::Title:
        case Control::BandText:
        case Control::Text:
        case Control::Message: {
            auto* label = new QLabel(Text(control.text), this);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            label->setTextFormat(Qt::PlainText);
            if (control.kind == Control::Title) {
                QFont semiBold;
                FontSemiBold(&font(), &semiBold);
                WindowSetFont(label, &semiBold);
            }
            if (control.kind == Control::Title || control.kind == Control::BandText) {
                PaintOnWhite(label);
            }
            // The message shares its place with the choices: it spans y 46 to 180, and their rows
            // lie between 51 and 171. An explicitly hidden child also stays hidden when the dialog
            // is shown.
            if (control.kind == Control::Message) label->hide();
            widget = label;
            break;
        }
        case Control::BandIcon:
        case Control::Icon: {
            // An icon control takes the size of its picture.
            int size = control.kind == Control::BandIcon ? PRODUCT_ICON_SIZE : ICON_SIZE;
            auto* label = new QLabel(this);
            QPixmap picture;
            // If the picture cannot be loaded, the label stays empty but keeps its place and size.
            if (mh::IconLoadImage(control.icon, size, &picture)) label->setPixmap(picture);
            area.setSize(QSize(size, size));
            if (control.kind == Control::BandIcon) PaintOnWhite(label);
            widget = label;
            break;
        }
        case Control::Line: {
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            area.setHeight(2);  // an etched line: shadow above, highlight below
            widget = line;
            break;
        }
        case Control::Radio:
            widget = new QRadioButton(Text(control.text), this);
            break;
        case Control::DefaultButton:
        case Control::Button: {
            auto* button = new QPushButton(Text(control.text), this);
            // Push buttons in a QDialog are auto-default, so one with the focus would take over
            // the Enter key. With this off, Enter goes to the button set as default.
            button->setAutoDefault(false);
            if (control.kind == Control::DefaultButton) {
                button->setDefault(true);
                connect(button, &QPushButton::clicked, this, &MaintenanceDialog::OnNext);
            } else {
                connect(button, &QPushButton::clicked, this, [this] { done(RESULT_CLOSED); });
            }
            widget = button;
            break;
        }
    }
    widget->setGeometry(area);
    // Controls with id 0 cannot be found through Item. The others also get an object name, such as
    // "item1003" for ID_NEXT.
    if (control.id) {
        widget->setObjectName(QStringLiteral("item%1").arg(control.id));
        items_[control.id] = widget;
    }
    if (control.choice) choiceParts_[control.choice].push_back(widget);
}

// Uses find because operator[] would insert an empty entry for an unknown id and is not available
// in a const method.
QWidget* MaintenanceDialog::Item(int id) const {
    auto found = items_.find(id);
    return found == items_.end() ? nullptr : found->second;
}

void MaintenanceDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    // Both corners belong to the rectangle, so the white reaches pixel row 58 itself. Child
    // widgets are painted after their parent and appear on top of the band.
    painter.fillRect(QRect(QPoint(-1, -1), QPoint(width(), BAND_BOTTOM)), Qt::white);
}

// The message view comes first, so after a failed start the dialog stays open with only Close left
// to press. Modify and Remove end the dialog once their program has started; Repair leaves it open
// for the user to close.
void MaintenanceDialog::OnNext() {
    auto checked = [this](int id) { return static_cast<QAbstractButton*>(Item(id))->isChecked(); };
    const char* directory = directory_.constData();
    if (checked(ID_REMOVE)) {
        ShowMessageView(TEXT_REMOVING);
        if (StartUninstaller(directory)) done(RESULT_PROGRAM_STARTED);
    } else if (checked(ID_MODIFY)) {
        ShowMessageView(TEXT_MODIFYING);
        if (StartInstaller(directory, {QStringLiteral("/SP-")})) done(RESULT_PROGRAM_STARTED);
    } else if (checked(ID_REPAIR)) {
        ShowMessageView(TEXT_REPAIRING);
        if (StartInstaller(directory, {QStringLiteral("/SP-"), QStringLiteral("/SILENT")})) {
            static_cast<QLabel*>(Item(ID_MESSAGE))->setText(Text(TEXT_REPAIR_COMPLETE));
        }
    }
}

// The Cancel button becomes the Close button: its click handler is unchanged and still ends the
// dialog with RESULT_CLOSED. It must also take over as default, because the hidden Next button
// held that role.
void MaintenanceDialog::ShowMessageView(const char* message) {
    auto* view = static_cast<QLabel*>(Item(ID_MESSAGE));
    view->setText(Text(message));
    view->show();
    for (int choice : {ID_MODIFY, ID_REPAIR, ID_REMOVE}) {
        Item(choice)->hide();
        // Each choice has two parts here, its description and its icon.
        for (QWidget* part : choiceParts_[choice]) part->hide();
    }
    Item(ID_NEXT)->hide();
    auto* close = static_cast<QPushButton*>(Item(ID_CANCEL));
    close->setText(Text(TEXT_CLOSE));
    close->setDefault(true);
    close->setFocus();
}

}  // namespace maintain
