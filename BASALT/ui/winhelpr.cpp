/*
 * Builds dialogs of Qt widgets from tables of controls and lets the rest of the program work on
 * them by dialog and numeric id. DialogBuild stores the dialog's procedure as a property and names
 * each widget after its id; the Item, Combo, Slider and List functions find the widget by that
 * name, and Qt signals travel back through DialogSend to the procedure. Message boxes and file
 * choosers go through a replaceable presenter. The remaining functions place windows on the screen
 * and use a file lock with a local socket to keep to a single running instance.
 */
#include "winhelpr.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

#include "basalt.h"

namespace {

// DialogBuild writes this property and DialogSend reads it; a dialog without it has no procedure
// and its messages yield 0.
constexpr char PROC_PROPERTY[] = "basaltDialogProc";

// Rounds to the nearest integer, halves away from zero, for a positive denominator. 7 * 6 / 4 is
// 10.5: (42 + 2) / 4 gives 11, and -7 gives (-42 - 2) / 4 = -11. The product is formed in 64 bits
// so that it can't overflow before the division.
int MulDivRound(int value, int numerator, int denominator) {
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// Paths and names the system's file interfaces take, in the locale's encoding.
QString Local(const char* text) {
    return QString::fromLocal8Bit(text ? text : "");
}

// Texts a dialog shows and gives back: one byte, one character (Latin-1), so that every byte a
// file held comes back unchanged, whatever the locale.
QString Bytes(const char* text) {
    return QString::fromLatin1(text ? text : "");
}

// The one link between an id and its widget: DialogBuild sets this as the object name and
// DialogItem searches for it, so both must use the same form. Id 7 becomes "item7".
QString ItemName(int id) {
    return QStringLiteral("item%1").arg(id);
}

// Null both when the id is absent and when its widget is of another class, so callers need a
// single check.
template <typename T>
T* Item(QWidget* dialog, int id) {
    return qobject_cast<T*>(DialogItem(dialog, id));
}

// Breaks text into lines that fit width pixels, for check boxes whose
// template asks for several lines (a check box has no word wrap of its own).
QString WrapToWidth(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    // Words are added greedily. With words 20 pixels wide, spaces 5 and a width of 50, "aa bb cc"
    // breaks after "bb": 45 fits, 70 does not. Skipping empty parts folds runs of spaces into one.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // A word wider than the limit still gets a line of its own; the test for an empty line
        // keeps a blank line from being put before it.
        if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

// Hears the focus a user gives an edit or a combo box: by mouse, keyboard or
// shortcut. Focus moved by the program or by a page being hidden is not a
// command.
class FocusCommandFilter : public QObject {
public:
    // Being a child of the dialog, the filter is deleted together with it and needs no other
    // owner.
    FocusCommandFilter(QWidget* dialog, int id) : QObject(dialog), dialog_(dialog), id_(id) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            bool byUser = reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                          reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
            if (byUser && dialog_->isVisible()) {
                DialogSend(dialog_, UI_MSG_COMMAND, id_, UI_CMD_SETFOCUS);
            }
        }
        // The event is only observed: the base class returns false, so the widget still receives
        // its focus.
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* dialog_;
    int id_;
};

// A dialog's edit shows its selection only while it has the focus: the text that ItemSetText
// selects would otherwise stay highlighted in every edit of a page.
class DialogEdit : public QLineEdit {
public:
    DialogEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
        // A new edit has no focus yet, so it starts with the selection hidden.
        ShowSelection(false);
    }

protected:
    void focusInEvent(QFocusEvent* event) override {
        // The colours come back before QLineEdit handles the focus, so a selection it makes or
        // repaints there is visible.
        ShowSelection(true);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // Runs last, once QLineEdit has finished with the loss of focus. The selection itself
        // stays and is seen again on the next focus.
        ShowSelection(false);
    }

private:
    void ShowSelection(bool shown) {
        // Only the two selection roles are set; everything else still comes from the dialog.
        QPalette own;
        // Hiding paints the selection in the edit's ordinary Base and Text colours. Those two
        // roles are never overridden here, so repeated calls give the same result. For showing,
        // own stays empty, and setting an empty palette drops the overrides and inherits the
        // dialog's colours again.
        if (!shown) {
            const QPalette& current = palette();
            for (auto group : {QPalette::Active, QPalette::Inactive}) {
                own.setColor(group, QPalette::Highlight, current.color(group, QPalette::Base));
                own.setColor(group, QPalette::HighlightedText,
                             current.color(group, QPalette::Text));
            }
        }
        setPalette(own);
    }
};

// Header data roles of a list's header image: its number in the header's strip, and whether it
// goes right of the text.
constexpr int HEADER_IMAGE_ROLE = Qt::UserRole + 1;
// A section whose flag is false is left to QHeaderView, which draws the image as the section's
// icon. ListSetHeaderImage sets both roles together.
constexpr int HEADER_IMAGE_RIGHT_ROLE = Qt::UserRole + 2;
// Width and height of one image in pixels. The strip is a single row, so image n starts at x = n *
// 16.
constexpr int HEADER_IMAGE_SIZE = 16;

// A list header that draws an image of its strip right of a section's text (a header's own
// icon always goes left of it).
class DialogHeader : public QHeaderView {
public:
    explicit DialogHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
    // Filled by ListSetHeaderImages. While it is null its width is 0 and ListSetHeaderImage
    // accepts no image number.
    QPixmap images;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        // The base class paints background and text first; painted afterwards, it would cover the
        // image.
        QHeaderView::paintSection(painter, rect, section);
        QVariant image = model()->headerData(section, orientation(), HEADER_IMAGE_ROLE);
        if (!image.isValid() ||
            !model()->headerData(section, orientation(), HEADER_IMAGE_RIGHT_ROLE).toBool()) {
            return;
        }
        int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        QString text = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
        // One margin lies before the text and one between text and image. With left 100, margin 4
        // and a text of 40 pixels the image starts at 148.
        int x = rect.left() + 2 * margin + fontMetrics().horizontalAdvance(text);
        int y = rect.top() + (rect.height() - HEADER_IMAGE_SIZE) / 2;
        painter->save();
        // In a narrow column the image may reach past the section; the clip keeps it off the
        // neighbour, and save and restore keep the clip from affecting later sections.
        painter->setClipRect(rect);
        painter->drawPixmap(x, y, images, image.toInt() * HEADER_IMAGE_SIZE, 0, HEADER_IMAGE_SIZE,
                            HEADER_IMAGE_SIZE);
        painter->restore();
    }
};

// Turns one template entry into a child widget of the dialog, which Qt deletes with it. User
// actions are connected to DialogSend with the dialog as context, so the connections end when the
// dialog does. The area is needed only to wrap the text of a check box; DialogBuild sets the
// geometry afterwards.
QWidget* CreateControl(QWidget* dialog, const DialogControl& control, const QRect& area) {
    QString text = Bytes(control.text);
    const int id = control.id;
    // Builds a slot for one command code. The dialog pointer, id and code are captured by value
    // because the slot runs long after this function has returned.
    auto command = [dialog, id](intptr_t code) {
        return [dialog, id, code] { DialogSend(dialog, UI_MSG_COMMAND, id, code); };
    };
    switch (control.kind) {
        case CONTROL_TEXT: {
            auto* label = new QLabel(text, dialog);
            // Plain text keeps characters such as '<' in the text from being read as markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case CONTROL_GROUP:
            return new QGroupBox(text, dialog);
        case CONTROL_PICTURE: {
            auto* label = new QLabel(dialog);
            label->setAlignment(Qt::AlignCenter);
            return label;
        }
        case CONTROL_BUTTON: {
            auto* button = new QPushButton(text, dialog);
            // Enter presses the focused push button; from any other control it reaches the
            // dialog's default button.
            button->setAutoDefault(true);
            if (control.style & CONTROL_STYLE_DEFAULT) button->setDefault(true);
            QObject::connect(button, &QPushButton::clicked, dialog, command(UI_CMD_CLICKED));
            return button;
        }
        case CONTROL_CHECK: {
            auto* check = new QCheckBox(dialog);
            if (control.style & CONTROL_STYLE_MULTILINE) {
                // The box and its gap come before the text.
                int indent = check->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                             check->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) + 4;
                // The text gets what the box leaves over: with an area of 200, an indicator of 16
                // and a spacing of 6, the indent is 26 and lines may be 174 pixels wide.
                text = WrapToWidth(text, QFontMetrics(dialog->font()), area.width() - indent);
            }
            check->setText(text);
            // clicked is emitted for the user's action, not for setCheckState, so ItemSetCheck
            // sends no command.
            QObject::connect(check, &QCheckBox::clicked, dialog, command(UI_CMD_CLICKED));
            return check;
        }
        case CONTROL_EDIT: {
            auto* edit = new DialogEdit(text, dialog);
            if (control.style & CONTROL_STYLE_RIGHT) edit->setAlignment(Qt::AlignRight);
            if (control.style & CONTROL_STYLE_NUMBER) {
                // The empty string matches too, so the field can be cleared. Signs can't be typed,
                // but a validator doesn't stop setText, so ItemSetInt can still show a negative
                // number.
                static const QRegularExpression digits(QStringLiteral("[0-9]*"));
                edit->setValidator(new QRegularExpressionValidator(digits, edit));
            }
            // textEdited, unlike textChanged, stays silent on setText, so filling the edit from
            // the program sends no UI_CMD_CHANGE.
            QObject::connect(edit, &QLineEdit::textEdited, dialog, command(UI_CMD_CHANGE));
            edit->installEventFilter(new FocusCommandFilter(dialog, id));
            return edit;
        }
        case CONTROL_COMBO: {
            auto* combo = new QComboBox(dialog);
            // activated reports a choice by the user, even of the entry already selected, and not
            // a setCurrentIndex.
            QObject::connect(combo, &QComboBox::activated, dialog, command(UI_CMD_SELCHANGE));
            combo->installEventFilter(new FocusCommandFilter(dialog, id));
            return combo;
        }
        case CONTROL_SLIDER: {
            auto* slider = new QSlider(Qt::Horizontal, dialog);
            slider->setTickPosition(QSlider::TicksBelow);
            slider->setTickInterval(1);
            slider->setPageStep(1);
            // The setters block signals, so this hears the user only.
            QObject::connect(slider, &QSlider::valueChanged, dialog,
                             [dialog, id] { DialogSend(dialog, UI_MSG_HSCROLL, id, 0); });
            return slider;
        }
        case CONTROL_LIST: {
            auto* list = new QTreeWidget(dialog);
            // setHeader hands the header to the list. It must be a DialogHeader, or the header
            // image functions find nothing to work on and return 0.
            list->setHeader(new DialogHeader(list));
            list->setRootIsDecorated(false);
            list->setUniformRowHeights(true);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            // A new tree widget starts with one column; at zero, ListAddColumn can begin with
            // column 0.
            list->setColumnCount(0);
            list->header()->setSectionsClickable(true);
            list->header()->setStretchLastSection(false);
            QObject::connect(
                list, &QTreeWidget::itemDoubleClicked, dialog,
                [dialog, id, list](QTreeWidgetItem* item) {
                    // The notification lives on the stack and its address travels as lParam. That
                    // works because DialogSend calls the procedure directly; a procedure must not
                    // keep the pointer after returning.
                    UiNotify notify{id, UI_NOTIFY_DBLCLK, list->indexOfTopLevelItem(item)};
                    DialogSend(dialog, UI_MSG_NOTIFY, id, reinterpret_cast<intptr_t>(&notify));
                });
            QObject::connect(
                list->header(), &QHeaderView::sectionClicked, dialog, [dialog, id](int column) {
                    UiNotify notify{id, UI_NOTIFY_COLUMNCLICK, column};
                    DialogSend(dialog, UI_MSG_NOTIFY, id, reinterpret_cast<intptr_t>(&notify));
                });
            return list;
        }
        case CONTROL_TAB: {
            auto* tabs = new QTabWidget(dialog);
            // currentChanged also fires when the program changes the tab, so code that switches
            // tabs without wanting a notification has to block the control's signals, as
            // TabPagesActivate does.
            QObject::connect(tabs, &QTabWidget::currentChanged, dialog, [dialog, id](int index) {
                UiNotify notify{id, UI_NOTIFY_SELCHANGE, index};
                DialogSend(dialog, UI_MSG_NOTIFY, id, reinterpret_cast<intptr_t>(&notify));
            });
            return tabs;
        }
    }
    // Reached for a kind that has no case above.
    return nullptr;
}

// ---- presenter -------------------------------------------------------------

class QtPresenter : public UiPresenter {
public:
    // Runs the box modally and returns when it is answered. Without UI_MB_YESNO there is just an
    // OK button, and every way of closing the box gives UI_ID_OK.
    int MessageBox(QWidget* owner, const char* caption, const char* text, unsigned flags) override {
        QMessageBox box(owner);
        box.setWindowTitle(Bytes(caption));
        // Without this Qt would guess the format, and a text that looks like HTML would be
        // rendered as such.
        box.setTextFormat(Qt::PlainText);
        box.setText(Bytes(text));
        // The icon is one value within the mask, not a set of separate bits, so it is compared
        // whole. An unlisted value leaves the box without an icon.
        switch (flags & UI_MB_ICONMASK) {
            case UI_MB_ICONERROR:
                box.setIcon(QMessageBox::Critical);
                break;
            case UI_MB_ICONQUESTION:
                box.setIcon(QMessageBox::Question);
                break;
            case UI_MB_ICONWARNING:
                box.setIcon(QMessageBox::Warning);
                break;
            case UI_MB_ICONINFORMATION:
                box.setIcon(QMessageBox::Information);
                break;
        }
        if (flags & UI_MB_YESNO) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
        }
        if (flags & (UI_MB_SYSTEMMODAL | UI_MB_TASKMODAL)) {
            box.setWindowModality(Qt::ApplicationModal);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        }
        int answer = box.exec();
        if (answer == QMessageBox::Yes) return UI_ID_YES;
        if (answer == QMessageBox::No) return UI_ID_NO;
        return UI_ID_OK;
    }

    int ChooseFile(QWidget* owner, int save, const char* title, const char* directory,
                   const char* filter, const char* defaultExt, unsigned flags,
                   std::string* path) override {
        QFileDialog dialog(owner, Local(title), Local(directory), Local(filter));
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Saving allows a name that doesn't exist yet; opening accepts existing files only.
        dialog.setFileMode(save                             ? QFileDialog::AnyFile
                           : (flags & FILE_DIALOG_MULTIPLE) ? QFileDialog::ExistingFiles
                                                            : QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(Local(defaultExt));
        if (flags & FILE_DIALOG_NO_OVERWRITE) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // On cancel path is left untouched and the result is 0.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
        *path = dialog.selectedFiles().first().toLocal8Bit().toStdString();
        return 1;
    }

    int ChooseFolder(QWidget* owner, const char* title, const char* startPath,
                     std::string* path) override {
        QFileDialog dialog(owner, Local(title), Local(startPath));
        dialog.setFileMode(QFileDialog::Directory);
        // Files are hidden, so only directories can be picked.
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
        *path = dialog.selectedFiles().first().toLocal8Bit().toStdString();
        return 1;
    }
};

QtPresenter g_qtPresenter;
// Never null: UiSetPresenter puts the Qt presenter back when given null, so callers use it
// unchecked.
UiPresenter* g_presenter = &g_qtPresenter;

// Splits a chosen path into its directory (with a trailing '/') and name.
int SplitChosenPath(const std::string& path, char* directory, int directorySize, char* fileTitle,
                    int fileTitleSize) {
    size_t slash = path.rfind('/');
    // "/data/maps/a.txt" becomes "/data/maps/" and "a.txt". The slash stays with the directory, so
    // joining the two restores the path. A path without a slash is all name and gives an empty
    // directory.
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    StrCopyN(fileTitle, name.c_str(), fileTitleSize);
    StrCopyN(directory, folder.c_str(), directorySize);
    return 1;
}

// Shared body of OpenFileDialog and SaveFileDialog. The directory buffer serves twice: it names
// the starting folder on entry and receives the chosen one on success. If the user cancels,
// neither buffer is changed.
int FileDialog(QWidget* owner, int save, const char* title, char* directory, int directorySize,
               char* fileTitle, int fileTitleSize, unsigned flags,
               std::initializer_list<FileFilterPair> pairs) {
    BASALT_CHECK(directory);
    BASALT_CHECK(fileTitle);
    std::string defaultExt;
    std::string filter;
    BuildFileFilter(&defaultExt, &filter, flags, pairs);
    std::string chosen;
    if (!g_presenter->ChooseFile(owner, save, title, directory, filter.c_str(), defaultExt.c_str(),
                                 flags, &chosen) ||
        chosen.empty()) {
        return 0;
    }
    return SplitChosenPath(chosen, directory, directorySize, fileTitle, fileTitleSize);
}

// ---- single instance -------------------------------------------------------

int g_instanceLock = -1;
// Listens for later instances while this process holds the lock. It is null before a successful
// SingleInstanceCheck and after SingleInstanceRelease.
QLocalServer* g_instanceServer = nullptr;

// The user's runtime directory, or the temporary directory without one.
QString RuntimeDirectory() {
    QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A variable that is set but names a missing directory is treated like an unset one. Two
    // instances must arrive at the same directory here, or they see neither each other's lock nor
    // socket.
    return !directory.isEmpty() && QDir(directory).exists() ? directory : QDir::tempPath();
}

// Beside the lock, named with the user's id: the socket of another user's
// instance (in a shared fallback directory) is not ours to talk to.
QString InstanceSocketName(const char* appName) {
    // For "demo" and user 1000 with /run/user/1000 as directory:
    // "/run/user/1000/demo-EXCLUSIVE-1000.socket". The path is absolute, so server and client use
    // exactly this file.
    return RuntimeDirectory() +
           QStringLiteral("/%1-EXCLUSIVE-%2.socket").arg(Local(appName)).arg(getuid());
}

void RaiseWindowTitled(const QString& title) {
    QWidget* window = nullptr;
    // FindTopWindow compares titles in the locale's encoding, so the title is converted to match.
    QByteArray local = title.toLocal8Bit();
    if (!FindTopWindow(local.constData(), &window)) return;
    // raise and activateWindow alone would leave a minimized window minimized.
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

}  // namespace

// Measures the average character that DialogRect scales by. The return is 0 when a font gives no
// usable size, though units is still filled in.
int DialogUnitsOfFont(const QFont* font, DialogUnits* units) {
    BASALT_CHECK(font);
    BASALT_CHECK(units);
    QFontMetrics metrics(*font);
    // All 52 letters are measured, so letters / 26 is twice the average width, and adding 1 before
    // halving rounds up. 390 pixels: 390 / 26 = 15, (15 + 1) / 2 = 8. 364 pixels: 14, then 15 / 2
    // = 7.
    int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The window system's rounding: half the width of 26 letter pairs.
    units->charWidth = (letters / 26 + 1) / 2;
    units->charHeight = metrics.height();
    return units->charWidth > 0 && units->charHeight > 0;
}

// Horizontally 4 units make one character width, vertically 8 units one character height. With
// characters of 7 by 16 pixels, x = 10 gives 17.5, rounded to 18, and y = 10 gives 20. Position
// and size are rounded separately, so a right edge can differ by a pixel from rounding the sum.
QRect DialogRect(const DialogUnits& units, int x, int y, int width, int height) {
    return QRect(MulDivRound(x, units.charWidth, 4), MulDivRound(y, units.charHeight, 8),
                 MulDivRound(width, units.charWidth, 4), MulDivRound(height, units.charHeight, 8));
}

int WindowGetFont(const QWidget* window, QFont* font) {
    BASALT_CHECK(window);
    BASALT_CHECK(font);
    *font = window->font();
    return 1;
}

int WindowSetFont(QWidget* window, const QFont* font) {
    BASALT_CHECK(window);
    BASALT_CHECK(font);
    window->setFont(*font);
    return 1;
}

int FontSemiBold(const QFont* font, QFont* semiBold) {
    BASALT_CHECK(font);
    BASALT_CHECK(semiBold);
    // Only the weight changes. Working on a copy leaves font as it was and lets both arguments be
    // the same object.
    QFont copy(*font);
    copy.setWeight(QFont::DemiBold);  // 600
    *semiBold = copy;
    return 1;
}

int DialogBuild(QWidget* dialog, const DialogUnits& units, const DialogControl* controls, int count,
                DialogProc proc) {
    BASALT_CHECK(dialog);
    // An empty table may come with a null pointer.
    if (count > 0) BASALT_CHECK(controls);
    // Stored before the first control exists, so a signal raised while the dialog is being filled
    // already reaches the procedure. It is kept as an integer that DialogSend casts back; a null
    // proc is allowed and means that messages go nowhere.
    dialog->setProperty(PROC_PROPERTY, QVariant::fromValue(reinterpret_cast<quintptr>(proc)));
    for (int i = 0; i < count; i++) {
        const DialogControl& control = controls[i];
        QRect area = DialogRect(units, control.x, control.y, control.width, control.height);
        QWidget* widget = CreateControl(dialog, control, area);
        // A template places a group's frame line through the middle of its title, half a
        // character below the box's top, and its controls clear of it; the toolkit's own frame
        // would start below the whole title line.
        if (control.kind == CONTROL_GROUP) {
            // Both values follow the font: with characters 7 wide and 16 high, the frame starts 8
            // pixels below the top and the title 7 pixels from the left.
            widget->setStyleSheet(
                QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                               "QGroupBox::title { subcontrol-origin: margin; left: %2px;"
                               " padding: 0px 2px; }")
                    .arg(units.charHeight / 2)
                    .arg(units.charWidth));
        }
        // A drop-down list's height in a template includes its open list;
        // the closed box is one line.
        if (control.kind == CONTROL_COMBO) area.setHeight(widget->sizeHint().height());
        widget->setGeometry(area);
        // Controls with id 0 stay unnamed, so DialogItem can't find them; this suits texts and
        // frames nobody addresses later.
        if (control.id) widget->setObjectName(ItemName(control.id));
    }
    return 1;
}

QWidget* DialogItem(const QWidget* dialog, int id) {
    if (!dialog) return nullptr;
    // Only direct children are searched, so a dialog nested inside this one may use the same ids
    // without its controls being taken for ours.
    return dialog->findChild<QWidget*>(ItemName(id), Qt::FindDirectChildrenOnly);
}

// A plain call, not a queued event: the procedure has finished when this returns, and its result
// is handed back. Any widget prepared by DialogBuild can be the target, which is how TabPages
// reaches its pages.
intptr_t DialogSend(QWidget* dialog, unsigned message, intptr_t wParam, intptr_t lParam) {
    BASALT_CHECK(dialog);
    auto proc = reinterpret_cast<DialogProc>(dialog->property(PROC_PROPERTY).value<quintptr>());
    return proc ? proc(dialog, message, wParam, lParam) : 0;
}

// Works on edits, labels and buttons, check boxes included; any other widget or a missing id gives
// 0.
int ItemSetText(QWidget* dialog, int id, const char* text, int limit) {
    BASALT_CHECK(text);
    QWidget* item = DialogItem(dialog, id);
    QString value = Bytes(text);
    if (auto* edit = qobject_cast<QLineEdit*>(item)) {
        // A limit stops typing; it must never cut a value already given.
        edit->setMaxLength(std::max<qsizetype>(limit, value.size()));
        edit->setText(value);
        // Typing then replaces the whole value; DialogEdit keeps this selection invisible until
        // the edit has the focus.
        edit->selectAll();
        return 1;
    }
    if (auto* label = qobject_cast<QLabel*>(item)) {
        label->setText(value);
        return 1;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        button->setText(value);
        return 1;
    }
    return 0;
}

// The counterpart of ItemSetText for the same kinds of widget. A check box wrapped by WrapToWidth
// gives its text back with the line breaks in it.
int ItemGetText(QWidget* dialog, int id, char* buffer, int size) {
    BASALT_CHECK(buffer);
    QWidget* item = DialogItem(dialog, id);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(item)) {
        text = edit->text();
    } else if (auto* label = qobject_cast<QLabel*>(item)) {
        text = label->text();
    } else if (auto* button = qobject_cast<QAbstractButton*>(item)) {
        text = button->text();
    } else {
        // The buffer holds a valid empty string even on failure, unless it has no room at all.
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    // Undoes the conversion in Bytes. Characters outside Latin-1, which a user can type, have no
    // single byte and don't survive it.
    StrCopyN(buffer, text.toLatin1().constData(), size);
    return 1;
}

int ItemSetInt(QWidget* dialog, int id, int value, int limit) {
    // The longest int, -2147483648, takes 11 characters and the terminator.
    char text[16];
    StrFormat(text, sizeof text, "%d", value);
    return ItemSetText(dialog, id, text, limit);
}

int ItemGetInt(QWidget* dialog, int id, int* value) {
    BASALT_CHECK(value);
    char text[64];
    *value = 0;
    // A missing item returns 0 with the value already set to 0, so only the return value tells it
    // from a field that holds 0.
    if (!ItemGetText(dialog, id, text, sizeof text)) return 0;
    *value = static_cast<int>(StrAtoI(text));
    return 1;
}

int ItemSetCheck(QWidget* dialog, int id, int state) {
    auto* check = Item<QCheckBox>(dialog, id);
    if (!check) return 0;
    QSignalBlocker quiet(check);
    // The third state is enabled only while it is being shown; with 0 or 1 the user's clicks
    // switch between checked and unchecked alone.
    check->setTristate(state == 2);
    check->setCheckState(state == 1   ? Qt::Checked
                         : state == 2 ? Qt::PartiallyChecked
                                      : Qt::Unchecked);
    return 1;
}

int ItemGetCheck(QWidget* dialog, int id, int* state) {
    BASALT_CHECK(state);
    *state = 0;
    auto* check = Item<QCheckBox>(dialog, id);
    if (!check) return 0;
    *state = check->checkState() == Qt::Checked            ? 1
             : check->checkState() == Qt::PartiallyChecked ? 2
                                                           : 0;
    return 1;
}

int ItemEnable(QWidget* dialog, int id, int on) {
    QWidget* item = DialogItem(dialog, id);
    if (!item) return 0;
    // Exactly 1 enables; any other number, 2 or -1 included, disables. ItemShow treats its
    // argument the same way.
    item->setEnabled(on == 1);
    return 1;
}

int ItemShow(QWidget* dialog, int id, int on) {
    QWidget* item = DialogItem(dialog, id);
    if (!item) return 0;
    item->setVisible(on == 1);
    return 1;
}

int ComboReset(QWidget* dialog, int id) {
    auto* combo = Item<QComboBox>(dialog, id);
    if (!combo) return 0;
    QSignalBlocker quiet(combo);
    // An emptied combo box has no current entry, so ComboGetSelection returns 0 until something is
    // selected again.
    combo->clear();
    return 1;
}

int ComboSetSelection(QWidget* dialog, int id, int index) {
    auto* combo = Item<QComboBox>(dialog, id);
    // Qt would take -1 as "no selection"; here an index out of range is refused and the current
    // entry stays.
    if (!combo || index < 0 || index >= combo->count()) return 0;
    QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
    return 1;
}

int ComboGetSelection(QWidget* dialog, int id, int* index) {
    BASALT_CHECK(index);
    *index = 0;
    auto* combo = Item<QComboBox>(dialog, id);
    // Index 0 is also what the caller sees on failure, so the return value has to be checked
    // before the first entry is assumed.
    if (!combo || combo->currentIndex() < 0) return 0;
    *index = combo->currentIndex();
    return 1;
}

// Replaces the whole contents and selects the first text. Here the combo box is required to exist,
// unlike in the other Combo functions. An empty list leaves nothing to select, so the result is 0.
int ComboFill(QWidget* dialog, int id, std::initializer_list<const char*> texts) {
    auto* combo = Item<QComboBox>(dialog, id);
    AssertCheck(combo != nullptr, "TempHWND is NULL\n");
    ComboReset(dialog, id);
    QSignalBlocker quiet(combo);
    for (const char* text : texts) combo->addItem(Bytes(text));
    return ComboSetSelection(dialog, id, 0);
}

int SliderSetRange(QWidget* dialog, int id, int minimum, int maximum) {
    auto* slider = Item<QSlider>(dialog, id);
    if (!slider) return 0;
    QSignalBlocker quiet(slider);
    // Qt pulls the position into the new range. Set the range before the position: a new slider
    // runs from 0 to 99, so a position of 150 set first would end up as 99.
    slider->setRange(minimum, maximum);
    return 1;
}

int SliderSetPosition(QWidget* dialog, int id, int position) {
    auto* slider = Item<QSlider>(dialog, id);
    if (!slider) return 0;
    // valueChanged is connected to UI_MSG_HSCROLL; blocking it keeps a position set by the program
    // from looking like a move by the user.
    QSignalBlocker quiet(slider);
    slider->setValue(position);
    return 1;
}

int SliderGetPosition(QWidget* dialog, int id, int* position) {
    BASALT_CHECK(position);
    *position = 0;
    auto* slider = Item<QSlider>(dialog, id);
    if (!slider) return 0;
    *position = slider->value();
    return 1;
}

int ListClear(QWidget* dialog, int id) {
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list) return 0;
    // Removes the rows only; the columns and their titles stay.
    list->clear();
    return 1;
}

int ListAddColumn(QWidget* dialog, int id, int column, int widthChars, const char* title,
                  int format) {
    auto* list = Item<QTreeWidget>(dialog, id);
    // A column equal to the present count is allowed and appends at the end.
    if (!list || column < 0 || column > list->columnCount()) return 0;
    QTreeWidgetItem* header = list->headerItem();
    list->setColumnCount(list->columnCount() + 1);
    // Columns after the new one move one place to the right.
    for (int i = list->columnCount() - 1; i > column; i--) {
        header->setText(i, header->text(i - 1));
        list->setColumnWidth(i, list->columnWidth(i - 1));
    }
    header->setText(column, Bytes(title));
    // Only the low four bits of format choose the alignment: 1 is right, 2 is centred, anything
    // else is left.
    Qt::Alignment alignment = (format & 0x0F) == 1   ? Qt::AlignRight
                              : (format & 0x0F) == 2 ? Qt::AlignHCenter
                                                     : Qt::AlignLeft;
    header->setTextAlignment(column, alignment | Qt::AlignVCenter);
    DialogUnits units;
    QFont font = list->font();
    DialogUnitsOfFont(&font, &units);
    // The width is given in average characters of the list's font: 12 characters of 7 pixels make
    // 84.
    list->setColumnWidth(column, widthChars * units.charWidth);
    return 1;
}

int ListAppendItem(QWidget* dialog, int id, int* index) {
    BASALT_CHECK(index);
    *index = 0;
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list) return 0;
    list->addTopLevelItem(new QTreeWidgetItem());
    *index = list->topLevelItemCount() - 1;
    return 1;
}

int ListDeleteItem(QWidget* dialog, int id, int index) {
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list || index < 0 || index >= list->topLevelItemCount()) return 0;
    // takeTopLevelItem passes ownership to the caller, so the item is deleted here. The rows after
    // it move up by one, and indexes kept from before no longer fit them.
    delete list->takeTopLevelItem(index);
    return 1;
}

int ListSetText(QWidget* dialog, int id, int index, int column, const char* text) {
    auto* list = Item<QTreeWidget>(dialog, id);
    // topLevelItem returns null for an index out of range, which covers negative numbers as well.
    if (!list || !list->topLevelItem(index)) return 0;
    list->topLevelItem(index)->setText(column, Bytes(text));
    return 1;
}

int ListSetValue(QWidget* dialog, int id, int index, uintptr_t value) {
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list || !list->topLevelItem(index)) return 0;
    // The number sits beside the row's text under a role that isn't displayed. If it stands for a
    // pointer, the list doesn't own what it points to; deleting the row or clearing the list frees
    // nothing else.
    list->topLevelItem(index)->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(value));
    return 1;
}

int ListGetValue(QWidget* dialog, int id, int index, uintptr_t* value) {
    BASALT_CHECK(value);
    *value = 0;
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list || !list->topLevelItem(index)) return 0;
    *value = list->topLevelItem(index)->data(0, Qt::UserRole).value<quintptr>();
    return 1;
}

int ListGetCount(QWidget* dialog, int id, int* count) {
    BASALT_CHECK(count);
    *count = 0;
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list) return 0;
    *count = list->topLevelItemCount();
    return 1;
}

int ListGetFocused(QWidget* dialog, int id, int* index) {
    BASALT_CHECK(index);
    *index = -1;
    // Reports the current row, the one with the keyboard focus, which need not be the selected
    // one. Without a current row the index is -1 and the result 0.
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list || !list->currentItem()) return 0;
    *index = list->indexOfTopLevelItem(list->currentItem());
    return *index >= 0;
}

int ListSetFullRowSelect(QWidget* dialog, int id, int on) {
    auto* list = Item<QTreeWidget>(dialog, id);
    if (!list) return 0;
    // Any nonzero value turns it on here, while ItemEnable and ItemShow ask for exactly 1.
    list->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    list->setAllColumnsShowFocus(on != 0);
    return 1;
}

// Produces a strip in the layout ListSetHeaderImages takes: two 16 pixel images side by side,
// painted in the application's palette, so a QApplication must exist.
int CreateSortArrowBitmap(QPixmap* bitmap) {
    BASALT_CHECK(bitmap);
    const QPalette palette = QApplication::palette();
    QPixmap strip(2 * HEADER_IMAGE_SIZE, HEADER_IMAGE_SIZE);
    strip.fill(palette.color(QPalette::Button));
    QPainter painter(&strip);
    // Each triangle: a shadowed left edge, a lit right edge and a base line, one pixel wide.
    const QColor light = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    // The width from 4 to 11 is even, so the tip is two pixels: the left edge ends at 7 and the
    // right one at 8. For image 1 the offset of 16 moves these to 23 and 24.
    const int left = 4, right = 11, top = 5, bottom = 10, middle = 7;
    for (int image = 0; image < 2; image++) {
        int offset = image * HEADER_IMAGE_SIZE;
        // Image 0 points down (its base on top), image 1 up (its base below).
        int base = image == 0 ? top : bottom;
        int tip = image == 0 ? bottom : top;
        painter.setPen(shadow);
        painter.drawLine(offset + left, base, offset + middle, tip);
        painter.setPen(light);
        painter.drawLine(offset + right, base, offset + middle + 1, tip);
        painter.setPen(image == 0 ? shadow : light);
        painter.drawLine(offset + left, base, offset + right, base);
    }
    // Painting has to be finished before the pixmap is handed over as a copy.
    painter.end();
    *bitmap = strip;
    return 1;
}

int ListSetHeaderImages(QWidget* dialog, int id, const QPixmap* strip) {
    BASALT_CHECK(strip);
    auto* list = Item<QTreeWidget>(dialog, id);
    // DialogHeader doesn't declare Q_OBJECT, so qobject_cast can't recognise it and dynamic_cast
    // is used.
    auto* header = list ? dynamic_cast<DialogHeader*>(list->header()) : nullptr;
    if (!header) return 0;
    // The list keeps its own copy, so the caller's pixmap may go away. Call this before
    // ListSetHeaderImage, which checks image numbers against the strip.
    header->images = *strip;
    return 1;
}

// Marks one column's header with an image of the strip, or clears the mark when the number is out
// of range. A strip 32 pixels wide holds 32 / 16 = 2 images, so 0 and 1 are shown, while -1 and 2
// remove the image.
int ListSetHeaderImage(QWidget* dialog, int id, int column, int imageOnRight, int image) {
    auto* list = Item<QTreeWidget>(dialog, id);
    auto* header = list ? dynamic_cast<DialogHeader*>(list->header()) : nullptr;
    if (!header || column < 0 || column >= list->columnCount()) return 0;
    QTreeWidgetItem* item = list->headerItem();
    int count = header->images.width() / HEADER_IMAGE_SIZE;
    bool shown = image >= 0 && image < count;
    item->setData(column, HEADER_IMAGE_ROLE, shown ? QVariant(image) : QVariant());
    item->setData(column, HEADER_IMAGE_RIGHT_ROLE, imageOnRight == 1);
    // On the left the header's own icon is the image.
    QPixmap left = shown && imageOnRight != 1
                       ? header->images.copy(image * HEADER_IMAGE_SIZE, 0, HEADER_IMAGE_SIZE,
                                             HEADER_IMAGE_SIZE)
                       : QPixmap();
    // An image on the right clears the icon, or the same section could show an image on both
    // sides.
    item->setData(column, Qt::DecorationRole, left.isNull() ? QVariant() : QVariant(QIcon(left)));
    header->viewport()->update();
    return 1;
}

QPoint PlaceInside(const QRect& area, int x, int y, QSize size) {
    // Without overlap into the next pixel column: left plus width is used, as QRect::right() is
    // one less. In an area from 0 to 1920, a window 300 wide asked for at 1800 lands at 1620. One
    // 2000 wide gets max(0, -80) = 0: the outer max makes the left edge win when the window
    // doesn't fit.
    x = std::max(area.left(), std::min(x, area.left() + area.width() - size.width()));
    y = std::max(area.top(), std::min(y, area.top() + area.height() - size.height()));
    return QPoint(x, y);
}

// Moves the window so that its whole frame lies on the desktop, as far as it fits. A width or
// height below 1 keeps the present size.
void MoveWindowOnScreen(QWidget* window, int x, int y, int width, int height) {
    BASALT_CHECK(window);
    QScreen* screen = QGuiApplication::primaryScreen();
    // The virtual geometry spans all the screens of the desktop, so a window may be placed on a
    // second monitor.
    QRect desktop = screen ? screen->virtualGeometry() : QRect();
    if (screen && desktop.isEmpty()) desktop = screen->geometry();
    QSize frame = window->frameGeometry().size();
    if (width >= 1 && height >= 1) {
        // The frame keeps its margins around the new client size.
        frame += QSize(width, height) - window->size();
        window->resize(width, height);
    }
    // Without a screen to measure, the position is used as given.
    window->move(desktop.isEmpty() ? QPoint(x, y) : PlaceInside(desktop, x, y, frame));
}

void CenterWindow(QWidget* window, const QWidget* over) {
    BASALT_CHECK(window);
    QRect area;
    if (over) {
        // frameGeometry is in screen coordinates only for a top-level window, so over should be
        // one.
        area = over->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    QSize size = window->frameGeometry().size();
    // Integer halving rounds towards zero, as the placement always has.
    int x = area.left() + (area.width() - size.width()) / 2;
    int y = area.top() + (area.height() - size.height()) / 2;
    // Zero sizes mean "keep the size". The move also pulls a window back that would hang off the
    // desktop when over lies near its edge.
    MoveWindowOnScreen(window, x, y, 0, 0);
}

// Returns the first visible top-level window of this process whose title matches without regard to
// case; hidden windows are passed over. The pointer is null when there is none.
int FindTopWindow(const char* title, QWidget** window) {
    BASALT_CHECK(title);
    BASALT_CHECK(window);
    *window = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        QByteArray text = candidate->windowTitle().toLocal8Bit();
        if (candidate->isVisible() && StrEqualNoCase(text.constData(), title)) {
            *window = candidate;
            return 1;
        }
    }
    return 0;
}

// Returns 1 when another instance holds the lock and the caller should stop, and 0 when it may go
// on, which includes the case where the lock file can't be opened. With activate 1 the other
// instance is asked to come forward; with tell 1 the user gets a message.
int SingleInstanceCheck(const char* appName, const char* windowTitle, int activate, int tell) {
    BASALT_CHECK(appName);
    BASALT_CHECK(windowTitle);
    QString lockPath = RuntimeDirectory() + QStringLiteral("/%1-EXCLUSIVE").arg(Local(appName));
    // O_CLOEXEC keeps the descriptor out of programs started from here; otherwise such a program
    // could hold the lock after this one has ended.
    int fd = open(lockPath.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        MessageBoxShow(nullptr, appName, "Unable to lock instance count", UI_MB_OK);
        return 0;
    }
    QString socketName = InstanceSocketName(appName);
    // The lock counts, not the existence of the file: the system drops it when the process ends,
    // even by a crash, so a file left behind blocks nobody. LOCK_NB makes the call return at once
    // instead of waiting for the other instance.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Gives up a lock and server from an earlier call. It has to run before the new descriptor
        // is stored, since it closes whatever g_instanceLock holds.
        SingleInstanceRelease();
        g_instanceLock = fd;
        // A socket left by an instance that crashed is ours to replace: we hold the lock.
        QLocalServer::removeServer(socketName);
        g_instanceServer = new QLocalServer();
        // Restricts the socket to the same user; the option must be set before listen creates it.
        g_instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
        QString title = Local(windowTitle);
        QObject::connect(g_instanceServer, &QLocalServer::newConnection, [title] {
            // One signal can stand for several waiting connections, so all of them are taken.
            while (QLocalSocket* peer = g_instanceServer->nextPendingConnection()) {
                QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, title] {
                    if (peer->readAll().contains("raise")) {
                        DebugPrint("Raise requested by another instance\n");
                        RaiseWindowTitled(title);
                    }
                    peer->disconnectFromServer();
                });
                // The peer can't be deleted directly while one of its own signals is running;
                // deleteLater waits for the event loop.
                QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        // Failing to listen is only logged. The lock still keeps further instances out; they just
        // can't ask this one to come forward.
        if (!g_instanceServer->listen(socketName)) {
            DebugPrint("Instance socket: %s\n",
                       g_instanceServer->errorString().toLocal8Bit().constData());
        }
        return 0;
    }
    close(fd);
    QWidget* owner = nullptr;
    if (activate == 1) {
        QLocalSocket peer;
        peer.connectToServer(socketName);
        // The waits do the work of an event loop, which needn't be running yet, and limit each
        // step to one second. If nobody answers, the request is dropped and the result is still 1.
        if (peer.waitForConnected(1000)) {
            peer.write("raise\n");
            // write only fills a buffer; without this wait the socket could be destroyed before
            // the request is sent.
            peer.waitForBytesWritten(1000);
            peer.disconnectFromServer();
        }
    }
    if (tell == 1) {
        MessageBoxShow(owner, appName, "Only a single instance of this application can run",
                       UI_MB_OK);
    }
    return 1;
}

void SingleInstanceRelease() {
    // The server goes while the lock is still held. In the reverse order a new instance could take
    // the lock and create its socket, which this delete might then remove. Calling the function
    // with nothing held does no harm.
    delete g_instanceServer;
    g_instanceServer = nullptr;
    if (g_instanceLock >= 0) close(g_instanceLock);
    g_instanceLock = -1;
}

void UiSetPresenter(UiPresenter* presenter) {
    // The presenter isn't owned here, so the caller must keep it alive until another one is set.
    g_presenter = presenter ? presenter : &g_qtPresenter;
}

int MessageBoxShow(QWidget* owner, const char* caption, const char* text, unsigned flags) {
    // Presenters get empty strings in place of null captions and texts.
    return g_presenter->MessageBox(owner, caption ? caption : "", text ? text : "", flags);
}

// Builds Qt's filter string, entries separated by ";;". The pair "Text", "*.txt" gives "Text
// (*.txt)" and the default extension "txt". Both outputs are cleared first, so old contents don't
// matter.
void BuildFileFilter(std::string* defaultExt, std::string* filter, unsigned flags,
                     std::initializer_list<FileFilterPair> pairs) {
    BASALT_CHECK(defaultExt);
    BASALT_CHECK(filter);
    filter->clear();
    defaultExt->clear();
    for (const FileFilterPair& pair : pairs) {
        if (!filter->empty()) *filter += ";;";
        std::string description = pair.description;
        std::string pattern = pair.pattern;
        // Qt takes the patterns from the parentheses of the description.
        if (description.find('(') == std::string::npos) description += " (" + pattern + ")";
        *filter += description;
        // The last three characters of the first pattern that has at least three; later pairs
        // don't change it.
        if (defaultExt->empty() && pattern.size() >= 3) {
            *defaultExt = pattern.substr(pattern.size() - 3);
        }
    }
    // Added last, so the caller's own filters are offered first, and it doesn't touch the default
    // extension.
    if (flags & FILE_DIALOG_ALL_FILES) {
        if (!filter->empty()) *filter += ";;";
        *filter += "All Files (*)";
    }
}

int OpenFileDialog(QWidget* owner, const char* title, char* directory, int directorySize,
                   char* fileTitle, int fileTitleSize, unsigned flags,
                   std::initializer_list<FileFilterPair> pairs) {
    return FileDialog(owner, 0, title, directory, directorySize, fileTitle, fileTitleSize, flags,
                      pairs);
}

int SaveFileDialog(QWidget* owner, const char* title, char* directory, int directorySize,
                   char* fileTitle, int fileTitleSize, unsigned flags,
                   std::initializer_list<FileFilterPair> pairs) {
    return FileDialog(owner, 1, title, directory, directorySize, fileTitle, fileTitleSize, flags,
                      pairs);
}

// Returns 1 with the chosen folder in path, or 0 with path unchanged when the user cancels.
int BrowseForFolder(QWidget* owner, const char* title, char* path, int pathSize,
                    const char* startPath) {
    BASALT_CHECK(path);
    BASALT_CHECK(startPath);
    std::string start = startPath;
    // "/data/maps/" is passed on as "/data/maps", while the size test keeps the root "/" from
    // becoming empty.
    if (start.size() > 1 && start.back() == '/') start.pop_back();
    std::string chosen;
    if (!g_presenter->ChooseFolder(owner, title, start.c_str(), &chosen) || chosen.empty()) {
        return 0;
    }
    // The result ends in exactly the slash a caller needs to append a file name; the root already
    // has one and doesn't get a second.
    if (chosen.back() != '/') chosen += '/';
    StrCopyN(path, chosen.c_str(), pathSize);
    return 1;
}
