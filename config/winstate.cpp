/*
 * Holds the shared window state in file-level variables behind plain accessors, without locks or
 * notifications.
 */
#include "winstate.h"

namespace {

QWidget* g_main = nullptr;
PageEntry g_pages[PAGE_COUNT];
int g_modified = 0;
int g_currentPage = -1;

}  // namespace

QWidget* MainWindowHandle() {
    return g_main;
}

void SetMainWindowHandle(QWidget* window) {
    g_main = window;
}

// The index is not checked. The pointer leads into the table itself, so it outlives
// ClearPageEntries, which resets the entries in place.
PageEntry* PageEntryOf(int index) {
    return &g_pages[index];
}

QWidget* PageWindow(int index) {
    return PageEntryOf(index)->pageWindow;
}

void ClearPageEntries() {
    for (PageEntry& entry : g_pages) entry = PageEntry{};
}

int ConfigModified() {
    return g_modified;
}

void SetConfigModified(int modified) {
    g_modified = modified;
}

int CurrentPage() {
    return g_currentPage;
}

void SetCurrentPage(int index) {
    g_currentPage = index;
}
