// Basalt keyword data file: the format of every configuration file of the
// system. A file is a list of lines
//
//     Keyword:Value
//     Keyword:"quoted value, \"escaped\" quotes and \\ backslashes"
//     [Section]
//     # comment
//
// read into an ordered list of entries that can be looked up, walked,
// extended and written back. Keywords may repeat; a lookup ignores blanks and
// ASCII case in keywords. Written files use CR LF line ends; LF, CR LF and CR
// are all read.
//
// A DataFile owns every text its entries point to; the texts stay valid until
// the next DataFileClear, DataFileRead or DataFileDestroy.
#pragma once

#include <cstdint>

// Room for the file path: at most 319 characters and the terminator.
constexpr int DATAFILE_PATH_SIZE = 320;
// Keywords are told apart by at most this many characters once blanks are
// removed.
constexpr int DATAFILE_KEY_LIMIT = 78;
// Reserved keyword of a section line "[name]"; the value is the name.
constexpr const char* DATAFILE_SECTION = "DELIM-SECTION";
// Reserved keyword of a comment entry; such entries are never written.
constexpr const char* DATAFILE_COMMENT = "DELIM-COMMENT";
// Files larger than this are not read.
constexpr int64_t DATAFILE_MAX_FILE_SIZE = 64 * 1024 * 1024;

struct DataFileEntry {
    int quoted;           // 1: the value is written between double quotes
    const char* keyword;  // as read, blanks inside kept
    int keywordLength;
    uint32_t keyHash;   // QuickCrc, case-insensitive, of the blank-stripped keyword
    int keyLength;      // length of the blank-stripped keyword (at most 78)
    const char* value;  // escapes already removed
    int valueLength;
    DataFileEntry* next;
};

typedef struct DataFile DataFile;

// A new, empty DataFile without a path (keywords may repeat, new entries go
// to the end). Returns 1.
int DataFileCreate(DataFile** df);
// Clears the DataFile, frees it and sets *df to NULL.
void DataFileDestroy(DataFile** df);
// Repeated keywords: 1 is the only setting (all entries are kept).
int DataFileSetMultiple(DataFile* df, int multiple);
// Insertion order: 2 is the only setting (new entries go to the end).
int DataFileSetOrder(DataFile* df, int order);
// Removes every entry and frees every text.
int DataFileClear(DataFile* df);

// Clears, stores the path and reads the file (opened for reading and writing,
// so a file that cannot be written cannot be read either). A file that
// DataFileWrite is rewriting in place is read once it is whole (the read
// waits about two seconds for it). 1 if it was read; 0, with the DataFile
// empty, if it could not be opened or read.
int DataFileRead(DataFile* df, const char* path);
// Parses text[0..length) into entries appended to the list. text must lie in
// a buffer of this DataFile (DataFileAllocBuffer) with room for length + 1
// bytes; the parser writes terminators into it. A NUL byte ends the text.
// Any content is accepted; malformed lines are skipped. Returns 1.
int DataFileParse(DataFile* df, char* text, int length);
// Stores the path used by DataFileWrite. A path longer than 319 characters
// is refused: 0, and the stored path becomes empty.
int DataFileSetPath(DataFile* df, const char* path);
// Writes every entry to the stored path: into a new file in the same
// directory (missing directories created) with the old file's permissions,
// synced to disk and then renamed over the old file, so a reader never sees
// an empty or half-written file. Where the directory takes no new file but
// the file itself may be written, the file is rewritten in place instead:
// its room reserved first, locked against DataFileRead while it changes, and
// synced. 1 when all of it was written; 0 when not, with errno telling why,
// the old file untouched and no new file left behind. A directory or a
// read-only file at the path is not replaced; a symbolic link keeps pointing
// at the file it names, which is replaced.
int DataFileWrite(DataFile* df);
// DataFileSetPath, then DataFileWrite.
int DataFileWriteAs(DataFile* df, const char* path);

// Appends an entry whose texts already belong to this DataFile (or live as
// long as it does).
int DataFileAdd(DataFile* df, const char* keyword, const char* value, int quoted);
// Appends an entry holding copies of keyword and value.
int DataFileAddCopy(DataFile* df, const char* keyword, const char* value, int quoted);
// The first entry whose keyword equals keyword, ignoring blanks and ASCII
// case: 1 and *entry, or 0 and *entry NULL.
int DataFileFind(DataFile* df, const char* keyword, DataFileEntry** entry);
// The first entry: 1 and *entry, or 0 and *entry NULL for an empty list.
int DataFileFirst(DataFile* df, DataFileEntry** entry);
// The entry after entry: 1 and *next, or 0 and *next NULL at the end.
int DataFileNext(DataFile* df, DataFileEntry* entry, DataFileEntry** next);
// The entry's keyword and value texts. Returns 1.
int DataFileGetEntry(DataFile* df, DataFileEntry* entry, const char** keyword, const char** value);
// Unlinks entry from the list and returns its record (its texts stay until
// the DataFile is cleared). 1 if it was in the list, else 0.
int DataFileRemove(DataFile* df, DataFileEntry* entry);
// Clears dst, then copies src's path and every entry of src in order, with
// their quoted flags.
int DataFileClone(DataFile* dst, DataFile* src);
// A zeroed buffer of size bytes that the DataFile owns and frees on clear.
int DataFileAllocBuffer(DataFile* df, char** buffer, int32_t size);
