// Tab pages: placement over the tab control and the messages a page gets
// when it becomes active or inactive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <vector>

#include "tabctrl.h"

namespace {

// TabPagesSetMessages registers these two numbers in SetUp, and PageProc records only them, so
// whatever else a page receives leaves the comparisons undisturbed.
constexpr unsigned ACTIVATE = UI_MSG_USER + 1;
constexpr unsigned DEACTIVATE = UI_MSG_USER + 2;

struct PageMessage {
    QWidget* page;
    unsigned message;
    intptr_t index;
    intptr_t user;
    bool operator==(const PageMessage&) const = default;
};
// PageProc and ParentProc are plain functions with no link to the fixture, so the recorded
// messages and the tab object are kept at namespace level. SetUp empties the list and TearDown
// expects the pointer to be null again.
std::vector<PageMessage> g_messages;
TabPages* g_tabs = nullptr;

intptr_t PageProc(QWidget* page, unsigned message, intptr_t wParam, intptr_t lParam) {
    if (message == ACTIVATE || message == DEACTIVATE) {
        g_messages.push_back({page, message, wParam, lParam});
    }
    return 0;
}

intptr_t ParentProc(QWidget*, unsigned message, intptr_t wParam, intptr_t lParam) {
    if (message == UI_MSG_NOTIFY) {
        // For a notification lParam carries the address of a UiNotify. Without this forwarding a
        // click on a tab would reach the parent and go no further.
        TabPagesOnNotify(g_tabs, wParam, reinterpret_cast<const UiNotify*>(lParam));
    }
    return 0;
}

class TabPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        const DialogControl tab[] = {{10, CONTROL_TAB, "", 5, 5, 200, 120, 0}};
        DialogBuild(&parent, DialogUnits{6, 13}, tab, 1, ParentProc);
        TabPagesCreate(&g_tabs);
        ASSERT_EQ(TabPagesAttach(g_tabs, &parent, 10), 1);
        TabPagesSetMessages(g_tabs, ACTIVATE, DEACTIVATE);
        for (int i = 0; i < 3; i++) {
            pages[i] = new QWidget(&parent);
            DialogBuild(pages[i], DialogUnits{6, 13}, nullptr, 0, PageProc);
            // Page i carries the user value 100 + i, so index and user value cannot be confused:
            // page 2 reports 2 and 102.
            TabPagesAdd(g_tabs, pages[i], i, i == 0 ? "One" : i == 1 ? "Two" : "Three", 100 + i);
        }
        parent.resize(700, 500);
        parent.show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The parent widget is a fixture member and outlives TearDown, so the tab object is
        // destroyed while the control and the pages still exist.
        TabPagesDestroy(&g_tabs);
        EXPECT_EQ(g_tabs, nullptr);
    }
    QWidget parent;
    QWidget* pages[3] = {};
};

TEST_F(TabPagesTest, AttachNeedsATabControl) {
    TabPages* other = nullptr;
    TabPagesCreate(&other);
    // The template holds only control 10, so number 99 finds nothing; clearing the still
    // unattached object also returns 0.
    EXPECT_EQ(TabPagesAttach(other, &parent, 99), 0);
    EXPECT_EQ(TabPagesClear(other), 0);
    TabPagesDestroy(&other);
}

TEST_F(TabPagesTest, PagesLieOverTheDisplayAreaBelowTheTabs) {
    auto* control = static_cast<QTabWidget*>(DialogItem(&parent, 10));
    EXPECT_EQ(control->count(), 3);
    EXPECT_EQ(control->tabText(2), "Three");
    QRect tabs = control->geometry();
    for (QWidget* page : pages) {
        QRect area = page->geometry();
        EXPECT_TRUE(tabs.contains(area)) << "page outside the tab control";
        // Two pixels of overlap with the tab bar are tolerated, and the next check allows the side
        // margins less than ten pixels together.
        EXPECT_GE(area.top(), tabs.top() + control->tabBar()->height() - 2);
        EXPECT_GT(area.width(), tabs.width() - 10);
    }
}

TEST_F(TabPagesTest, ActivationSendsDeactivateThenActivateOnce) {
    TabPagesActivate(g_tabs, 0, 1);
    EXPECT_EQ(g_messages, (std::vector<PageMessage>{{pages[0], ACTIVATE, 0, 100}}))
        << "the first activation has no page to deactivate";
    // Clearing between steps makes each comparison cover one step alone.
    g_messages.clear();
    TabPagesActivate(g_tabs, 0, 1);
    EXPECT_TRUE(g_messages.empty()) << "the active page again sends nothing";

    // A click on a tab arrives as the parent's notification.
    auto* control = static_cast<QTabWidget*>(DialogItem(&parent, 10));
    QTabBar* bar = control->tabBar();
    // tabRect gives coordinates within the bar, so the click must go to the bar and not to the tab
    // control.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(g_messages, (std::vector<PageMessage>{{pages[0], DEACTIVATE, 0, 100},
                                                    {pages[2], ACTIVATE, 2, 102}}));
    EXPECT_EQ(TabPagesActiveIndex(g_tabs), 2);

    g_messages.clear();
    // After clearing, no page is active, which the index reports as -1.
    TabPagesClear(g_tabs);
    EXPECT_EQ(TabPagesActiveIndex(g_tabs), -1);
    EXPECT_EQ(control->count(), 0);
}

}  // namespace
