// One connection to the database that holds the directory's state, behind which either
// engine sits: SQLite (a file: the single-machine default) or PostgreSQL (a server that
// several directory instances share). The store (directory_store.h) writes its SQL once,
// for both; only the schema differs between them (Schema()).
//
// Statements are parameterised, never assembled from values: a statement names its
// parameters $1, $2 ... in order, and values travel beside it. Each engine keeps the
// statements it has prepared, so a statement's text is parsed once.
//
// Single-threaded: one owner uses it on one thread. Every call blocks until the database
// answered; a call that fails leaves the reason in last_error().
#ifndef TOOLS_DIRECTORY_SQL_DATABASE_H_
#define TOOLS_DIRECTORY_SQL_DATABASE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace duvazedi {

using SqlValue = std::variant<int64_t, std::string>;

struct SqlResult {
  // Each row's columns as text (NULL reads as "").
  std::vector<std::vector<std::string>> rows;
  // Rows an INSERT, UPDATE or DELETE changed.
  int64_t changes = 0;
};

class SqlDatabase {
 public:
  enum class Outcome {
    kOk = 0,
    kConstraint = 1,  // a uniqueness or other constraint refused the change
    kFailed = 2,      // any other failure; see last_error()
  };

  // One migration: the statements that bring the schema from |version| - 1 to |version|.
  struct SchemaStep {
    int version;
    std::vector<const char*> statements;
  };

  // "postgresql://..." or "postgres://..." opens a PostgreSQL connection (libpq's URI
  // form; a password is refused there: it belongs in ~/.pgpass or $PGPASSFILE, never on a
  // command line); anything else is the path of an SQLite file, made if missing.
  static std::unique_ptr<SqlDatabase> Open(const std::string& location, std::string* error);
  static bool IsPostgresLocation(const std::string& location);

  virtual ~SqlDatabase() = default;

  // The engine's schema, oldest step first.
  virtual std::vector<SchemaStep> Schema() const = 0;

  // Runs |sql| with |params| bound to $1, $2 ...; |result| (may be null) gets its rows.
  virtual Outcome Run(const char* sql, const std::vector<SqlValue>& params, SqlResult* result) = 0;
  // A transaction that keeps other writers out until it ends (SQLite's IMMEDIATE; on
  // PostgreSQL an advisory lock of the directory's own is taken with it).
  virtual bool BeginExclusive() = 0;
  virtual bool Begin() = 0;
  virtual bool Commit() = 0;
  virtual void Rollback() = 0;

  const std::string& last_error() const { return last_error_; }

 protected:
  std::string last_error_;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_SQL_DATABASE_H_
