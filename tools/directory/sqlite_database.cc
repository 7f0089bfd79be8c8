// SqlDatabase on one SQLite file.
#include "tools/directory/sqlite_database.h"

#include <sqlite3.h>

namespace duvazedi {

namespace {

// Another process (the tests, --print-log) may read while the bot writes.
constexpr int kBusyTimeoutMs = 5000;

// SQLite numbers its parameters ?1, ?2 ...; the store writes $1, $2 ... for both engines.
std::string ToSqliteParameters(const char* sql) {
  std::string text(sql);
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '$' && text[i + 1] >= '1' && text[i + 1] <= '9') text[i] = '?';
  }
  return text;
}

}  // namespace

void SqliteDatabase::StatementDeleter::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

void SqliteDatabase::DatabaseDeleter::operator()(sqlite3* db) const { sqlite3_close(db); }

std::unique_ptr<SqliteDatabase> SqliteDatabase::Open(const std::string& path, std::string* error) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, DatabaseDeleter> db(raw);
  if (rc != SQLITE_OK) {
    *error = "cannot open database " + path + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory");
    return nullptr;
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(std::move(db)));
  // WAL with NORMAL syncing: a crash of the bot loses nothing, a power cut at most the
  // last registrations, and each commit costs no fsync.
  if (!database->Exec("PRAGMA journal_mode=WAL") || !database->Exec("PRAGMA synchronous=NORMAL")) {
    *error = "cannot set up database " + path + ": " + database->last_error();
    return nullptr;
  }
  if (!database->AdoptUnversionedFile()) {
    *error = "cannot upgrade database " + path + ": " + database->last_error();
    return nullptr;
  }
  return database;
}

SqliteDatabase::SqliteDatabase(std::unique_ptr<sqlite3, DatabaseDeleter> db) : db_(std::move(db)) {}

SqliteDatabase::~SqliteDatabase() {
  // Statements go before the connection they belong to.
  statements_.clear();
}

std::vector<SqlDatabase::SchemaStep> SqliteDatabase::Schema() const {
  return {
      {1,
       {"CREATE TABLE IF NOT EXISTS registrations ("
        "  support_id TEXT PRIMARY KEY NOT NULL,"
        "  host_jid TEXT NOT NULL,"
        "  account TEXT NOT NULL DEFAULT '',"
        "  key_digest TEXT NOT NULL DEFAULT '',"
        "  registered_at_us INTEGER NOT NULL,"
        "  expires_at_us INTEGER NOT NULL)",
        "CREATE INDEX IF NOT EXISTS registrations_by_account ON registrations (account)",
        "CREATE INDEX IF NOT EXISTS registrations_by_expiry ON registrations (expires_at_us)",
        "CREATE TABLE IF NOT EXISTS log_stanzas ("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  sender TEXT NOT NULL,"
        "  received_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS log_entries ("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  stanza_id INTEGER NOT NULL REFERENCES log_stanzas(id),"
        "  position INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS log_fields ("
        "  entry_id INTEGER NOT NULL REFERENCES log_entries(id),"
        "  name TEXT NOT NULL,"
        "  value TEXT NOT NULL,"
        "  PRIMARY KEY (entry_id, name))"}},
  };
}

// Files from before the schema had versions hold registrations without the account and
// key columns; those rows count for no cap and cannot be renewed, and expire as before.
bool SqliteDatabase::AdoptUnversionedFile() {
  SqlResult columns;
  if (Run("SELECT name FROM pragma_table_info('registrations')", {}, &columns) != Outcome::kOk) {
    return false;
  }
  if (columns.rows.empty()) return true;
  bool has_account = false;
  for (const auto& row : columns.rows) has_account |= row[0] == "account";
  if (has_account) return true;
  return Exec("ALTER TABLE registrations ADD COLUMN account TEXT NOT NULL DEFAULT ''") &&
         Exec("ALTER TABLE registrations ADD COLUMN key_digest TEXT NOT NULL DEFAULT ''");
}

bool SqliteDatabase::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  last_error_ = message ? message : sqlite3_errmsg(db_.get());
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* SqliteDatabase::Prepare(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) {
    sqlite3_reset(found->second.get());
    sqlite3_clear_bindings(found->second.get());
    return found->second.get();
  }
  const std::string text = ToSqliteParameters(sql);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), text.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    last_error_ = sqlite3_errmsg(db_.get());
    return nullptr;
  }
  return statements_.emplace(sql, std::unique_ptr<sqlite3_stmt, StatementDeleter>(raw))
      .first->second.get();
}

SqlDatabase::Outcome SqliteDatabase::Run(const char* sql, const std::vector<SqlValue>& params,
                                         SqlResult* result) {
  sqlite3_stmt* statement = Prepare(sql);
  if (!statement) return Outcome::kFailed;
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    int rc;
    if (const int64_t* number = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(statement, index, *number);
    } else {
      const std::string& text = std::get<std::string>(params[i]);
      rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) {
      last_error_ = sqlite3_errmsg(db_.get());
      return Outcome::kFailed;
    }
  }
  if (result) *result = SqlResult();
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (!result) continue;
    std::vector<std::string> row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      row.emplace_back(
          text ? std::string(reinterpret_cast<const char*>(text),
                             static_cast<size_t>(sqlite3_column_bytes(statement, column)))
               : std::string());
    }
    result->rows.push_back(std::move(row));
  }
  const int changes = sqlite3_changes(db_.get());
  if (rc != SQLITE_DONE) last_error_ = sqlite3_errmsg(db_.get());
  // Done with it: a statement left stepping would hold its read lock.
  sqlite3_reset(statement);
  if (rc != SQLITE_DONE) {
    return (rc & 0xff) == SQLITE_CONSTRAINT ? Outcome::kConstraint : Outcome::kFailed;
  }
  if (result) result->changes = changes;
  return Outcome::kOk;
}

bool SqliteDatabase::BeginExclusive() { return Exec("BEGIN IMMEDIATE"); }

bool SqliteDatabase::Begin() { return Exec("BEGIN IMMEDIATE"); }

bool SqliteDatabase::Commit() { return Exec("COMMIT"); }

void SqliteDatabase::Rollback() {
  const std::string reason = last_error_;
  Exec("ROLLBACK");
  last_error_ = reason;
}

}  // namespace duvazedi
