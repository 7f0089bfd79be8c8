#include "tools/directory/directory_store.h"

#include <sqlite3.h>

#include "base/logging.h"

namespace duvazedi {

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS registrations ("
    "  support_id TEXT PRIMARY KEY NOT NULL,"
    "  host_jid TEXT NOT NULL,"
    "  registered_at_us INTEGER NOT NULL,"
    "  expires_at_us INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS log_stanzas ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  sender TEXT NOT NULL,"
    "  received_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS log_entries ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  stanza_id INTEGER NOT NULL REFERENCES log_stanzas(id),"
    "  position INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS log_fields ("
    "  entry_id INTEGER NOT NULL REFERENCES log_entries(id),"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY (entry_id, name));";

// Another process (the tests, --print-log) may read while the bot writes.
constexpr int kBusyTimeoutMs = 5000;

}  // namespace

// A prepared statement, finalised when it goes.
class DirectoryStore::Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  bool Bind(int index, const std::string& text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(int index, int64_t value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::unique_ptr<DirectoryStore> DirectoryStore::Open(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<DirectoryStore> store(new DirectoryStore(db));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL with NORMAL syncing: a crash of the bot loses nothing, a power cut at most the
  // last registrations, and each commit costs no fsync.
  if (!store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") ||
      !store->Exec(kSchema)) {
    *error = "cannot set up database " + path + ": " + store->last_error();
    return nullptr;
  }
  return store;
}

DirectoryStore::DirectoryStore(sqlite3* db) : db_(db) {}

DirectoryStore::~DirectoryStore() { sqlite3_close(db_); }

bool DirectoryStore::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  last_error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool DirectoryStore::Fail(const char* what) {
  last_error_ = std::string(what) + ": " + sqlite3_errmsg(db_);
  LOG(ERROR) << "Directory database: " << last_error_;
  return false;
}

DirectoryStore::AddResult DirectoryStore::AddRegistration(const std::string& support_id,
                                                          const std::string& host_jid,
                                                          base::Time now, base::Time expires_at) {
  Statement drop(db_, "DELETE FROM registrations WHERE support_id = ?1 AND expires_at_us <= ?2");
  if (!drop.ok() || !drop.Bind(1, support_id) || !drop.Bind(2, now.ToMicrosecondsSinceEpoch()) ||
      drop.Step() != SQLITE_DONE) {
    Fail("dropping an expired registration");
    return kFailed;
  }
  Statement insert(db_,
                   "INSERT INTO registrations (support_id, host_jid, registered_at_us, "
                   "expires_at_us) VALUES (?1, ?2, ?3, ?4)");
  if (!insert.ok() || !insert.Bind(1, support_id) || !insert.Bind(2, host_jid) ||
      !insert.Bind(3, now.ToMicrosecondsSinceEpoch()) ||
      !insert.Bind(4, expires_at.ToMicrosecondsSinceEpoch())) {
    Fail("preparing a registration");
    return kFailed;
  }
  int rc = insert.Step();
  if (rc == SQLITE_DONE) return kAdded;
  if (rc == SQLITE_CONSTRAINT) return kIdTaken;
  Fail("storing a registration");
  return kFailed;
}

bool DirectoryStore::FindLiveRegistration(const std::string& support_id, base::Time now,
                                          std::string* host_jid) {
  Statement find(db_,
                 "SELECT host_jid FROM registrations WHERE support_id = ?1 AND expires_at_us > ?2");
  if (!find.ok() || !find.Bind(1, support_id) || !find.Bind(2, now.ToMicrosecondsSinceEpoch())) {
    return Fail("preparing a look-up");
  }
  int rc = find.Step();
  if (rc == SQLITE_ROW) {
    *host_jid = find.Text(0);
    return true;
  }
  if (rc != SQLITE_DONE) Fail("looking up a registration");
  return false;
}

int DirectoryStore::PurgeExpired(base::Time now) {
  Statement purge(db_, "DELETE FROM registrations WHERE expires_at_us <= ?1");
  if (!purge.ok() || !purge.Bind(1, now.ToMicrosecondsSinceEpoch()) ||
      purge.Step() != SQLITE_DONE) {
    Fail("dropping expired registrations");
    return -1;
  }
  return sqlite3_changes(db_);
}

bool DirectoryStore::AddLogStanza(const std::string& sender, base::Time received,
                                  const std::vector<std::map<std::string, std::string>>& entries) {
  if (!Exec("BEGIN IMMEDIATE")) return Fail("starting a log transaction");
  bool ok = true;
  {
    Statement stanza(db_, "INSERT INTO log_stanzas (sender, received_at) VALUES (?1, ?2)");
    ok = stanza.ok() && stanza.Bind(1, sender) && stanza.Bind(2, int64_t{received.ToTimeT()}) &&
         stanza.Step() == SQLITE_DONE;
    const int64_t stanza_id = sqlite3_last_insert_rowid(db_);
    for (size_t i = 0; ok && i < entries.size(); ++i) {
      Statement entry(db_, "INSERT INTO log_entries (stanza_id, position) VALUES (?1, ?2)");
      ok = entry.ok() && entry.Bind(1, stanza_id) && entry.Bind(2, static_cast<int64_t>(i)) &&
           entry.Step() == SQLITE_DONE;
      const int64_t entry_id = sqlite3_last_insert_rowid(db_);
      for (auto it = entries[i].begin(); ok && it != entries[i].end(); ++it) {
        Statement field(db_, "INSERT INTO log_fields (entry_id, name, value) VALUES (?1, ?2, ?3)");
        ok = field.ok() && field.Bind(1, entry_id) && field.Bind(2, it->first) &&
             field.Bind(3, it->second) && field.Step() == SQLITE_DONE;
      }
    }
  }
  if (!ok) {
    Fail("storing a log stanza");
    std::string reason = last_error_;
    Exec("ROLLBACK");
    last_error_ = reason;
    return false;
  }
  if (!Exec("COMMIT")) {
    std::string reason = last_error_;
    Exec("ROLLBACK");
    last_error_ = "committing a log stanza: " + reason;
    return false;
  }
  return true;
}

bool DirectoryStore::ReadLog(std::vector<LogRow>* rows) {
  Statement read(db_, kReadLogQuery);
  if (!read.ok()) return Fail("preparing the log query");
  rows->clear();
  int rc;
  while ((rc = read.Step()) == SQLITE_ROW) {
    rows->push_back(LogRow{read.Int(0), read.Text(1), read.Int(2), static_cast<int>(read.Int(3)),
                           read.Text(4), read.Text(5)});
  }
  if (rc != SQLITE_DONE) return Fail("reading the log");
  return true;
}

}  // namespace duvazedi
