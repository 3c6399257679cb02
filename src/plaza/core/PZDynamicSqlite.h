#pragma once
// The SQLite functions the disk cache uses, reached through the run-time
// loader (library PZDynamicFrameworkLoader::sqlitePath()). Each takes the
// parameters of the function of the same name and returns its result. When
// the library or the function is missing, a wrapper never calls through a
// null pointer: status functions answer SQLITE_ERROR (open also sets the
// handle to null), column readers 0 or null, errmsg a fixed text, and the
// others do nothing.

#include <sqlite3.h>

int PZDynamicSqlite3OpenV2(const char* filename, sqlite3** db, int flags, const char* vfs);
int PZDynamicSqlite3Exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                         char** errorMessage);
int PZDynamicSqlite3PrepareV2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail);
int PZDynamicSqlite3Reset(sqlite3_stmt* statement);
int PZDynamicSqlite3Finalize(sqlite3_stmt* statement);
int PZDynamicSqlite3Close(sqlite3* db);
int PZDynamicSqlite3BindDouble(sqlite3_stmt* statement, int index, double value);
int PZDynamicSqlite3BindInt(sqlite3_stmt* statement, int index, int value);
int PZDynamicSqlite3BindText(sqlite3_stmt* statement, int index, const char* text, int bytes,
                             void (*destructor)(void*));
int PZDynamicSqlite3Step(sqlite3_stmt* statement);
double PZDynamicSqlite3ColumnDouble(sqlite3_stmt* statement, int column);
int PZDynamicSqlite3ColumnInt(sqlite3_stmt* statement, int column);
const unsigned char* PZDynamicSqlite3ColumnText(sqlite3_stmt* statement, int column);
const char* PZDynamicSqlite3Errmsg(sqlite3* db);
