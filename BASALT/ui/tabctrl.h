// Basalt tab pages: binds a tab control of a dialog to a set of page
// windows. One tab per page; each page lies exactly over the tab control's
// display area (a sibling above it, not a child of it). The pages are told,
// through their dialog procedure, when they become active or inactive; they
// show and hide themselves in answer, TabPages never does.
#pragma once

#include <QIcon>
#include <cstdint>

#include "winhelpr.h"

class QWidget;

typedef struct TabPages TabPages;

int TabPagesCreate(TabPages** tabs);
void TabPagesDestroy(TabPages** tabs);
// Binds the tab control controlId of parent, then clears. 0 when parent has
// no such tab control.
int TabPagesAttach(TabPages* tabs, QWidget* parent, int controlId);
// Deletes every tab and forgets every page; no page is active. 0 when no
// control is attached.
int TabPagesClear(TabPages* tabs);
// The messages sent to pages: (page index, user value) as the parameters.
void TabPagesSetMessages(TabPages* tabs, unsigned activateMsg, unsigned deactivateMsg);
// Inserts a tab named name at index for pageWindow and places the page.
int TabPagesAdd(TabPages* tabs, QWidget* pageWindow, int index, const char* name,
                intptr_t userValue);
// Moves and sizes pageWindow over the tab control's display area.
void TabPagesPlace(TabPages* tabs, QWidget* pageWindow);
void TabPagesPlaceAll(TabPages* tabs);
// Makes the page at index the active one: the old page gets the deactivate
// message, the new one (with notify 1) the activate message. Nothing when it
// is already active.
int TabPagesActivate(TabPages* tabs, int index, int notify);
// The active page index, -1 when none.
int TabPagesActiveIndex(const TabPages* tabs);
int TabPagesSetImage(TabPages* tabs, int tabIndex, const QIcon& image);
// A notification of the dialog's procedure: a changed selection of this tab
// control activates the newly selected page. Returns 1.
int TabPagesOnNotify(TabPages* tabs, intptr_t controlId, const UiNotify* notification);
