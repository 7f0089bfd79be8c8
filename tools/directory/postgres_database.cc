// SqlDatabase on PostgreSQL through libpq.
#include "tools/directory/postgres_database.h"

#include <libpq-fe.h>

#include <cstring>

#include "base/logging.h"

namespace duvazedi {

namespace {

// Serialises schema changes of instances that start at the same time.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7470331029)";

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ScopedResult = std::unique_ptr<PGresult, ResultDeleter>;

struct OptionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

std::string Trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

void PostgresDatabase::ConnectionDeleter::operator()(pg_conn* connection) const {
  PQfinish(connection);
}

std::unique_ptr<PostgresDatabase> PostgresDatabase::Open(const std::string& uri,
                                                         std::string* error) {
  char* parse_error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsDeleter> options(
      PQconninfoParse(uri.c_str(), &parse_error));
  if (!options) {
    *error = "cannot read the database address: " + Trimmed(parse_error);
    PQfreemem(parse_error);
    return nullptr;
  }
  for (PQconninfoOption* option = options.get(); option->keyword; ++option) {
    if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val) {
      *error = "the database address holds a password; put it in ~/.pgpass or $PGPASSFILE instead";
      return nullptr;
    }
  }
  std::unique_ptr<pg_conn, ConnectionDeleter> connection(PQconnectdb(uri.c_str()));
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    // libpq's message names the server and the reason, never a password.
    *error = "cannot connect to the database: " +
             (connection ? Trimmed(PQerrorMessage(connection.get())) : "out of memory");
    return nullptr;
  }
  std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(std::move(connection)));
  // Quiet about "already exists" notices of the schema's IF NOT EXISTS.
  if (!database->Exec("SET client_min_messages = warning")) {
    *error = "cannot set up the database session: " + database->last_error();
    return nullptr;
  }
  return database;
}

PostgresDatabase::PostgresDatabase(std::unique_ptr<pg_conn, ConnectionDeleter> connection)
    : connection_(std::move(connection)) {}

PostgresDatabase::~PostgresDatabase() = default;

std::vector<SqlDatabase::SchemaStep> PostgresDatabase::Schema() const {
  return {
      {1,
       {"CREATE TABLE IF NOT EXISTS registrations ("
        "  support_id TEXT PRIMARY KEY NOT NULL,"
        "  host_jid TEXT NOT NULL,"
        "  account TEXT NOT NULL,"
        "  key_digest TEXT NOT NULL,"
        "  registered_at_us BIGINT NOT NULL,"
        "  expires_at_us BIGINT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS registrations_by_account ON registrations (account)",
        "CREATE INDEX IF NOT EXISTS registrations_by_expiry ON registrations (expires_at_us)",
        "CREATE TABLE IF NOT EXISTS log_stanzas ("
        "  id BIGSERIAL PRIMARY KEY,"
        "  sender TEXT NOT NULL,"
        "  received_at BIGINT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS log_entries ("
        "  id BIGSERIAL PRIMARY KEY,"
        "  stanza_id BIGINT NOT NULL REFERENCES log_stanzas(id),"
        "  position INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS log_fields ("
        "  entry_id BIGINT NOT NULL REFERENCES log_entries(id),"
        "  name TEXT NOT NULL,"
        "  value TEXT NOT NULL,"
        "  PRIMARY KEY (entry_id, name))"}},
  };
}

bool PostgresDatabase::Exec(const char* sql) { return RunOnce(sql, {}, nullptr) == Outcome::kOk; }

bool PostgresDatabase::Reconnect() {
  if (in_transaction_) return false;
  LOG(WARNING) << "The database connection was lost; connecting again";
  PQreset(connection_.get());
  prepared_.clear();
  if (PQstatus(connection_.get()) != CONNECTION_OK) {
    last_error_ = Trimmed(PQerrorMessage(connection_.get()));
    return false;
  }
  return Exec("SET client_min_messages = warning");
}

SqlDatabase::Outcome PostgresDatabase::Run(const char* sql, const std::vector<SqlValue>& params,
                                           SqlResult* result) {
  Outcome outcome = RunOnce(sql, params, result);
  if (outcome == Outcome::kFailed && PQstatus(connection_.get()) != CONNECTION_OK && Reconnect()) {
    outcome = RunOnce(sql, params, result);
  }
  return outcome;
}

SqlDatabase::Outcome PostgresDatabase::RunOnce(const char* sql, const std::vector<SqlValue>& params,
                                               SqlResult* result) {
  pg_conn* connection = connection_.get();
  auto found = prepared_.find(sql);
  if (found == prepared_.end()) {
    const std::string name = "zv" + std::to_string(prepared_.size());
    ScopedResult prepared(PQprepare(connection, name.c_str(), sql, 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
      last_error_ = Trimmed(PQerrorMessage(connection));
      return Outcome::kFailed;
    }
    found = prepared_.emplace(sql, name).first;
  }
  std::vector<std::string> texts;
  texts.reserve(params.size());
  for (const SqlValue& param : params) {
    if (const int64_t* number = std::get_if<int64_t>(&param)) {
      texts.push_back(std::to_string(*number));
    } else {
      texts.push_back(std::get<std::string>(param));
    }
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const std::string& text : texts) {
    values.push_back(text.c_str());
    lengths.push_back(static_cast<int>(text.size()));
  }
  ScopedResult answer(PQexecPrepared(connection, found->second.c_str(),
                                     static_cast<int>(values.size()), values.data(), lengths.data(),
                                     nullptr, 0));
  const ExecStatusType status = PQresultStatus(answer.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    last_error_ = Trimmed(PQerrorMessage(connection));
    const char* state = PQresultErrorField(answer.get(), PG_DIAG_SQLSTATE);
    // Class 23: integrity constraint violation.
    return state && std::strncmp(state, "23", 2) == 0 ? Outcome::kConstraint : Outcome::kFailed;
  }
  if (result) {
    *result = SqlResult();
    const int rows = PQntuples(answer.get());
    const int columns = PQnfields(answer.get());
    for (int row = 0; row < rows; ++row) {
      std::vector<std::string> values_of_row;
      for (int column = 0; column < columns; ++column) {
        values_of_row.emplace_back(PQgetvalue(answer.get(), row, column),
                                   static_cast<size_t>(PQgetlength(answer.get(), row, column)));
      }
      result->rows.push_back(std::move(values_of_row));
    }
    const char* changed = PQcmdTuples(answer.get());
    result->changes = changed && *changed ? std::stoll(changed) : 0;
  }
  return Outcome::kOk;
}

bool PostgresDatabase::BeginExclusive() { return Begin() && Exec(kSchemaLock); }

bool PostgresDatabase::Begin() {
  if (PQstatus(connection_.get()) != CONNECTION_OK && !Reconnect()) return false;
  if (!Exec("BEGIN")) return false;
  in_transaction_ = true;
  return true;
}

bool PostgresDatabase::Commit() {
  in_transaction_ = false;
  return Exec("COMMIT");
}

void PostgresDatabase::Rollback() {
  in_transaction_ = false;
  const std::string reason = last_error_;
  Exec("ROLLBACK");
  last_error_ = reason;
}

}  // namespace duvazedi
