// The five tab pages: their templates, the QuickStart page's webserver
// buttons, the Compression page's trackbars and templates and the Advanced
// page's folder chooser. The URL and MIME pages' lists live in docrules.h.
#pragma once

#include "winhelpr.h"

// Text limits of the edits: paths hold 319 characters, numbers 7 digits.
constexpr int TEXT_LIMIT_PATH = 319;
constexpr int TEXT_LIMIT_NUMBER = 7;
constexpr int FILE_SIZE_LIMIT = 10240000;

enum : int {
    // QuickStart
    ID_QS_USE_COMPRESSION = 1048,
    ID_QS_ADD = 1055,
    ID_QS_REMOVE = 1056,
    // Compression
    ID_COMP_STRATEGY = 1019,
    ID_COMP_WINDOW = 1039,
    ID_COMP_WINDOW_LABEL = 1041,
    ID_COMP_LEVEL = 1044,
    ID_COMP_LEVEL_LABEL = 1045,
    ID_COMP_MEMORY = 1046,
    ID_COMP_MEMORY_LABEL = 1047,
    ID_COMP_TEMPLATE = 1052,
    // Advanced
    ID_ADV_STATISTICS = 1020,
    ID_ADV_PROXIES = 1021,
    ID_ADV_HTTP10 = 1022,
    ID_ADV_LOG_ENABLED = 1023,
    ID_ADV_LOG_DIRECTORY = 1024,
    ID_ADV_BROWSE = 1025,
    ID_ADV_MIN_SIZE = 1026,
    ID_ADV_MAX_SIZE = 1027,
    ID_ADV_STATS_FILE = 1028,
    ID_ADV_STREAMED = 1029,
    ID_ADV_NOTIFY = 1042,
    ID_ADV_HEADER_CONTROL = 1049,
};

// Creates page index (PageIndex) as a child of window, laid out in units.
// Its controls reach proc, which hears UI_MSG_INITDIALOG before the return.
QWidget* CreatePage(QWidget* window, const DialogUnits& units, int index, DialogProc proc);
// Fills the combo boxes and trackbar ranges of the Compression page.
void PrepareCompressionPage();

// QuickStart.
void UpdateWebServerButtons();
void AddToWebServer();
void RemoveFromWebServer();

// Compression.
void UpdateSliderLabel(int id);
void ApplyCompressionTemplate();
void DetectCompressionTemplate();
// Sets a trackbar and lets the page's procedure hear of it.
void SetCompressionSlider(int id, int position);

// Advanced.
void ChooseLogDirectory();
// The defaults of the page; programDirectory ends in '/'.
void ResetAdvancedPage(const char* programDirectory);
