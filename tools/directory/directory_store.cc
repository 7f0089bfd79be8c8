#include "tools/directory/directory_store.h"

#include <cstdio>

#include "base/logging.h"
#include "crypto/sha2.h"
#include "tools/directory/sql_database.h"

namespace duvazedi {

namespace {

using Outcome = SqlDatabase::Outcome;

int64_t Us(base::Time time) { return time.ToMicrosecondsSinceEpoch(); }

int64_t ToInt(const std::string& text) { return text.empty() ? 0 : std::stoll(text); }

}  // namespace

std::unique_ptr<DirectoryStore> DirectoryStore::Open(const std::string& location,
                                                     std::string* error) {
  std::unique_ptr<SqlDatabase> database = SqlDatabase::Open(location, error);
  if (!database) return nullptr;
  auto store = std::make_unique<DirectoryStore>(std::move(database));
  if (!store->Migrate()) {
    *error = "cannot set up the database schema: " + store->last_error();
    return nullptr;
  }
  return store;
}

DirectoryStore::DirectoryStore(std::unique_ptr<SqlDatabase> database) : db_(std::move(database)) {}

DirectoryStore::~DirectoryStore() = default;

std::string DirectoryStore::KeyDigest(const std::string& public_key_der) {
  const std::string digest = crypto::SHA256HashString(public_key_der);
  std::string hex;
  for (unsigned char byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool DirectoryStore::Fail(const char* what) {
  last_error_ = std::string(what) + ": " + db_->last_error();
  LOG(ERROR) << "Directory database: " << last_error_;
  return false;
}

bool DirectoryStore::Migrate() {
  // Instances that start together take turns; each applies what is still missing.
  if (!db_->BeginExclusive()) return Fail("locking the schema");
  SqlResult current;
  bool ok = db_->Run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {},
                     nullptr) == Outcome::kOk &&
            db_->Run("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &current) ==
                Outcome::kOk;
  int version = ok && !current.rows.empty() ? static_cast<int>(ToInt(current.rows[0][0])) : 0;
  for (const SqlDatabase::SchemaStep& step : db_->Schema()) {
    if (!ok || step.version <= version) continue;
    for (const char* statement : step.statements) {
      ok = ok && db_->Run(statement, {}, nullptr) == Outcome::kOk;
    }
    ok = ok && db_->Run("INSERT INTO schema_version (version) VALUES ($1)", {int64_t{step.version}},
                        nullptr) == Outcome::kOk;
    if (ok) version = step.version;
  }
  if (!ok) {
    Fail("bringing the schema up to date");
    db_->Rollback();
    return false;
  }
  if (!db_->Commit()) return Fail("committing the schema");
  return true;
}

DirectoryStore::AddResult DirectoryStore::AddRegistration(const Registration& registration,
                                                          base::Time now, base::Time expires_at) {
  SqlResult result;
  // An expired holder of the ID gives way; a live one keeps it.
  const Outcome outcome = db_->Run(
      "INSERT INTO registrations (support_id, host_jid, account, key_digest, registered_at_us, "
      "expires_at_us) VALUES ($1, $2, $3, $4, $5, $6) "
      "ON CONFLICT (support_id) DO UPDATE SET host_jid = excluded.host_jid, "
      "account = excluded.account, key_digest = excluded.key_digest, "
      "registered_at_us = excluded.registered_at_us, expires_at_us = excluded.expires_at_us "
      "WHERE registrations.expires_at_us <= excluded.registered_at_us",
      {registration.support_id, registration.host_jid, registration.account,
       registration.key_digest, Us(now), Us(expires_at)},
      &result);
  if (outcome == Outcome::kConstraint) return kIdTaken;
  if (outcome != Outcome::kOk) {
    Fail("storing a registration");
    return kFailed;
  }
  return result.changes == 1 ? kAdded : kIdTaken;
}

DirectoryStore::RenewResult DirectoryStore::RenewRegistration(const Registration& registration,
                                                              base::Time now,
                                                              base::Time* expires_at) {
  SqlResult result;
  if (db_->Run("UPDATE registrations SET host_jid = $1 WHERE support_id = $2 AND account = $3 "
               "AND key_digest = $4 AND key_digest <> '' AND expires_at_us > $5 "
               "RETURNING expires_at_us",
               {registration.host_jid, registration.support_id, registration.account,
                registration.key_digest, Us(now)},
               &result) != Outcome::kOk) {
    Fail("renewing a registration");
    return RenewResult::kFailed;
  }
  if (!result.rows.empty()) {
    *expires_at = base::Time::FromMicrosecondsSinceEpoch(ToInt(result.rows[0][0]));
    return RenewResult::kRenewed;
  }
  std::string holder;
  return FindLiveRegistration(registration.support_id, now, &holder) ? RenewResult::kOtherKey
                                                                     : RenewResult::kNotLive;
}

bool DirectoryStore::FindLiveRegistration(const std::string& support_id, base::Time now,
                                          std::string* host_jid) {
  SqlResult result;
  if (db_->Run("SELECT host_jid FROM registrations WHERE support_id = $1 AND expires_at_us > $2",
               {support_id, Us(now)}, &result) != Outcome::kOk) {
    return Fail("looking up a registration");
  }
  if (result.rows.empty()) return false;
  *host_jid = result.rows[0][0];
  return true;
}

int DirectoryStore::CountLiveRegistrations(const std::string& account, base::Time now) {
  SqlResult result;
  if (db_->Run("SELECT COUNT(*) FROM registrations WHERE account = $1 AND expires_at_us > $2",
               {account, Us(now)}, &result) != Outcome::kOk ||
      result.rows.empty()) {
    Fail("counting an account's registrations");
    return -1;
  }
  return static_cast<int>(ToInt(result.rows[0][0]));
}

int DirectoryStore::PurgeExpired(base::Time now) {
  SqlResult result;
  if (db_->Run("DELETE FROM registrations WHERE expires_at_us <= $1", {Us(now)}, &result) !=
      Outcome::kOk) {
    Fail("dropping expired registrations");
    return -1;
  }
  return static_cast<int>(result.changes);
}

bool DirectoryStore::AddLogStanza(const std::string& sender, base::Time received,
                                  const std::vector<std::map<std::string, std::string>>& entries) {
  if (!db_->Begin()) return Fail("starting a log transaction");
  SqlResult stanza;
  bool ok = db_->Run("INSERT INTO log_stanzas (sender, received_at) VALUES ($1, $2) RETURNING id",
                     {sender, int64_t{received.ToTimeT()}}, &stanza) == Outcome::kOk &&
            !stanza.rows.empty();
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    SqlResult entry;
    ok = db_->Run("INSERT INTO log_entries (stanza_id, position) VALUES ($1, $2) RETURNING id",
                  {ToInt(stanza.rows[0][0]), static_cast<int64_t>(i)}, &entry) == Outcome::kOk &&
         !entry.rows.empty();
    for (auto it = entries[i].begin(); ok && it != entries[i].end(); ++it) {
      ok = db_->Run("INSERT INTO log_fields (entry_id, name, value) VALUES ($1, $2, $3)",
                    {ToInt(entry.rows[0][0]), it->first, it->second}, nullptr) == Outcome::kOk;
    }
  }
  if (!ok) {
    Fail("storing a log stanza");
    db_->Rollback();
    return false;
  }
  if (!db_->Commit()) {
    Fail("committing a log stanza");
    db_->Rollback();
    return false;
  }
  return true;
}

bool DirectoryStore::ReadLog(std::vector<LogRow>* rows) {
  SqlResult result;
  if (db_->Run(kReadLogQuery, {}, &result) != Outcome::kOk) return Fail("reading the log");
  rows->clear();
  for (const auto& row : result.rows) {
    rows->push_back(LogRow{ToInt(row[0]), row[1], ToInt(row[2]), static_cast<int>(ToInt(row[3])),
                           row[4], row[5]});
  }
  return true;
}

}  // namespace duvazedi
