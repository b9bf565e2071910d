// The main window of the configuration program: banner, tab control with
// the five pages, and the buttons About, Help, Reset, Load, Save, Save As and
// Exit. Every control of the window and its pages reaches one of two plain
// procedures, MainDialogProc and PageDialogProc (BASALT/ui/winhelpr.h tells
// how Qt's signals become their messages); the pages are given the second
// as they are created. Also the reset to defaults. The state the window
// shares with its pages is in winstate.h.
#pragma once

#include <cstdint>

#include "winstate.h"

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

// Builds the window (the pages, the lists, the defaults), reads tarvex.cfg
// from programDirectory (ending in '/') and shows it with QuickStart. NULL
// when it cannot be built.
QWidget* CreateMainWindow(const char* programDirectory);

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
