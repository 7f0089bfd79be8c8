// The directory bot's state: live support-host registrations and the connection logs hosts
// send, in an SQLite file (one bot) or a PostgreSQL database (several bots serving one
// domain; see sql_database.h). A restart of a bot keeps both.
//
// Schema, brought up to date by Open in one transaction that other instances wait for:
//   schema_version(version)
//   registrations(support_id PRIMARY KEY, host_jid, account, key_digest, registered_at_us,
//                 expires_at_us)          account: the host's bare JID; key_digest: hex
//                                         SHA-256 of its public key's DER; times: us
//                                         since the epoch
//   log_stanzas(id PRIMARY KEY, sender, received_at)                      seconds
//   log_entries(id PRIMARY KEY, stanza_id, position)
//   log_fields(entry_id, name, value)
//
// The log reads back with kReadLogQuery (also `zevodederi-directory --db DB --print-log`):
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

namespace duvazedi {

class SqlDatabase;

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

  enum class RenewResult {
    kRenewed = 0,
    kNotLive = 1,   // no live registration holds the ID
    kOtherKey = 2,  // one does, for another account or key
    kFailed = 3,
  };

  struct Registration {
    std::string support_id;
    std::string host_jid;    // full JID
    std::string account;     // its bare JID
    std::string key_digest;  // see KeyDigest
  };

  struct LogRow {
    int64_t stanza = 0;
    std::string sender;
    int64_t received_at = 0;  // seconds since the epoch
    int position = 0;         // of the entry in its stanza, from 0
    std::string name;
    std::string value;
  };

  // Opens the database at |location| (an SQLite path, or postgresql://...; see
  // SqlDatabase::Open) and brings its schema up to date. Null with |error| on failure.
  static std::unique_ptr<DirectoryStore> Open(const std::string& location, std::string* error);
  explicit DirectoryStore(std::unique_ptr<SqlDatabase> database);
  DirectoryStore(const DirectoryStore&) = delete;
  DirectoryStore& operator=(const DirectoryStore&) = delete;
  ~DirectoryStore();

  // What a registration keeps of the host's public key (its DER bytes).
  static std::string KeyDigest(const std::string& public_key_der);

  // Registers |registration| from |now| until |expires_at|. An expired registration of
  // the same ID is replaced.
  AddResult AddRegistration(const Registration& registration, base::Time now,
                            base::Time expires_at);
  // Moves a live registration of |registration.support_id| to |registration.host_jid|
  // when it was made by the same account with the same key; its expiry stays, and is
  // given in |expires_at|.
  RenewResult RenewRegistration(const Registration& registration, base::Time now,
                                base::Time* expires_at);
  // The host of a registration live at |now|; false when there is none (or on an error).
  bool FindLiveRegistration(const std::string& support_id, base::Time now, std::string* host_jid);
  // How many registrations of |account| live at |now|; -1 on an error.
  int CountLiveRegistrations(const std::string& account, base::Time now);
  // Drops registrations expired at |now|; the number dropped, -1 on an error.
  int PurgeExpired(base::Time now);

  // Stores one "log" stanza's entries in one transaction: all or none.
  bool AddLogStanza(const std::string& sender, base::Time received,
                    const std::vector<std::map<std::string, std::string>>& entries);
  // kReadLogQuery's rows; false on an error.
  bool ReadLog(std::vector<LogRow>* rows);

  const std::string& last_error() const { return last_error_; }

 private:
  bool Migrate();
  bool Fail(const char* what);

  std::unique_ptr<SqlDatabase> db_;
  std::string last_error_;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_STORE_H_
