// SqlDatabase on an SQLite file: the directory's single-machine store. WAL journal, so
// readers (--print-log, tests) do not stop the bot; writers wait up to five seconds for
// each other.
#ifndef TOOLS_DIRECTORY_SQLITE_DATABASE_H_
#define TOOLS_DIRECTORY_SQLITE_DATABASE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/directory/sql_database.h"

struct sqlite3;
struct sqlite3_stmt;

namespace duvazedi {

class SqliteDatabase : public SqlDatabase {
 public:
  // Opens (creating if need be) the file at |path|; null with |error| on failure.
  static std::unique_ptr<SqliteDatabase> Open(const std::string& path, std::string* error);
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase() override;

  // SqlDatabase:
  std::vector<SchemaStep> Schema() const override;
  Outcome Run(const char* sql, const std::vector<SqlValue>& params, SqlResult* result) override;
  bool BeginExclusive() override;
  bool Begin() override;
  bool Commit() override;
  void Rollback() override;

 private:
  struct DatabaseDeleter {
    void operator()(sqlite3* db) const;
  };
  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };

  explicit SqliteDatabase(std::unique_ptr<sqlite3, DatabaseDeleter> db);
  bool AdoptUnversionedFile();
  bool Exec(const char* sql);
  // The prepared statement for |sql| (reset, bindings cleared); null on a failure.
  sqlite3_stmt* Prepare(const char* sql);

  std::unique_ptr<sqlite3, DatabaseDeleter> db_;
  // Keyed by the statement's text.
  std::map<std::string, std::unique_ptr<sqlite3_stmt, StatementDeleter>> statements_;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_SQLITE_DATABASE_H_
