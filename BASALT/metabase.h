// Basalt metabase access: the web server's administration objects (the
// metabase store of the machine, platform/metabase.h) through a connection
// record and node records.
//
// Calling order: MetabaseCreate, MetabaseSetVerbose, MetabaseOpenRoot; then
// any number of node operations, each node freed after use; then
// MetabaseCloseRoot and MetabaseFree. An enumeration runs MetabaseStartEnum,
// MetabaseNextChild until it returns 0, MetabaseEndEnum.
//
// Every operation that takes a node accepts NULL for the connection's root.
// Failures return 0 and, with verbose on, write a debug line that shows the
// store's result code as signed decimal and as eight hexadecimal digits
// (0x80070003: a path that does not exist). Names, classes, property names
// and values given to the store are limited to METABASE_TEXT_LIMIT
// characters; longer ones are refused (0x80070057), never cut. Texts handed
// back are cut to the caller's buffer.
#pragma once

// Longest class name, object name, property name or value.
constexpr int METABASE_TEXT_LIMIT = 309;

typedef struct MetabaseConnection MetabaseConnection;
typedef struct MetabaseNode MetabaseNode;

// An empty connection (verbose off, no root). Returns 1.
int MetabaseCreate(MetabaseConnection** connection);
// Verbose is on only when on is 1.
int MetabaseSetVerbose(MetabaseConnection* connection, int on);
// Binds the root container at adsPath ("IIS://localhost/W3SVC"). A root
// already open is released first. Failure: "Failed to get container".
int MetabaseOpenRoot(MetabaseConnection* connection, const char* adsPath);
// Releases the root container. Returns 1.
int MetabaseCloseRoot(MetabaseConnection* connection);
// Closes the root, frees the record and sets *connection to NULL.
int MetabaseFree(MetabaseConnection** connection);

// Opens the existing child name of class className below parent.
int MetabaseGetChild(MetabaseConnection* connection, MetabaseNode** node, MetabaseNode* parent,
                     const char* className, const char* name);
// Creates the child, commits it and opens it.
int MetabaseCreateChild(MetabaseConnection* connection, MetabaseNode** node, MetabaseNode* parent,
                        const char* className, const char* name);
// Deletes the child (with everything below it) and commits the parent.
int MetabaseDeleteChild(MetabaseConnection* connection, MetabaseNode* parent, const char* className,
                        const char* name);
// Ends the node's enumeration, frees the record and sets *node to NULL.
int MetabaseFreeNode(MetabaseConnection* connection, MetabaseNode** node);

// Starts enumerating the children of node as they are now.
int MetabaseStartEnum(MetabaseConnection* connection, MetabaseNode* node);
// 1 with the next child's name and class, 0 at the end (both buffers empty).
int MetabaseNextChild(MetabaseConnection* connection, MetabaseNode* node, char* name, int nameSize,
                      char* className, int classSize);
// Releases the enumeration, if any. Returns 1.
int MetabaseEndEnum(MetabaseConnection* connection, MetabaseNode* node);

// Reads a string property into buffer (emptied first, cut to size - 1).
int MetabaseGetString(MetabaseConnection* connection, MetabaseNode* node, const char* property,
                      char* buffer, int size);
// Writes a string property and commits the object.
int MetabaseSetString(MetabaseConnection* connection, MetabaseNode* node, const char* property,
                      const char* value);
