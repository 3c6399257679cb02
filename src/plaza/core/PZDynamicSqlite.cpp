/*
 * Forwards SQLite calls to functions found by name at run time, so the program can start without
 * the library. Each wrapper asks the loader for its function on every call; the loader's table
 * makes repeats cheap. No pointer is kept here, so a changed library path takes effect at the next
 * call. Change it only while no database or statement is open, or one library's handles would
 * reach another.
 */
#include "plaza/core/PZDynamicSqlite.h"

#include "plaza/core/PZDynamicFrameworkLoader.h"

namespace {

// The function of that name in the SQLite library, as type F; null when
// missing.
template <class F>
F* sqliteFunction(const char* name) {
  // F is a function type taken by decltype from the SQLite header, which gives the pointer its
  // exact signature without a link-time reference to the function.
  return reinterpret_cast<F*>(PZDynamicLookUpSymbol(PZDynamicFrameworkLoader::sqlitePath(), name));
}

}  // namespace

int PZDynamicSqlite3OpenV2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  auto* f = sqliteFunction<decltype(sqlite3_open_v2)>("sqlite3_open_v2");
  if (!f) {
    // Clears the caller's handle, which might otherwise be left uninitialised and later be closed.
    if (db) *db = nullptr;
    return SQLITE_ERROR;
  }
  return f(filename, db, flags, vfs);
}

int PZDynamicSqlite3Exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* context,
                         char** errorMessage) {
  auto* f = sqliteFunction<decltype(sqlite3_exec)>("sqlite3_exec");
  // On a miss errorMessage is not written, so a caller that reads or frees it must set it to null
  // beforehand.
  return f ? f(db, sql, callback, context, errorMessage) : SQLITE_ERROR;
}

int PZDynamicSqlite3PrepareV2(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement, const char** tail) {
  auto* f = sqliteFunction<decltype(sqlite3_prepare_v2)>("sqlite3_prepare_v2");
  if (!f) {
    // Null here keeps a later finalize from receiving a stale statement.
    if (statement) *statement = nullptr;
    return SQLITE_ERROR;
  }
  return f(db, sql, bytes, statement, tail);
}

int PZDynamicSqlite3Reset(sqlite3_stmt* statement) {
  auto* f = sqliteFunction<decltype(sqlite3_reset)>("sqlite3_reset");
  return f ? f(statement) : SQLITE_ERROR;
}

int PZDynamicSqlite3Finalize(sqlite3_stmt* statement) {
  auto* f = sqliteFunction<decltype(sqlite3_finalize)>("sqlite3_finalize");
  return f ? f(statement) : SQLITE_ERROR;
}

int PZDynamicSqlite3Close(sqlite3* db) {
  auto* f = sqliteFunction<decltype(sqlite3_close)>("sqlite3_close");
  return f ? f(db) : SQLITE_ERROR;
}

int PZDynamicSqlite3BindDouble(sqlite3_stmt* statement, int index, double value) {
  auto* f = sqliteFunction<decltype(sqlite3_bind_double)>("sqlite3_bind_double");
  return f ? f(statement, index, value) : SQLITE_ERROR;
}

int PZDynamicSqlite3BindInt(sqlite3_stmt* statement, int index, int value) {
  auto* f = sqliteFunction<decltype(sqlite3_bind_int)>("sqlite3_bind_int");
  return f ? f(statement, index, value) : SQLITE_ERROR;
}

int PZDynamicSqlite3BindText(sqlite3_stmt* statement, int index, const char* text, int bytes,
                             void (*destructor)(void*)) {
  auto* f = sqliteFunction<decltype(sqlite3_bind_text)>("sqlite3_bind_text");
  return f ? f(statement, index, text, bytes, destructor) : SQLITE_ERROR;
}

int PZDynamicSqlite3Step(sqlite3_stmt* statement) {
  auto* f = sqliteFunction<decltype(sqlite3_step)>("sqlite3_step");
  // SQLITE_ERROR is neither SQLITE_ROW nor SQLITE_DONE, so a loop that runs while rows arrive ends
  // on a miss.
  return f ? f(statement) : SQLITE_ERROR;
}

double PZDynamicSqlite3ColumnDouble(sqlite3_stmt* statement, int column) {
  auto* f = sqliteFunction<decltype(sqlite3_column_double)>("sqlite3_column_double");
  // A caller cannot tell this 0 from a stored zero; the status of the step before it has to show
  // that a row exists.
  return f ? f(statement, column) : 0.0;
}

int PZDynamicSqlite3ColumnInt(sqlite3_stmt* statement, int column) {
  auto* f = sqliteFunction<decltype(sqlite3_column_int)>("sqlite3_column_int");
  return f ? f(statement, column) : 0;
}

const unsigned char* PZDynamicSqlite3ColumnText(sqlite3_stmt* statement, int column) {
  auto* f = sqliteFunction<decltype(sqlite3_column_text)>("sqlite3_column_text");
  return f ? f(statement, column) : nullptr;
}

const char* PZDynamicSqlite3Errmsg(sqlite3* db) {
  auto* f = sqliteFunction<decltype(sqlite3_errmsg)>("sqlite3_errmsg");
  // The fallback is a literal with static lifetime; the caller must not free it.
  return f ? f(db) : "The SQLite library is not available.";
}
