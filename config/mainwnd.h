// The main window of the configuration program: banner, tab control with
// the five pages, and the buttons About, Help, Reset, Load, Save, Save As and
// Exit. Every control of the window and its pages reaches one of two plain
// procedures, MainDialogProc and PageDialogProc (BASALT/ui/winhelpr.h tells
// how Qt's signals become their messages). Also the flag of unsaved changes,
// the reset to defaults and the bindings between keywords and controls.
#pragma once

#include <cstdint>

class QWidget;
struct DataFile;

enum PageIndex {
    PAGE_QUICKSTART,
    PAGE_COMPRESSION,
    PAGE_URL,
    PAGE_MIME,
    PAGE_ADVANCED,
    PAGE_COUNT
};

struct PageEntry {
    QWidget* pageWindow;
    int sortColumn;
    int sortAscending;
    const char* helpAnchor;
};

// Messages the tab pages get when they become active or inactive.
constexpr unsigned PAGE_ACTIVATE = 0x0400 + 1;
constexpr unsigned PAGE_DEACTIVATE = 0x0400 + 2;

// Control ids of the main window.
enum : int {
    ID_MAIN_EXIT = 2,
    ID_MAIN_TABS = 1010,
    ID_MAIN_ABOUT = 1011,
    ID_MAIN_LOAD = 1013,
    ID_MAIN_SAVE = 1014,
    ID_MAIN_HELP = 1015,
    ID_MAIN_RESET = 1017,
    ID_MAIN_SAVE_AS = 1018,
};

// Process-wide state of the window.
extern PageEntry PageTable[PAGE_COUNT];
extern int configModified;
extern int currentPage;
extern DataFile* ConfigDocument;

// Builds the window (the pages, the lists, the defaults), reads tarvex.cfg
// from programDirectory (ending in '/') and shows it with QuickStart. NULL
// when it cannot be built.
QWidget* CreateMainWindow(const char* programDirectory);
// The main window, NULL before it is created and after its close.
QWidget* MainWindowHandle();

intptr_t MainDialogProc(QWidget* window, unsigned message, intptr_t wParam, intptr_t lParam);
void HandleMainCommand(QWidget* window, int id);
intptr_t PageDialogProc(QWidget* page, unsigned message, intptr_t wParam, intptr_t lParam);
void HandlePageCommand(QWidget* page, int id);

enum ConfirmAction { CONFIRM_RESET = 0, CONFIRM_LOAD = 1, CONFIRM_EXIT = 2 };
// 0 to go on, 1 to stop (the user answered No).
int ConfirmDiscardChanges(QWidget* owner, int modified, int action, const char* caption);
void ResetPagesToDefaults(QWidget* window);
// Sets the title by "%s - %s" from the program title and path, or to the
// bare program title for an empty path.
void SetMainTitle(const char* path);
// The Save button follows whether the document has a file.
void EnableSaveButton(int on);

// Bindings between a keyword of the document and a control of a page. A load
// binding finds the keyword, sets the control, lets the page hear of it as
// if the control had sent a command, removes the entry and returns 1 (0 when
// the keyword is absent). A save binding appends the keyword with the
// control's value, quoted.
int LoadTextSetting(DataFile* document, const char* key, int page, int id, int maxLength);
int LoadCheckSetting(DataFile* document, const char* key, int page, int id);
int LoadNumberSetting(DataFile* document, const char* key, int page, int id, int maxLength,
                      int minimum, int maximum);
int LoadSliderSetting(DataFile* document, const char* key, int page, int id, int minimum,
                      int maximum);
int LoadChoiceSetting(DataFile* document, const char* key, int page, int id, int minimum,
                      int maximum);
int SaveTextSetting(DataFile* document, const char* key, int page, int id);
int SaveCheckSetting(DataFile* document, const char* key, int page, int id);
int SaveNumberSetting(DataFile* document, const char* key, int page, int id);
int SaveSliderSetting(DataFile* document, const char* key, int page, int id);
int SaveChoiceSetting(DataFile* document, const char* key, int page, int id);
