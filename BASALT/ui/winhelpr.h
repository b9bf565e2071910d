// Basalt window helpers: dialogs built from templates in dialog units, the
// window procedure every control of such a dialog reaches, short operations
// on dialog items by number, window placement, the single-instance guard and
// the message boxes, file dialogs and folder browser of the programs.
//
// A dialog is any QWidget; DialogBuild creates its controls from a table of
// (id, kind, text, x, y, width, height, style) and connects their signals to
// the dialog's procedure, a plain function that receives the control id:
//
//   click, check box toggle by the user   -> UI_MSG_COMMAND (id, UI_CMD_CLICKED)
//   edit typed into                       -> UI_MSG_COMMAND (id, UI_CMD_CHANGE)
//   edit or combo box entered by the user -> UI_MSG_COMMAND (id, UI_CMD_SETFOCUS)
//   combo box choice                      -> UI_MSG_COMMAND (id, UI_CMD_SELCHANGE)
//   trackbar moved by the user            -> UI_MSG_HSCROLL (id, 0)
//   list double click, header click       -> UI_MSG_NOTIFY (id, UiNotify*)
//
// Changes made through the Item, Combo, Slider and List operations below send
// nothing: a program decides itself when its procedure should hear of them.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <string>

class QPixmap;
class QWidget;

// The pixels per dialog unit of a font, as the window system computes them:
// the average width of the 52 Latin letters, and the character height. A
// horizontal unit is a quarter of the first, a vertical one an eighth of the
// second.
struct DialogUnits {
    int charWidth = 0;
    int charHeight = 0;
};

int DialogUnitsOfFont(const QFont* font, DialogUnits* units);
// Converts a rectangle in dialog units to pixels (rounded to the nearest).
QRect DialogRect(const DialogUnits& units, int x, int y, int width, int height);

int WindowGetFont(const QWidget* window, QFont* font);
int WindowSetFont(QWidget* window, const QFont* font);
// A copy of font in semi-bold (weight 600).
int FontSemiBold(const QFont* font, QFont* semiBold);

// Messages of a dialog procedure.
enum : unsigned {
    UI_MSG_INITDIALOG = 0x0110,
    UI_MSG_COMMAND = 0x0111,
    UI_MSG_HSCROLL = 0x0114,
    UI_MSG_NOTIFY = 0x004E,
    UI_MSG_USER = 0x0400,
};

// Command codes (the procedure's lParam of UI_MSG_COMMAND).
enum : intptr_t {
    UI_CMD_CLICKED = 0,
    UI_CMD_SETFOCUS = 1,
    UI_CMD_CHANGE = 2,
    UI_CMD_SELCHANGE = 3
};

// What a UI_MSG_NOTIFY carries in its lParam.
enum UiNotifyCode { UI_NOTIFY_DBLCLK, UI_NOTIFY_COLUMNCLICK, UI_NOTIFY_SELCHANGE };
struct UiNotify {
    int id;
    UiNotifyCode code;
    int index;  // the row clicked or the column, or the new tab
};

typedef intptr_t (*DialogProc)(QWidget* dialog, unsigned message, intptr_t wParam, intptr_t lParam);

enum DialogControlKind {
    CONTROL_TEXT,     // static text, wrapped, plain text
    CONTROL_GROUP,    // group box
    CONTROL_PICTURE,  // picture, its pixmap set later
    CONTROL_BUTTON,   // push button
    CONTROL_CHECK,    // automatic check box
    CONTROL_EDIT,     // single-line edit
    CONTROL_COMBO,    // drop-down list
    CONTROL_SLIDER,   // horizontal trackbar with ticks
    CONTROL_LIST,     // list view in report view
    CONTROL_TAB,      // tab control
};

// Style bits of a control.
enum : unsigned {
    CONTROL_STYLE_MULTILINE = 0x1,  // check box text wraps onto several lines
    CONTROL_STYLE_RIGHT = 0x2,      // edit text right-aligned
    CONTROL_STYLE_DEFAULT = 0x4,    // the default push button
    CONTROL_STYLE_NUMBER = 0x8,     // edit takes digits only (typed or pasted)
};

struct DialogControl {
    int id;  // 0: a control without a number of its own
    DialogControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
    unsigned style;
};

// Creates the controls as children of dialog, placed by units, and connects
// them to proc (NULL: not connected). Returns 1.
int DialogBuild(QWidget* dialog, const DialogUnits& units, const DialogControl* controls, int count,
                DialogProc proc);
// The control numbered id of dialog, or NULL.
QWidget* DialogItem(const QWidget* dialog, int id);
// Sends a message to the dialog's procedure; 0 when it has none.
intptr_t DialogSend(QWidget* dialog, unsigned message, intptr_t wParam, intptr_t lParam);

// Dialog items. Each returns 1, or 0 when the item is missing or of another
// kind, unless said otherwise.
//
// Sets the text, limits input to limit characters and selects all of it. A
// longer text is shown whole (the limit stops typing, never cuts a value).
int ItemSetText(QWidget* dialog, int id, const char* text, int limit);
int ItemGetText(QWidget* dialog, int id, char* buffer, int size);
int ItemSetInt(QWidget* dialog, int id, int value, int limit);
// The text read as a signed number (text that is no number gives 0).
int ItemGetInt(QWidget* dialog, int id, int* value);
// 1 checked, 2 indeterminate, anything else unchecked.
int ItemSetCheck(QWidget* dialog, int id, int state);
int ItemGetCheck(QWidget* dialog, int id, int* state);
int ItemEnable(QWidget* dialog, int id, int on);
int ItemShow(QWidget* dialog, int id, int on);

int ComboReset(QWidget* dialog, int id);
int ComboSetSelection(QWidget* dialog, int id, int index);
// Index 0 and result 0 when nothing is selected.
int ComboGetSelection(QWidget* dialog, int id, int* index);
// Empties the list, adds the texts in order and selects entry 0. A missing
// item is a programming error.
int ComboFill(QWidget* dialog, int id, std::initializer_list<const char*> texts);

int SliderSetRange(QWidget* dialog, int id, int minimum, int maximum);
int SliderSetPosition(QWidget* dialog, int id, int position);
int SliderGetPosition(QWidget* dialog, int id, int* position);

// List views: rows carry a pointer-sized user value.
int ListClear(QWidget* dialog, int id);
// widthChars times the average character width of the list's font; format
// AND 0x0F: 1 right-aligned, 2 centred, otherwise left.
int ListAddColumn(QWidget* dialog, int id, int column, int widthChars, const char* title,
                  int format);
int ListAppendItem(QWidget* dialog, int id, int* index);
int ListDeleteItem(QWidget* dialog, int id, int index);
int ListSetText(QWidget* dialog, int id, int index, int column, const char* text);
int ListSetValue(QWidget* dialog, int id, int index, uintptr_t value);
int ListGetValue(QWidget* dialog, int id, int index, uintptr_t* value);
int ListGetCount(QWidget* dialog, int id, int* count);
// The row that has the focus: 0 and index -1 when none has.
int ListGetFocused(QWidget* dialog, int id, int* index);
int ListSetFullRowSelect(QWidget* dialog, int id, int on);
// Two 16 x 16 sort arrows side by side (32 x 16): image 0 points down, image 1 up, drawn with
// one-pixel lines in the palette's light and dark 3-D colours on its button face. Returns 1.
int CreateSortArrowBitmap(QPixmap* bitmap);
enum : int { SORT_IMAGE_DOWN = 0, SORT_IMAGE_UP = 1 };
// Gives the list's header a strip of 16 x 16 images.
int ListSetHeaderImages(QWidget* dialog, int id, const QPixmap* strip);
// Shows image number image of that strip in the header of column, right of its text with
// imageOnRight 1, left of it otherwise; a negative number removes the image.
int ListSetHeaderImage(QWidget* dialog, int id, int column, int imageOnRight, int image);

// The top-left corner nearest to (x, y) at which a box of size lies wholly
// inside area; a box larger than area keeps area's left or top edge.
QPoint PlaceInside(const QRect& area, int x, int y, QSize size);
// Moves the window to (x, y), or the nearest place that keeps it wholly on
// the virtual screen (all screens together); width and height of 1 or more
// also set its client size.
void MoveWindowOnScreen(QWidget* window, int x, int y, int width, int height);
// Centres window over over, or over the primary screen when over is NULL.
void CenterWindow(QWidget* window, const QWidget* over);
// The first visible top-level window whose title equals title, ASCII case
// ignored: 1 and *window, else 0.
int FindTopWindow(const char* title, QWidget** window);

// Single instance. Holds an exclusive lock on the file "<appName>-EXCLUSIVE"
// in the user's runtime directory for the process's life and listens on a
// local socket of the same name. Returns 0 when this instance may run. When
// another instance holds the lock, 1: that instance is asked to raise its
// window titled windowTitle (activate 1) and, with tell 1, the message
// "Only a single instance of this application can run" is shown. When the
// lock file cannot be made, "Unable to lock instance count" is shown and the
// result is 0.
int SingleInstanceCheck(const char* appName, const char* windowTitle, int activate, int tell);
// Releases the lock and the socket (tests; the process's end does it too).
void SingleInstanceRelease();

// Message box flags and answers.
enum : unsigned {
    UI_MB_OK = 0x0,
    UI_MB_YESNO = 0x4,
    UI_MB_ICONERROR = 0x10,
    UI_MB_ICONQUESTION = 0x20,
    UI_MB_ICONWARNING = 0x30,
    UI_MB_ICONINFORMATION = 0x40,
    UI_MB_ICONMASK = 0xF0,
    UI_MB_SYSTEMMODAL = 0x1000,  // blocks every window, stays on top
    UI_MB_TASKMODAL = 0x2000,
};
enum : int { UI_ID_OK = 1, UI_ID_CANCEL = 2, UI_ID_YES = 6, UI_ID_NO = 7 };

// File dialog flags.
enum : unsigned {
    FILE_DIALOG_ALL_FILES = 0x1,     // adds "All Files (*.*)"
    FILE_DIALOG_MULTIPLE = 0x2,      // several files may be chosen
    FILE_DIALOG_NO_OVERWRITE = 0x4,  // no question before overwriting (save)
};
struct FileFilterPair {
    const char* description;
    const char* pattern;
};

// Every box and standard dialog goes through one presenter: by default Qt's,
// in tests one that scripts the answers.
class UiPresenter {
public:
    virtual ~UiPresenter() = default;
    // One of UI_ID_*. Texts are shown as plain text.
    virtual int MessageBox(QWidget* owner, const char* caption, const char* text,
                           unsigned flags) = 0;
    // save 0: open dialog. filter in Qt's form ("Description (*.cfg);;...").
    // 1 and the chosen path, or 0 when cancelled.
    virtual int ChooseFile(QWidget* owner, int save, const char* title, const char* directory,
                           const char* filter, const char* defaultExt, unsigned flags,
                           std::string* path) = 0;
    virtual int ChooseFolder(QWidget* owner, const char* title, const char* startPath,
                             std::string* path) = 0;
};
// NULL restores the default; the presenter stays owned by the caller.
void UiSetPresenter(UiPresenter* presenter);

int MessageBoxShow(QWidget* owner, const char* caption, const char* text, unsigned flags);

// The pairs as a Qt filter and the default extension (the last three
// characters of the first pattern).
void BuildFileFilter(std::string* defaultExt, std::string* filter, unsigned flags,
                     std::initializer_list<FileFilterPair> pairs);
// directory: in, the starting directory; out, the chosen file's directory with
// a trailing '/'. fileTitle: out, the file's name. 1 if a file was chosen.
int OpenFileDialog(QWidget* owner, const char* title, char* directory, int directorySize,
                   char* fileTitle, int fileTitleSize, unsigned flags,
                   std::initializer_list<FileFilterPair> pairs);
int SaveFileDialog(QWidget* owner, const char* title, char* directory, int directorySize,
                   char* fileTitle, int fileTitleSize, unsigned flags,
                   std::initializer_list<FileFilterPair> pairs);
// 1 and path = the chosen folder with a trailing '/', else 0.
int BrowseForFolder(QWidget* owner, const char* title, char* path, int pathSize,
                    const char* startPath);
