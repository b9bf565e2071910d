// The configuration document: the parsed tarvex.cfg between reading and
// writing. Known keywords move into the page controls and rule lines into the
// rule lists; what the program does not know stays in the document and is
// written first at the next save, in its order.
#pragma once

struct DataFile;

// Creates the empty document. Returns 1.
int DocumentCreate();
// Destroys the document; DocumentOf() is NULL afterwards.
void DocumentDestroy();
// The document, NULL before DocumentCreate.
DataFile* DocumentOf();
// Forgets every entry and the file.
void DocumentClear();

// Reads path into the emptied document, then moves its values into the
// pages and its rule lines into the lists and clears the modified flag. 0
// when the file cannot be read (the document stays empty; the pages are
// untouched).
int LoadDocument(const char* path);
// Writes the pages to the document's file: the preserved entries, then the
// sixteen keywords in their order, then the URL rules and the MIME rules in
// display order. The write's result; a failed write leaves the modified flag
// as it was and sets *error to the system's reason (an errno value; 0 after
// a success).
int SaveDocument(int* error);
// Writes the pages to path, which becomes the document's file (also when the
// write fails). *error as for SaveDocument.
int SaveDocumentAs(const char* path, int* error);
