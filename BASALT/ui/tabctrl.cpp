/*
 * Keeps a list of page windows in step with the tabs of a QTabWidget and tells the pages through
 * DialogSend when they gain or lose the selection. TabPagesAttach has to succeed before pages can
 * be added, since it supplies the control; TabPagesAdd then records a page and lays it over the
 * tab area. A user's click arrives through TabPagesOnNotify and ends in TabPagesActivate, which
 * updates active and sends the messages. Tabs are inserted, removed and switched here with the
 * control's signals blocked, so these steps don't come back as notifications.
 */
#include "tabctrl.h"

#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTabWidget>
#include <string>
#include <vector>

#include "basalt.h"

struct TabPage {
    QWidget* window;
    int index;  // the tab position it was added at
    std::string name;
    intptr_t userValue;
};

struct TabPages {
    QWidget* parent = nullptr;
    int controlId = 0;
    QTabWidget* control = nullptr;
    unsigned activateMsg = 0;
    unsigned deactivateMsg = 0;
    int active = -1;
    std::vector<TabPage> pages;  // newest first
};

namespace {

// Matches the stored index, not the place in the vector. While active is -1 no tab position
// matches, so a first activation has no old page to tell.
TabPage* FindPage(TabPages* tabs, int index) {
    for (TabPage& page : tabs->pages) {
        if (page.index == index) return &page;
    }
    return nullptr;
}

// The area below the tabs, inside the frame, in the control's coordinates.
QRect DisplayArea(QTabWidget* control) {
    QStyleOptionTabWidgetFrame option;
    option.initFrom(control);
    option.rect = control->rect();
    option.shape = control->tabBar()->shape();
    option.tabBarSize = control->tabBar()->sizeHint();
    option.lineWidth =
        control->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, control);
    return control->style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, control);
}

}  // namespace

int TabPagesCreate(TabPages** tabs) {
    BASALT_CHECK(tabs);
    *tabs = new TabPages();
    return 1;
}

void TabPagesDestroy(TabPages** tabs) {
    BASALT_CHECK(tabs);
    // Clearing works on the control, so a bound control must still exist at this point. The page
    // windows themselves are not deleted.
    if (*tabs && (*tabs)->control) TabPagesClear(*tabs);
    delete *tabs;
    *tabs = nullptr;
}

int TabPagesAttach(TabPages* tabs, QWidget* parent, int controlId) {
    BASALT_CHECK(tabs);
    BASALT_CHECK(parent);
    auto* control = qobject_cast<QTabWidget*>(DialogItem(parent, controlId));
    // A failed lookup leaves an earlier binding and its pages as they were.
    if (!control) return 0;
    tabs->parent = parent;
    tabs->controlId = controlId;
    tabs->control = control;
    return TabPagesClear(tabs);
}

int TabPagesClear(TabPages* tabs) {
    BASALT_CHECK(tabs);
    if (!tabs->control) return 0;
    QSignalBlocker quiet(tabs->control);
    while (tabs->control->count() > 0) {
        // removeTab takes the page out without deleting its widget, so the pointer is fetched
        // first and the widget deleted by hand.
        QWidget* placeholder = tabs->control->widget(0);
        tabs->control->removeTab(0);
        delete placeholder;
    }
    tabs->pages.clear();
    tabs->active = -1;
    return 1;
}

void TabPagesSetMessages(TabPages* tabs, unsigned activateMsg, unsigned deactivateMsg) {
    BASALT_CHECK(tabs);
    tabs->activateMsg = activateMsg;
    tabs->deactivateMsg = deactivateMsg;
}

int TabPagesAdd(TabPages* tabs, QWidget* pageWindow, int index, const char* name,
                intptr_t userValue) {
    BASALT_CHECK(tabs);
    BASALT_CHECK(pageWindow);
    BASALT_CHECK(name);
    if (!tabs->control) return 0;
    {
        // The tab's own widget is an empty stand-in: the page lies above it.
        QSignalBlocker quiet(tabs->control);
        // QTabWidget makes the first tab inserted the current one. With that signal blocked,
        // active stays -1, so a later TabPagesActivate for index 0 still sends the activate
        // message.
        tabs->control->insertTab(index, new QWidget(), QString::fromLocal8Bit(name));
    }
    // Pages added in ascending order keep index equal to the tab's position, which is what
    // FindPage is asked for.
    tabs->pages.insert(tabs->pages.begin(), TabPage{pageWindow, index, name, userValue});
    DebugPrint("Member [%s]\n", name);
    TabPagesPlace(tabs, pageWindow);
    return 1;
}

void TabPagesPlace(TabPages* tabs, QWidget* pageWindow) {
    BASALT_CHECK(tabs);
    BASALT_CHECK(pageWindow);
    if (!tabs->control) return;
    QRect client = tabs->control->rect();
    DebugPrint("Left 1: %3d %3d\n", client.left(), client.right());
    QRect area = DisplayArea(tabs->control);
    DebugPrint("Left 2: %3d %3d\n", area.left(), area.right());
    QWidget* parent = pageWindow->parentWidget();
    // mapTo needs parent to be an ancestor of the control; for a page that is the control's
    // sibling it is the dialog they share.
    QPoint topLeft = parent ? tabs->control->mapTo(parent, area.topLeft()) : area.topLeft();
    area.moveTopLeft(topLeft);
    DebugPrint("Left 3: %3d %3d\n", area.left(), area.right());
    pageWindow->setGeometry(area);
    pageWindow->raise();
}

void TabPagesPlaceAll(TabPages* tabs) {
    BASALT_CHECK(tabs);
    for (TabPage& page : tabs->pages) {
        DebugPrint("Name [%s]\n", page.name.c_str());
        TabPagesPlace(tabs, page.window);
    }
}

int TabPagesActivate(TabPages* tabs, int index, int notify) {
    BASALT_CHECK(tabs);
    if (index == tabs->active) return 1;
    // The old page is told whatever notify is, and while active still holds its index. From 0 to 2
    // with notify 1: page 0 gets deactivateMsg, active becomes 2, the tab switches silently, page
    // 2 gets activateMsg.
    if (TabPage* old = FindPage(tabs, tabs->active)) {
        DialogSend(old->window, tabs->deactivateMsg, old->index, old->userValue);
    }
    DebugPrint("Active = (%d -> %d)\n", tabs->active, index);
    tabs->active = index;
    // After a click the control already shows index; a call from the program has to switch the tab
    // itself.
    if (tabs->control && tabs->control->currentIndex() != index) {
        QSignalBlocker quiet(tabs->control);
        tabs->control->setCurrentIndex(index);
    }
    if (notify == 1) {
        if (TabPage* page = FindPage(tabs, index)) {
            DialogSend(page->window, tabs->activateMsg, page->index, page->userValue);
        }
    }
    if (tabs->control) tabs->control->repaint();
    return 1;
}

int TabPagesActiveIndex(const TabPages* tabs) {
    BASALT_CHECK(tabs);
    return tabs->active;
}

int TabPagesSetImage(TabPages* tabs, int tabIndex, const QIcon& image) {
    BASALT_CHECK(tabs);
    if (!tabs->control || tabIndex < 0 || tabIndex >= tabs->control->count()) return 0;
    tabs->control->setTabIcon(tabIndex, image);
    return 1;
}

int TabPagesOnNotify(TabPages* tabs, intptr_t controlId, const UiNotify* notification) {
    BASALT_CHECK(tabs);
    if (notification && tabs->control && controlId == tabs->controlId &&
        notification->code == UI_NOTIFY_SELCHANGE) {
        TabPagesActivate(tabs, tabs->control->currentIndex(), 1);
    }
    return 1;
}
