// The state of the configuration window that its modules share: the main
// window, its five pages (with their lists' sort order and help anchors),
// the page shown and the flag of unsaved changes. Set by the window as it is
// built, used and closed; read by the pages and the document.
#pragma once

class QWidget;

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

// The main window, NULL before it is created and after its close.
QWidget* MainWindowHandle();
void SetMainWindowHandle(QWidget* window);

// The entry of page index (0 to PAGE_COUNT - 1); all empty while there is
// no window.
PageEntry* PageEntryOf(int index);
// The page's window, NULL while there is none.
QWidget* PageWindow(int index);
// Empties every page entry.
void ClearPageEntries();

// 1 while the pages hold changes that are not saved.
int ConfigModified();
void SetConfigModified(int modified);

// The page shown, -1 before the first is.
int CurrentPage();
void SetCurrentPage(int index);
