/*
 * Builds the five tab pages of the configuration window from static control tables and works the
 * QuickStart, Compression and Advanced controls. CreatePage turns one table into a widget and
 * sends it UI_MSG_INITDIALOG; the other functions find their page again through PageWindow. No
 * settings are kept here: the controls themselves hold them, and functions read and write them
 * there. PrepareCompressionPage has to run before a template is applied or detected, because those
 * steps select combo entries by index and rely on the slider ranges. The webserver functions
 * change the registration first, then refresh the buttons, then offer a restart.
 */
#include "pages.h"

#include <QDir>
#include <QWidget>
#include <iterator>

#include "basalt.h"
#include "docrules.h"
#include "iissetup.h"
#include "product.h"
#include "rulepages.h"
#include "statuswnd.h"
#include "winhelpr.h"
#include "winstate.h"

namespace {

// Dialog units of every page: 316 x 206.
const DialogControl kQuickStart[] = {
    {0, CONTROL_GROUP, "General", 5, 10, 305, 92, 0},
    {0, CONTROL_TEXT,
     "Tarvex is ready to use without any further configuration changes. All you need to do is "
     "add it to your webserver and you're ready to go.",
     15, 23, 288, 17, 0},
    {0, CONTROL_TEXT,
     "There are also more advanced compression features located on the following tabs where you "
     "can have full control over the way Tarvex does its compressing. ",
     15, 42, 288, 19, 0},
    {0, CONTROL_TEXT,
     "For debugging purposes compression can be globally turned on and off. In general this is "
     "not necessary although if compression is turned off the program will still load but "
     "compression will not occur.",
     15, 62, 288, 24, 0},
    {ID_QS_USE_COMPRESSION, CONTROL_CHECK, "Use Compression", 232, 86, 69, 10, 0},
    {0, CONTROL_GROUP, "Internet Information Services (IIS) Setup", 5, 106, 305, 46, 0},
    {0, CONTROL_TEXT,
     "Easily configure Internet Information Services (IIS) to use Tarvex. Requires IIS to be "
     "restarted before changes take effect.",
     15, 120, 170, 30, 0},
    {ID_QS_ADD, CONTROL_BUTTON, "Add to Webserver", 214, 115, 90, 15, 0},
    {ID_QS_REMOVE, CONTROL_BUTTON, "Remove from Webserver", 214, 132, 90, 15, 0},
};

// The three label controls beside the sliders have no text here; UpdateSliderLabel writes it from
// the slider positions. The combo boxes are empty as well until PrepareCompressionPage fills them.
const DialogControl kCompression[] = {
    {0, CONTROL_GROUP, "", 5, 2, 305, 198, 0},
    {0, CONTROL_TEXT, "Compression Templates:", 16, 16, 78, 8, 0},
    {ID_COMP_TEMPLATE, CONTROL_COMBO, "", 107, 14, 130, 235, 0},
    {0, CONTROL_TEXT,
     "Sets the required compression settings for specific applications such as Lowest CPU "
     "Usage, Smallest memory footprint, Best Compression, and Best Blended.",
     16, 32, 285, 20, 0},
    {0, CONTROL_TEXT, "Compression window size:", 15, 55, 85, 8, 0},
    {ID_COMP_WINDOW, CONTROL_SLIDER, "", 103, 53, 130, 15, 0},
    {ID_COMP_WINDOW_LABEL, CONTROL_TEXT, "", 235, 55, 67, 8, 0},
    {0, CONTROL_TEXT,
     "Amount of historical memory to keep available when compressing dynamic content. The "
     "higher this value is the more system memory that is used to maintain the window. ",
     15, 71, 275, 20, 0},
    {0, CONTROL_TEXT, "Compression memory:", 15, 97, 69, 8, 0},
    {ID_COMP_MEMORY, CONTROL_SLIDER, "", 103, 95, 130, 15, 0},
    {ID_COMP_MEMORY_LABEL, CONTROL_TEXT, "", 235, 96, 67, 8, 0},
    {0, CONTROL_TEXT,
     "Amount of memory to use when compressing data at any one time. The higher this value is "
     "the more memory will be used but the better compresion results will be yielded. ",
     15, 114, 285, 20, 0},
    {0, CONTROL_TEXT, "Compression level:", 15, 139, 65, 8, 0},
    {ID_COMP_LEVEL, CONTROL_SLIDER, "", 103, 136, 130, 15, 0},
    {ID_COMP_LEVEL_LABEL, CONTROL_TEXT, "", 235, 137, 67, 8, 0},
    {0, CONTROL_TEXT,
     "Amount of compression or the compression level used on the window. The higher this value "
     "is the better data is compressed but the more the CPU is used. ",
     15, 155, 285, 20, 0},
    {0, CONTROL_TEXT, "Compression strategy:", 15, 181, 80, 8, 0},
    {ID_COMP_STRATEGY, CONTROL_COMBO, "", 103, 179, 130, 235, 0},
};

// Has the same geometry as kMime; only the ids and the introduction differ. The button ids are
// those that HandleRuleCommand in rulepages.cpp answers to, so a button added here needs an entry
// there too.
const DialogControl kUrl[] = {
    {0, CONTROL_TEXT,
     "URL filters provide a way to selectively compress content via the content's Filename, "
     "Path, Extension, or URL. All URL filters support wildcards.",
     5, 5, 305, 20, 0},
    {URL_RULE_LIST, CONTROL_LIST, "", 5, 30, 305, 155, 0},
    {ID_URL_DEFAULTS, CONTROL_BUTTON, "Add default filters", 6, 188, 80, 15, 0},
    {ID_URL_ADD, CONTROL_BUTTON, "Add", 112, 188, 45, 15, 0},
    {ID_URL_EDIT, CONTROL_BUTTON, "Edit..", 163, 188, 45, 15, 0},
    {ID_URL_REMOVE, CONTROL_BUTTON, "Remove", 214, 188, 45, 15, 0},
    {ID_URL_CLEAR, CONTROL_BUTTON, "Clear All", 265, 188, 45, 15, 0},
};

const DialogControl kMime[] = {
    {0, CONTROL_TEXT,
     "MIME types represent file types as presented to a web browser. MIME filters simply filter "
     "data based on its MIME type and determines whether or not to compress the data.",
     5, 5, 305, 20, 0},
    {MIME_RULE_LIST, CONTROL_LIST, "", 5, 30, 305, 155, 0},
    {ID_MIME_DEFAULTS, CONTROL_BUTTON, "Add default filters", 6, 188, 80, 15, 0},
    {ID_MIME_ADD, CONTROL_BUTTON, "Add", 112, 188, 45, 15, 0},
    {ID_MIME_EDIT, CONTROL_BUTTON, "Edit..", 163, 188, 45, 15, 0},
    {ID_MIME_REMOVE, CONTROL_BUTTON, "Remove", 214, 188, 45, 15, 0},
    {ID_MIME_CLEAR, CONTROL_BUTTON, "Clear All", 265, 188, 45, 15, 0},
};

// The check boxes whose text needs two lines carry CONTROL_STYLE_MULTILINE and a height of 17 or
// 18 units instead of 10. A longer text on one of the others needs both changes.
const DialogControl kAdvanced[] = {
    {0, CONTROL_GROUP, "Features", 5, 10, 305, 86, 0},
    {ID_ADV_HEADER_CONTROL, CONTROL_CHECK,
     "Header controls - Allows use of scriptable headers to control per-page compression.", 13, 22,
     282, 10, 0},
    {ID_ADV_PROXIES, CONTROL_CHECK,
     "Support proxy servers - Compresses data upon proxy server request. Some proxy servers "
     "cannot handle compressed data.",
     13, 33, 275, 17, CONTROL_STYLE_MULTILINE},
    {ID_ADV_HTTP10, CONTROL_CHECK,
     "Support HTTP/1.0 - Compresses data upon HTTP/1.0 request. Compression was not originally "
     "part of the HTTP/1.0 specification.",
     14, 51, 280, 18, CONTROL_STYLE_MULTILINE},
    {ID_ADV_STREAMED, CONTROL_CHECK,
     "Support streamed content - Provides compression support for streamed content.", 14, 70, 265,
     10, 0},
    {ID_ADV_NOTIFY, CONTROL_CHECK,
     "Start/Stop notifications - Send event log notifications when Tarvex starts and stops", 14, 81,
     279, 10, 0},
    {0, CONTROL_GROUP, "Scriptable Statistics", 5, 99, 147, 55, 0},
    {ID_ADV_STATISTICS, CONTROL_CHECK, "Enable scriptable real-time statistics", 13, 112, 130, 10,
     0},
    {0, CONTROL_TEXT, "Limit scripting to this filename only:", 13, 123, 130, 10, 0},
    {ID_ADV_STATS_FILE, CONTROL_EDIT, "", 13, 135, 132, 13, 0},
    {0, CONTROL_GROUP, "Logging", 158, 99, 152, 55, 0},
    {ID_ADV_LOG_ENABLED, CONTROL_CHECK, "Enable logging", 165, 112, 70, 10, 0},
    {0, CONTROL_TEXT, "Log directory:", 166, 123, 47, 10, 0},
    {ID_ADV_LOG_DIRECTORY, CONTROL_EDIT, "", 165, 135, 118, 13, 0},
    {ID_ADV_BROWSE, CONTROL_BUTTON, "...", 286, 134, 15, 14, 0},
    {0, CONTROL_GROUP, "File Size Limiting", 5, 157, 305, 43, 0},
    {0, CONTROL_TEXT, "Minimum filesize", 15, 169, 55, 10, 0},
    {ID_ADV_MIN_SIZE, CONTROL_EDIT, "", 15, 181, 60, 13,
     CONTROL_STYLE_RIGHT | CONTROL_STYLE_NUMBER},
    {0, CONTROL_TEXT, "Maximum filesize", 85, 169, 55, 10, 0},
    {ID_ADV_MAX_SIZE, CONTROL_EDIT, "", 85, 181, 60, 13,
     CONTROL_STYLE_RIGHT | CONTROL_STYLE_NUMBER},
    {0, CONTROL_TEXT,
     "Specifies the minimum and maximum size (in bytes) that files need to be in order to be "
     "compression.",
     154, 170, 150, 26, 0},
};

// The count is stored beside the pointer because a pointer to the first control no longer knows
// the length of its array.
struct PageTemplate {
    const DialogControl* controls;
    int count;
};

// CreatePage indexes this table with the page number, so the rows must stand in the order of the
// PageIndex values. A missing row would still compile and leave a null table with a count of 0.
const PageTemplate kPages[PAGE_COUNT] = {
    {kQuickStart, static_cast<int>(std::size(kQuickStart))},
    {kCompression, static_cast<int>(std::size(kCompression))},
    {kUrl, static_cast<int>(std::size(kUrl))},
    {kMime, static_cast<int>(std::size(kMime))},
    {kAdvanced, static_cast<int>(std::size(kAdvanced))},
};

// The values are slider positions, not bytes. They must lie within the ranges set in
// PrepareCompressionPage, or DetectCompressionTemplate could not find them again on the sliders.
struct CompressionTemplate {
    int level, memory, window;
};
// Each row belongs to the template combo entry of the same index, in the order level, memory,
// window. Row 2, for example, is "Smallest memory footprint": level 9 with memory 1 and window 8,
// which the labels show as 1k each.
const CompressionTemplate kTemplates[] = {{8, 8, 15}, {7, 7, 12}, {9, 1, 8}, {9, 6, 15}};
// The index of the "Manual" entry, one past the last row of kTemplates. A new template needs a
// row, a combo entry before "Manual" and a higher number here.
constexpr int TEMPLATE_MANUAL = 4;

// Asks first, then stops and starts the webserver in turn, reporting each step in the status
// window. The change in the metabase is already made by then, so answering No only postpones its
// effect; added merely selects the wording for that case.
void OfferWebServerRestart(int added) {
    int answer = MessageBoxShow(MainWindowHandle(), PROGRAM_TITLE,
                                "In order for the plugin to become active, IIS must be "
                                "restarted.  Do you want IIS to be restarted now?",
                                UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL);
    if (answer == UI_ID_NO) {
        ShowStatus(STATUS_LONG, PROGRAM_TITLE, "%s",
                   added ? "ISAPI added to webserver - please restart IIS to make active."
                         : "ISAPI removed from webserver - please restart IIS to make active.");
        return;
    }
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Stopping webserver...");
    // A failed stop ends the attempt, so a start is tried only after a successful stop.
    if (!StopWebServer()) {
        ShowStatus(STATUS_LONG, PROGRAM_TITLE, "Unable to stop webserver!");
        return;
    }
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Webserver stopped, now restarting...");
    if (StartWebServer()) {
        ShowStatus(STATUS_LONG, PROGRAM_TITLE, "Webserver successfully restarted.");
    } else {
        ShowStatus(STATUS_LONG, PROGRAM_TITLE, "Unable to start webserver!");
    }
}

// Switches the three sliders and the strategy combo together. The template combo is left out on
// purpose: it must stay usable, or there would be no way back from a fixed template to "Manual".
void EnableCompressionControls(int on) {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    for (int id : {ID_COMP_LEVEL, ID_COMP_MEMORY, ID_COMP_WINDOW, ID_COMP_STRATEGY}) {
        ItemEnable(page, id, on);
    }
}

}  // namespace

// The index must be from 0 to PAGE_COUNT - 1, as it goes straight into kPages. The page is a Qt
// child of window and is deleted with it, so the caller must not delete it after window is gone.
QWidget* CreatePage(QWidget* window, const DialogUnits& units, int index, DialogProc proc) {
    BASALT_CHECK(window);
    auto* page = new QWidget(window);
    page->resize(DialogRect(units, 0, 0, 316, 206).size());
    DialogBuild(page, units, kPages[index].controls, kPages[index].count, proc);
    // Set before the message below, so that the procedure can already read the page's number while
    // it handles UI_MSG_INITDIALOG.
    page->setProperty("pageIndex", index);
    DialogSend(page, UI_MSG_INITDIALOG, 0, 0);
    return page;
}

// The order of the entries carries meaning, since other functions use only their indexes. Template
// entries 0 to 3 match the rows of kTemplates and entry 4 is TEMPLATE_MANUAL; strategy entry 0 is
// the one that the fixed templates stand for.
void PrepareCompressionPage() {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    ComboFill(page, ID_COMP_TEMPLATE,
              {"Best Blend (Recommended)", "Lowest CPU usage", "Smallest memory footprint",
               "Best compression ratio", "Manual"});
    ComboFill(page, ID_COMP_STRATEGY, {"Both (Recommended)", "Filtered", "Huffman"});
    // UpdateSliderLabel depends on these ranges: windows 8 to 15 read as 1k to 128k, and levels 1
    // and 9 are the ends that get words.
    SliderSetRange(page, ID_COMP_WINDOW, 8, 15);
    SliderSetRange(page, ID_COMP_LEVEL, 1, 9);
    SliderSetRange(page, ID_COMP_MEMORY, 1, 9);
}

// Disables both buttons and then enables the one that fits, so exactly one can be pressed. The
// state is asked from the registration each time rather than remembered, which keeps it right
// after an add or a remove.
void UpdateWebServerButtons() {
    QWidget* page = PageWindow(PAGE_QUICKSTART);
    ItemEnable(page, ID_QS_ADD, 0);
    ItemEnable(page, ID_QS_REMOVE, 0);
    ItemEnable(page, IsFilterRegistered(FILTER_NAME) ? ID_QS_REMOVE : ID_QS_ADD, 1);
}

// On failure the buttons stay as they are and no restart is offered, because nothing has changed
// that would need one.
void AddToWebServer() {
    if (!AddFilterToMetabase(FILTER_NAME, FILTER_FILE, FILTER_POSITION_END)) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to add ISAPI to webserver...");
        return;
    }
    // The buttons are refreshed before the question, so they already show the new state while the
    // message box waits for an answer.
    UpdateWebServerButtons();
    OfferWebServerRestart(1);
}

// The counterpart of AddToWebServer, with the same order of steps; the 0 passed on selects the
// wording for a removal.
void RemoveFromWebServer() {
    if (!RemoveFilterFromMetabase(FILTER_NAME)) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to remove ISAPI from webserver...");
        return;
    }
    UpdateWebServerButtons();
    OfferWebServerRestart(0);
}

// Reads the position back from the slider, so the slider must be moved before this is called. An
// id other than the three sliders changes no label.
void UpdateSliderLabel(int id) {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    int position = 0;
    SliderGetPosition(page, id, &position);
    char label[32];
    switch (id) {
        case ID_COMP_WINDOW:
            // Position p stands for 2 to the power p + 2 bytes: 15 gives 131072, shown as 128k,
            // and 8 gives 1024, shown as 1k. A position below 8 would be cut to 0k by the integer
            // division.
            StrFormat(label, sizeof label, "%dk bytes", (1 << (position + 2)) / 1024);
            ItemSetText(page, ID_COMP_WINDOW_LABEL, label, 0);
            break;
        case ID_COMP_MEMORY:
            // Here the power is p + 9, so position 1 gives 1k, position 8 gives 128k and position
            // 9 gives 256k.
            StrFormat(label, sizeof label, "%dk bytes", (1 << (position + 9)) / 1024);
            ItemSetText(page, ID_COMP_MEMORY_LABEL, label, 0);
            break;
        case ID_COMP_LEVEL:
            // The two ends of the range get words to show the direction of the trade-off; the
            // positions between them show the bare number.
            if (position == 1) {
                StrCopyN(label, "1: Best Speed", sizeof label);
            } else if (position == 9) {
                StrCopyN(label, "9: Best Compression", sizeof label);
            } else {
                StrFormat(label, sizeof label, "%d", position);
            }
            ItemSetText(page, ID_COMP_LEVEL_LABEL, label, 0);
            break;
    }
}

// The position is set before the message goes out, because UpdateSliderLabel takes its value from
// the slider and not from the message, which carries just the slider's id.
void SetCompressionSlider(int id, int position) {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    SliderSetPosition(page, id, position);
    DialogSend(page, UI_MSG_HSCROLL, id, 0);
}

// Copies the chosen template onto the controls. Entry 1, for example, sets level 7, memory 7 and
// window 12, for which the labels read 64k and 16k. A negative index, meaning no selection,
// matches neither branch and changes nothing.
void ApplyCompressionTemplate() {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    int index = 0;
    ComboGetSelection(page, ID_COMP_TEMPLATE, &index);
    if (index >= 0 && index < TEMPLATE_MANUAL) {
        SetCompressionSlider(ID_COMP_LEVEL, kTemplates[index].level);
        SetCompressionSlider(ID_COMP_MEMORY, kTemplates[index].memory);
        SetCompressionSlider(ID_COMP_WINDOW, kTemplates[index].window);
        // The fixed templates share strategy entry 0, which is why kTemplates has no field for it.
        // DetectCompressionTemplate counts on the same rule.
        ComboSetSelection(page, ID_COMP_STRATEGY, 0);
        // The controls are locked so that the values cannot drift away from the template named in
        // the combo.
        EnableCompressionControls(0);
    } else if (index == TEMPLATE_MANUAL) {
        // Manual keeps the values of the template chosen before it, as a starting point for
        // changes by hand.
        EnableCompressionControls(1);
    }
}

// The reverse of ApplyCompressionTemplate: it works out the combo entry from the control values,
// so it must run after those are set. Level 9, memory 6 and window 15 with strategy 0 select entry
// 3; the same sliders with strategy 1 select "Manual".
void DetectCompressionTemplate() {
    QWidget* page = PageWindow(PAGE_COMPRESSION);
    int level = 0, memory = 0, window = 0, strategy = 0;
    SliderGetPosition(page, ID_COMP_LEVEL, &level);
    SliderGetPosition(page, ID_COMP_MEMORY, &memory);
    SliderGetPosition(page, ID_COMP_WINDOW, &window);
    ComboGetSelection(page, ID_COMP_STRATEGY, &strategy);
    int selected = TEMPLATE_MANUAL;
    // The strategy test is part of the loop condition, so another strategy skips the search
    // altogether and leaves "Manual" selected.
    for (int i = 0; strategy == 0 && i < TEMPLATE_MANUAL; i++) {
        const CompressionTemplate& t = kTemplates[i];
        if (t.level == level && t.memory == memory && t.window == window) {
            selected = i;
            break;
        }
    }
    ComboSetSelection(page, ID_COMP_TEMPLATE, selected);
    EnableCompressionControls(selected == TEMPLATE_MANUAL);
}

// Cancelling the chooser leaves the edit with the directory it had.
void ChooseLogDirectory() {
    QWidget* page = PageWindow(PAGE_ADVANCED);
    // Kept in a named variable because constData points into it and has to stay valid during the
    // call below.
    QByteArray start = (QDir::currentPath() + QLatin1Char('/')).toLocal8Bit();
    // One more than the limit, for the terminating zero, so a path of 319 characters still fits.
    char path[TEXT_LIMIT_PATH + 1] = "";
    if (BrowseForFolder(page, "Select path to store logs", path, sizeof path, start.constData())) {
        ItemSetText(page, ID_ADV_LOG_DIRECTORY, path, TEXT_LIMIT_PATH);
    }
}

// Sets only the controls of the page; nothing is saved here. Every check box goes off except the
// one for streamed content.
void ResetAdvancedPage(const char* programDirectory) {
    BASALT_CHECK(programDirectory);
    QWidget* page = PageWindow(PAGE_ADVANCED);
    for (int id : {ID_ADV_HEADER_CONTROL, ID_ADV_STATISTICS, ID_ADV_PROXIES, ID_ADV_HTTP10,
                   ID_ADV_LOG_ENABLED}) {
        ItemSetCheck(page, id, 0);
    }
    ItemSetCheck(page, ID_ADV_STREAMED, 1);
    ItemSetCheck(page, ID_ADV_NOTIFY, 0);
    char logDirectory[TEXT_LIMIT_PATH + 1];
    // No separator is inserted, so the directory has to bring its own: "/opt/app/" becomes
    // "/opt/app/log-tarvex/".
    StrFormat(logDirectory, sizeof logDirectory, "%slog-%s/", programDirectory, "tarvex");
    ItemSetText(page, ID_ADV_LOG_DIRECTORY, logDirectory, TEXT_LIMIT_PATH);
    // The filter keeps 79 characters of the statistics file name.
    ItemSetText(page, ID_ADV_STATS_FILE, "", 79);
    // The defaults are in bytes, from 256 up to 5 * 1024 * 1024. The larger one has exactly the 7
    // digits that TEXT_LIMIT_NUMBER allows.
    ItemSetInt(page, ID_ADV_MIN_SIZE, 256, TEXT_LIMIT_NUMBER);
    ItemSetInt(page, ID_ADV_MAX_SIZE, 5242880, TEXT_LIMIT_NUMBER);
}
