// The configuration document: the parsed tarvex.cfg between reading and
// writing. Known keywords move into the page controls and rule lines into the
// rule lists; what the program does not know stays in ConfigDocument and is
// written first at the next save, in its order.
#pragma once

class QWidget;
struct DataFile;

// Text limits of the edits: paths hold 319 characters, numbers 7 digits.
constexpr int TEXT_LIMIT_PATH = 319;
constexpr int TEXT_LIMIT_NUMBER = 7;
constexpr int FILE_SIZE_LIMIT = 10240000;

// Moves the document's values into the pages and its rule lines into the
// lists; enables Save; clears the modified flag. Returns 1.
int ApplyDocumentToPages(QWidget* window);
// Fills the empty document: the preserved entries, then the sixteen keywords
// in their order, then the URL rules and the MIME rules in display order.
int CollectPagesIntoDocument(DataFile* document, QWidget* window);
// Writes the pages to the document's file. The write's result; a failed
// write leaves the modified flag as it was and sets *error to the system's
// reason (an errno value; 0 after a success).
int SaveDocument(QWidget* window, int* error);
// Writes the pages to path, which becomes the document's file (also when the
// write fails) and enables Save. *error as for SaveDocument.
int SaveDocumentAs(QWidget* window, const char* path, int* error);
