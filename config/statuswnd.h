// The status window: one line of feedback ("Loading...", "Saved
// configuration...") in a small captioned window without system menu,
// centred over the main window, always on top, hiding itself after a number
// of ticks of its one-second timer.
#pragma once

class QWidget;

// Levels: 0 or 1 sticky (stays until replaced), n hides after n - 1 ticks.
enum : int { STATUS_STICKY = 0, STATUS_SHORT = 3, STATUS_LONG = 5 };

// Creates the hidden window. Returns 1.
int CreateStatusWindow(QWidget* centreOver);
// The window the status centres itself over (NULL: the screen).
void StatusSetCentreOver(QWidget* centreOver);
// Shows the formatted message and returns once it is painted. Pending
// events other than user input are delivered, so that no click or key
// reaches the main window while its caller blocks.
void ShowStatus(int level, const char* caption, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void HideStatus();
void CloseStatusWindow();
// The window itself (tests), NULL when closed.
QWidget* StatusWindow();
// The message shown and the ticks left before it hides.
const char* StatusText();
int StatusCountdown();
