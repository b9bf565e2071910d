/*
 * Builds the configuration window and carries out its buttons. CreateMainWindow lays out the
 * controls and sends UI_MSG_INITDIALOG to MainDialogProc, whose InitMainWindow creates tabs,
 * document, rules and pages, sets the defaults and then tries the configuration file. From then on
 * events arrive as messages: HandleMainCommand runs the buttons below the tabs, while
 * PageDialogProc shows and hides pages and passes their commands to HandlePageCommand. Load, Save
 * As, Reset and Exit share two pieces of state, the modified flag, which decides whether to ask
 * before discarding, and g_documentPath, which supplies the title. CloseMainWindow undoes the
 * setup and ends the event loop.
 */
#include "mainwnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "aboutbox.h"
#include "basalt.h"
#include "cfgdoc.h"
#include "docrules.h"
#include "iissetup.h"
#include "pages.h"
#include "product.h"
#include "rulepages.h"
#include "statuswnd.h"
#include "tabctrl.h"
#include "winhelpr.h"

namespace {

constexpr int ID_BANNER = 1000;
constexpr char CONFIG_FILE_NAME[] = "tarvex.cfg";
constexpr char HELP_FILE_NAME[] = "tarvex.htm";

// Positions and sizes are in dialog units, not pixels, and must fit the 332 by 295 units that
// CreateMainWindow gives the window. The Exit button, for example, ends at 287 + 40 = 327, which
// leaves a margin of 5.
const DialogControl kMainControls[] = {
    {ID_BANNER, CONTROL_PICTURE, "", 0, 0, 402, 35, 0},
    {ID_MAIN_TABS, CONTROL_TAB, "", 5, 52, 321, 223, 0},
    {ID_MAIN_ABOUT, CONTROL_BUTTON, "&About", 5, 277, 40, 15, 0},
    {ID_MAIN_HELP, CONTROL_BUTTON, "&Help", 50, 277, 40, 15, CONTROL_STYLE_DEFAULT},
    {ID_MAIN_RESET, CONTROL_BUTTON, "Reset", 95, 277, 40, 15, 0},
    {ID_MAIN_LOAD, CONTROL_BUTTON, "&Load", 140, 277, 40, 15, 0},
    {ID_MAIN_SAVE, CONTROL_BUTTON, "&Save", 185, 277, 40, 15, 0},
    {ID_MAIN_SAVE_AS, CONTROL_BUTTON, "Save As...", 230, 277, 45, 15, 0},
    {ID_MAIN_EXIT, CONTROL_BUTTON, "Exit", 287, 277, 40, 15, 0},
};

// tabIcon is an index into the colours of DrawIcon. helpAnchor keeps its leading '#', which
// OpenHelp skips; the page entries hold this same pointer, so the text must outlive them, as a
// literal does.
struct PageRow {
    const char* tabText;
    int tabIcon;
    const char* helpAnchor;
};
// The row's place is its page number: InitMainWindow uses one index for the page, the tab and this
// table, so a new or moved page must change here in step with the PAGE_ constants.
const PageRow kPageRows[PAGE_COUNT] = {
    {"QuickStart", 1, "#quickstart"}, {"Compression", 2, "#compression"}, {"URL", 5, "#urlfilters"},
    {"MIME", 4, "#mimefilters"},      {"Advanced", 0, "#advanced"},
};

TabPages* g_tabs = nullptr;
// Must end in '/', because file names are appended to it without a separator.
std::string g_programDirectory;
// The file the document was last read from or written to (what Save writes).
std::string g_documentPath;
// 1 only while CloseMainWindow closes the window, so that closeEvent can tell this close from one
// the user asked for.
int g_closing = 0;
// Has to be set before UI_MSG_INITDIALOG is sent, since InitMainWindow creates the pages with it.
DialogUnits g_units;

// The window's dialog: the close box and Alt+F4 arrive as the Exit command;
// Escape never reaches it (the program's event filter drops it, and a
// dialog's own Escape handling does nothing here).
class MainDialog : public QDialog {
public:
    MainDialog() {
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (g_closing) {
            event->accept();
            return;
        }
        // The window stays up for now because the user may still answer No. If the Exit command
        // goes through, CloseMainWindow does the closing.
        event->ignore();
        DialogSend(this, UI_MSG_COMMAND, ID_MAIN_EXIT, UI_CMD_CLICKED);
    }
    void reject() override {}
};

// The pictures of the program: a banner, the window icon and the tab icons.
QPixmap DrawBanner(QSize size) {
    QPixmap banner(size);
    QPainter painter(&banner);
    QLinearGradient gradient(0, 0, size.width(), 0);
    gradient.setColorAt(0, QColor(16, 64, 128));
    gradient.setColorAt(1, QColor(40, 120, 200));
    painter.fillRect(banner.rect(), gradient);
    painter.setPen(Qt::white);
    QFont title(QStringLiteral("Liberation Sans"));
    // Multiplying first matters in integer arithmetic: a height of 60 gives 660 / 20 = 33 pixels,
    // while 11 / 20 on its own would be 0.
    title.setPixelSize(size.height() * 11 / 20);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(12, 0, size.width() - 24, size.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tarvex"));
    QFont subtitle(QStringLiteral("Liberation Sans"));
    // A quarter of the height, but at least 8 pixels to stay legible: 60 gives 15, while 24 would
    // give 6 and is raised to 8.
    subtitle.setPixelSize(std::max(8, size.height() / 4));
    painter.setFont(subtitle);
    painter.drawText(QRect(12, 0, size.width() - 24, size.height()),
                     Qt::AlignVCenter | Qt::AlignRight,
                     QStringLiteral("HTTP compression configuration"));
    return banner;
}

QPixmap DrawAboutPicture() {
    QPixmap picture(320, 214);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, picture.height());
    gradient.setColorAt(0, QColor(40, 120, 200));
    gradient.setColorAt(1, QColor(10, 40, 90));
    painter.fillRect(picture.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 3));
    // Three arcs narrowing to the left: a response pressed smaller.
    for (int i = 0; i < 3; i++) {
        // Qt counts arc angles in sixteenths of a degree, so each arc starts at -60 degrees and
        // spans 120, the right-hand side of its ellipse. Moving down by 8 while losing 16 in
        // height keeps the arcs on one centre line: 70 + 55, 78 + 47 and 86 + 39 are each 125.
        painter.drawArc(QRect(-40 + i * 18, 70 + i * 8, 90 - i * 16, 110 - i * 16), -60 * 16,
                        120 * 16);
    }
    return picture;
}

QIcon DrawIcon(int image) {
    static const QColor colours[] = {QColor(96, 96, 96),  QColor(32, 160, 64),
                                     QColor(32, 96, 200), QColor(160, 160, 32),
                                     QColor(200, 96, 32), QColor(128, 32, 160)};
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The remainder wraps larger numbers, so 7 takes colour 1; image must not be negative, as the
    // remainder would be negative too.
    painter.setBrush(colours[image % 6]);
    painter.setPen(colours[image % 6].darker());
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return QIcon(pixmap);
}

// Closes the window: everything it owns goes, then the program's loop ends.
void CloseMainWindow(QWidget* window) {
    DebugPrint("User shutdown requested...\n");
    RulesDestroy();
    DocumentDestroy();
    TabPagesDestroy(&g_tabs);
    StatusSetCentreOver(nullptr);
    // Without the flag closeEvent would refuse this close and send the Exit command again.
    g_closing = 1;
    window->close();
    // This can run inside one of the window's own event handlers, so the deletion is left to the
    // event loop instead of being done here.
    window->deleteLater();
    ClearPageEntries();
    // From here on SetMainTitle and EnableSaveButton do nothing, and PAGE_DEACTIVATE no longer
    // looks for the tabs to focus.
    SetMainWindowHandle(nullptr);
    g_closing = 0;
    QCoreApplication::exit(0);
}

void OpenHelp() {
    std::string document = g_programDirectory + HELP_FILE_NAME;
    if (!QFile::exists(QString::fromLocal8Bit(document.c_str()))) return;
    QUrl url = QUrl::fromLocalFile(QString::fromLocal8Bit(document.c_str()));
    int page = CurrentPage() >= 0 ? CurrentPage() : 0;
    // QUrl wants the fragment without its '#', hence the + 1: "#mimefilters" becomes
    // "mimefilters".
    url.setFragment(QString::fromLatin1(PageEntryOf(page)->helpAnchor + 1));
    // The desktop's opener gets the path and anchor as one argument.
    QDesktopServices::openUrl(url);
}

std::string CurrentDirectory() {
    return (QDir::currentPath() + QLatin1Char('/')).toLocal8Bit().toStdString();
}

void LoadConfiguration(QWidget* window) {
    if (ConfirmDiscardChanges(window, ConfigModified(), CONFIRM_LOAD, PROGRAM_TITLE)) return;
    char directory[DATAFILE_PATH_SIZE];
    char name[DATAFILE_PATH_SIZE];
    StrCopyN(directory, CurrentDirectory().c_str(), sizeof directory);
    if (!OpenFileDialog(window, "Select file to load", directory, sizeof directory, name,
                        sizeof name, 0, {{"Configuration file (*.cfg)", "*.cfg"}})) {
        return;
    }
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Loading...");
    // Reset only after a file was chosen, so cancelling the dialog leaves the pages and their
    // changes alone. It also disables Save, which stays off if the load fails.
    ResetPagesToDefaults(window);
    std::string path = std::string(directory) + name;
    g_documentPath = path;
    if (!LoadDocument(path.c_str())) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to load configuration '%s'...",
                   path.c_str());
        // The pages hold the defaults now, no file's settings.
        SetMainTitle("");
        return;
    }
    EnableSaveButton(1);
    ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Loaded configuration '%s'...", path.c_str());
    SetMainTitle(path.c_str());
}

// Why a save failed, in the user's words.
const char* SaveFailureReason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "no permission to write the file or its folder";
        case EROFS:
            return "the disk is read-only";
        case ENOENT:
        case ENOTDIR:
            return "the folder does not exist";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EISDIR:
            return "the name is that of a folder";
    }
    // The text of strerror may be overwritten by a later call, so the result has to be used at
    // once, as both callers do.
    return strerror(error);
}

void SaveConfiguration() {
    int error = 0;
    if (SaveDocument(&error)) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Saved configuration...");
        // SaveDocument is given no path; g_documentPath only feeds the title here. It therefore
        // has to be updated wherever the document gets another file, as Load and Save As do.
        SetMainTitle(g_documentPath.c_str());
    } else {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to save configuration... (%s)",
                   SaveFailureReason(error));
    }
}

void SaveConfigurationAs(QWidget* window) {
    char directory[DATAFILE_PATH_SIZE];
    char name[DATAFILE_PATH_SIZE];
    StrCopyN(directory, CurrentDirectory().c_str(), sizeof directory);
    if (!SaveFileDialog(window, "Select or enter filename to save", directory, sizeof directory,
                        name, sizeof name, 0, {{"Configuration file (*.cfg)", "*.cfg"}})) {
        return;
    }
    ShowStatus(STATUS_STICKY, PROGRAM_TITLE, "Saving...");
    std::string path = std::string(directory) + name;
    g_documentPath = path;
    int error = 0;
    int written = SaveDocumentAs(path.c_str(), &error);
    // Done whether or not the write succeeded. After a failure the title still shows the earlier
    // text, although g_documentPath already holds the new path.
    EnableSaveButton(1);
    if (written) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Saved configuration '%s'...", path.c_str());
        // The pages are that file's settings now.
        SetMainTitle(path.c_str());
    } else {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to saved configuration '%s'... (%s)",
                   path.c_str(), SaveFailureReason(error));
    }
}

void ResetConfiguration(QWidget* window) {
    // With unsaved changes the user is asked twice, first about losing them and then about the
    // reset itself.
    if (ConfirmDiscardChanges(window, ConfigModified(), CONFIRM_RESET, PROGRAM_TITLE)) return;
    int answer =
        MessageBoxShow(window, PROGRAM_TITLE,
                       "Are you sure you want to reset the entire configuration to the default?",
                       UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL);
    if (answer == UI_ID_NO) return;
    ResetPagesToDefaults(window);
    DocumentClear();
    // The defaults belong to no file: the path is emptied, the title goes bare, and Save was
    // already disabled by ResetPagesToDefaults.
    g_documentPath.clear();
    SetMainTitle("");
}

void InitMainWindow(QWidget* window) {
    // Comes first because SetMainTitle and EnableSaveButton return without effect while there is
    // no main window handle.
    SetMainWindowHandle(window);
    StatusSetCentreOver(window);
    SetMainTitle("");
    QIcon icon = DrawIcon(2);
    window->setWindowIcon(icon);

    // The banner picture is wider than the window, which shows its left part.
    auto* banner = static_cast<QLabel*>(DialogItem(window, ID_BANNER));
    // The table makes the label 402 units wide and the window has 332. Narrowing the label before
    // drawing puts the right-aligned subtitle 12 pixels inside the visible edge.
    banner->resize(window->width(), banner->height());
    banner->setPixmap(DrawBanner(banner->size()));

    TabPagesCreate(&g_tabs);
    TabPagesAttach(g_tabs, window, ID_MAIN_TABS);
    TabPagesSetMessages(g_tabs, PAGE_ACTIVATE, PAGE_DEACTIVATE);

    DocumentCreate();
    RulesCreate();

    for (int i = 0; i < PAGE_COUNT; i++) {
        *PageEntryOf(i) = PageEntry{CreatePage(window, g_units, i, PageDialogProc), 0, 1,
                                    kPageRows[i].helpAnchor};
        TabPagesAdd(g_tabs, PageWindow(i), i, kPageRows[i].tabText, 0);
    }
    for (int i = 0; i < PAGE_COUNT; i++)
        TabPagesSetImage(g_tabs, i, DrawIcon(kPageRows[i].tabIcon));
    TabPagesPlaceAll(g_tabs);

    PrepareCompressionPage();
    PrepareRuleLists();

    // Add and Remove start disabled and stay so when the metabase cannot be opened; otherwise
    // UpdateWebServerButtons decides.
    ItemEnable(PageWindow(PAGE_QUICKSTART), ID_QS_ADD, 0);
    ItemEnable(PageWindow(PAGE_QUICKSTART), ID_QS_REMOVE, 0);
    if (IsMetabaseAvailable()) UpdateWebServerButtons();

    // Runs before the file is read, so that without a file the pages show the defaults, Save is
    // off and nothing counts as modified.
    ResetPagesToDefaults(window);
    CenterWindow(window, nullptr);

    std::string path = g_programDirectory + CONFIG_FILE_NAME;
    g_documentPath = path;
    bool unreadable = false;
    if (LoadDocument(path.c_str())) {
        EnableSaveButton(1);
        SetMainTitle(path.c_str());
    } else {
        // A file that is there but cannot be read is not the same as none.
        unreadable = QFile::exists(QString::fromLocal8Bit(path.c_str()));
    }
    // The pages hide themselves when created; this activation leads to PAGE_ACTIVATE, which shows
    // the first one.
    TabPagesActivate(g_tabs, PAGE_QUICKSTART, 1);
    window->show();
    // Told once the window is up, so that the message shows over it.
    if (unreadable) {
        ShowStatus(STATUS_SHORT, PROGRAM_TITLE, "Unable to load configuration '%s'...",
                   path.c_str());
    }
}

}  // namespace

QWidget* CreateMainWindow(const char* programDirectory) {
    BASALT_CHECK(programDirectory);
    g_programDirectory = programDirectory;
    auto* window = new MainDialog();
    // The layout is in units of the 8-point dialog font. Its texts were made
    // to fit a narrower face than the metric-compatible one used here, so
    // they are drawn a little smaller than the units' font.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    DialogUnits units;
    if (!DialogUnitsOfFont(&font, &units)) {
        delete window;
        return nullptr;
    }
    g_units = units;
    font.setPointSizeF(7.5);
    WindowSetFont(window, &font);
    window->setFixedSize(DialogRect(units, 0, 0, 332, 295).size());
    DialogBuild(window, units, kMainControls, static_cast<int>(std::size(kMainControls)),
                MainDialogProc);
    // Sent by hand once DialogBuild has made the controls, because InitMainWindow looks up the
    // banner and the tabs by id. It also shows the window, so the caller gets it already visible.
    MainDialogProc(window, UI_MSG_INITDIALOG, 0, 0);
    return window;
}

intptr_t MainDialogProc(QWidget* window, unsigned message, intptr_t wParam, intptr_t lParam) {
    switch (message) {
        case UI_MSG_INITDIALOG:
            InitMainWindow(window);
            return 1;
        case UI_MSG_COMMAND:
            HandleMainCommand(window, static_cast<int>(wParam));
            return 1;
        case UI_MSG_NOTIFY:
            TabPagesOnNotify(g_tabs, wParam, reinterpret_cast<const UiNotify*>(lParam));
            return 1;
    }
    return 0;
}

void HandleMainCommand(QWidget* window, int id) {
    switch (id) {
        case ID_MAIN_EXIT:
        case UI_ID_OK:
            // Exit asks here because CloseMainWindow asks nothing; Load and Reset ask inside their
            // own functions.
            if (!ConfirmDiscardChanges(window, ConfigModified(), CONFIRM_EXIT, PROGRAM_TITLE)) {
                CloseMainWindow(window);
            }
            break;
        case ID_MAIN_ABOUT:
            ShowAboutBox(window, PROGRAM_TITLE, PROGRAM_VERSION, PROGRAM_BUILD_KIND, "",
                         TARVEX_WEBSITE, DrawAboutPicture());
            break;
        case ID_MAIN_HELP:
            OpenHelp();
            break;
        case ID_MAIN_RESET:
            ResetConfiguration(window);
            break;
        case ID_MAIN_LOAD:
            LoadConfiguration(window);
            break;
        case ID_MAIN_SAVE:
            SaveConfiguration();
            break;
        case ID_MAIN_SAVE_AS:
            SaveConfigurationAs(window);
            break;
    }
}

intptr_t PageDialogProc(QWidget* page, unsigned message, intptr_t wParam, intptr_t lParam) {
    switch (message) {
        case UI_MSG_INITDIALOG:
            page->hide();
            return 1;
        case UI_MSG_COMMAND:
            HandlePageCommand(page, static_cast<int>(wParam));
            return 1;
        case UI_MSG_NOTIFY:
            HandleRuleListNotify(reinterpret_cast<const UiNotify*>(lParam));
            return 1;
        case UI_MSG_HSCROLL:
            SetConfigModified(1);
            UpdateSliderLabel(static_cast<int>(wParam));
            return 1;
        case PAGE_ACTIVATE:
            DebugPrint("Active [%d] [%.8X]\n", static_cast<int>(wParam),
                       static_cast<unsigned>(lParam));
            // Set before the next line, which finds the page to show through CurrentPage. The page
            // comes from wParam, not from the page argument.
            SetCurrentPage(static_cast<int>(wParam));
            PageWindow(CurrentPage())->show();
            return 1;
        case PAGE_DEACTIVATE: {
            DebugPrint("Inactive [%d] [%.8X]\n", static_cast<int>(wParam),
                       static_cast<unsigned>(lParam));
            QWidget* hidden = PageWindow(static_cast<int>(wParam));
            // Focus leaves for the tabs, not for an edit of another page.
            if (hidden->isAncestorOf(QApplication::focusWidget()) && MainWindowHandle()) {
                DialogItem(MainWindowHandle(), ID_MAIN_TABS)->setFocus(Qt::OtherFocusReason);
            }
            // Hidden only after the focus has moved, since Qt passes the focus of a widget being
            // hidden on to another one by itself.
            hidden->hide();
            return 1;
        }
    }
    return 0;
}

void HandlePageCommand(QWidget* page, int id) {
    (void)page;
    // A page command counts as a change by default, including ids with no case below, such as
    // plain edits. Add and Remove act on the web server and not on the configuration, so they put
    // the old value back: an unmodified document goes 0, 1, 0.
    int remembered = ConfigModified();
    SetConfigModified(1);
    if (HandleRuleCommand(id)) return;
    switch (id) {
        case ID_QS_ADD:
            SetConfigModified(remembered);
            AddToWebServer();
            break;
        case ID_QS_REMOVE:
            SetConfigModified(remembered);
            RemoveFromWebServer();
            break;
        case ID_COMP_TEMPLATE:
            ApplyCompressionTemplate();
            break;
        case ID_ADV_BROWSE:
            ChooseLogDirectory();
            break;
    }
}

int ConfirmDiscardChanges(QWidget* owner, int modified, int action, const char* caption) {
    if (!modified) return 0;
    static const char* const questions[] = {
        "You have made changes to the configuration - are you sure you want to reset without "
        "saving?",
        "You have made changes to the configuration - are you sure you want to load without "
        "saving?",
        "You have made changes to the configuration - are you sure you want to exit without "
        "saving?",
    };
    // An unknown action stops the caller, so changes are not dropped without a question. The valid
    // numbers are those of ConfirmAction, in the order of the questions.
    if (action < 0 || action > 2) return 1;
    int answer = MessageBoxShow(owner, caption, questions[action],
                                UI_MB_YESNO | UI_MB_ICONQUESTION | UI_MB_SYSTEMMODAL);
    // Anything other than Yes keeps the changes.
    return answer == UI_ID_YES ? 0 : 1;
}

void ResetPagesToDefaults(QWidget* window) {
    (void)window;
    SetCompressionSlider(ID_COMP_WINDOW, 15);
    SetCompressionSlider(ID_COMP_LEVEL, 8);
    SetCompressionSlider(ID_COMP_MEMORY, 8);
    ComboSetSelection(PageWindow(PAGE_COMPRESSION), ID_COMP_STRATEGY, 0);
    DetectCompressionTemplate();
    ItemSetCheck(PageWindow(PAGE_QUICKSTART), ID_QS_USE_COMPRESSION, 1);
    ResetAdvancedPage(g_programDirectory.c_str());
    ClearDocumentRules();
    // Off until a caller has a file for the document: Load and the start-up code switch it on
    // again after a successful read.
    EnableSaveButton(0);
    // Cleared last, so that a change reported while the controls above are being set does not
    // leave the defaults marked as modified.
    SetConfigModified(0);
}

void SetMainTitle(const char* path) {
    BASALT_CHECK(path);
    QWidget* window = MainWindowHandle();
    if (!window) return;
    QString title = QString::fromLocal8Bit(PROGRAM_TITLE);
    if (path[0]) title += QStringLiteral(" - ") + QString::fromLocal8Bit(path);
    window->setWindowTitle(title);
}

void EnableSaveButton(int on) {
    if (MainWindowHandle()) ItemEnable(MainWindowHandle(), ID_MAIN_SAVE, on);
}
