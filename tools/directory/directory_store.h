// The directory bot's state in one SQLite file: live support-host registrations and the
// connection logs hosts send. Everything is written through prepared statements with
// bound parameters; a restart of the bot keeps both.
//
// Schema:
//   registrations(support_id TEXT PRIMARY KEY, host_jid TEXT, registered_at_us INTEGER,
//                 expires_at_us INTEGER)          times: microseconds since the epoch
//   log_stanzas(id INTEGER PRIMARY KEY, sender TEXT, received_at INTEGER)   seconds
//   log_entries(id INTEGER PRIMARY KEY, stanza_id INTEGER, position INTEGER)
//   log_fields(entry_id INTEGER, name TEXT, value TEXT)
//
// The log reads back with kReadLogQuery (also `zevodederi-directory --db FILE --print-log`):
// one row per field, stanzas in arrival order, entries in stanza order, fields by name.
//
// Single-threaded; the owner keeps it for as long as it serves.
#ifndef TOOLS_DIRECTORY_DIRECTORY_STORE_H_
#define TOOLS_DIRECTORY_DIRECTORY_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/time.h"

struct sqlite3;

namespace duvazedi {

inline constexpr char kReadLogQuery[] =
    "SELECT s.id, s.sender, s.received_at, e.position, f.name, f.value "
    "FROM log_stanzas s JOIN log_entries e ON e.stanza_id = s.id "
    "JOIN log_fields f ON f.entry_id = e.id "
    "ORDER BY s.id, e.position, f.name";

class DirectoryStore {
 public:
  enum AddResult {
    kAdded = 0,
    kIdTaken = 1,  // a live registration holds the ID
    kFailed = 2,   // the database refused; see last_error()
  };

  struct LogRow {
    int64_t stanza = 0;
    std::string sender;
    int64_t received_at = 0;  // seconds since the epoch
    int position = 0;         // of the entry in its stanza, from 0
    std::string name;
    std::string value;
  };

  // Opens (creating if need be) the database at |path|. Null with |error| on failure.
  static std::unique_ptr<DirectoryStore> Open(const std::string& path, std::string* error);
  DirectoryStore(const DirectoryStore&) = delete;
  DirectoryStore& operator=(const DirectoryStore&) = delete;
  ~DirectoryStore();

  // Registers |support_id| for |host_jid| until |expires_at|. An expired registration of
  // the same ID is replaced.
  AddResult AddRegistration(const std::string& support_id, const std::string& host_jid,
                            base::Time now, base::Time expires_at);
  // The host of a registration live at |now|; false when there is none (or on an error).
  bool FindLiveRegistration(const std::string& support_id, base::Time now, std::string* host_jid);
  // Drops registrations expired at |now|; the number dropped, -1 on an error.
  int PurgeExpired(base::Time now);

  // Stores one "log" stanza's entries in one transaction: all or none.
  bool AddLogStanza(const std::string& sender, base::Time received,
                    const std::vector<std::map<std::string, std::string>>& entries);
  // kReadLogQuery's rows; false on an error.
  bool ReadLog(std::vector<LogRow>* rows);

  const std::string& last_error() const { return last_error_; }

 private:
  class Statement;
  explicit DirectoryStore(sqlite3* db);
  bool Exec(const char* sql);
  bool Fail(const char* what);

  sqlite3* db_;
  std::string last_error_;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_STORE_H_
