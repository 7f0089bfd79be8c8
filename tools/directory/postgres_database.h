// SqlDatabase on a PostgreSQL server through libpq: the store that several directory
// instances share. Statements are prepared on the connection the first time they run. A
// connection the server dropped is made again once, at the next statement outside a
// transaction (a server restart costs the statement that finds it gone, no more).
#ifndef TOOLS_DIRECTORY_POSTGRES_DATABASE_H_
#define TOOLS_DIRECTORY_POSTGRES_DATABASE_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/directory/sql_database.h"

struct pg_conn;

namespace duvazedi {

class PostgresDatabase : public SqlDatabase {
 public:
  // |uri| is libpq's "postgresql://..." form; null with |error| when it holds a password
  // or the server cannot be reached.
  static std::unique_ptr<PostgresDatabase> Open(const std::string& uri, std::string* error);
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;
  ~PostgresDatabase() override;

  // SqlDatabase:
  std::vector<SchemaStep> Schema() const override;
  Outcome Run(const char* sql, const std::vector<SqlValue>& params, SqlResult* result) override;
  bool BeginExclusive() override;
  bool Begin() override;
  bool Commit() override;
  void Rollback() override;

 private:
  struct ConnectionDeleter {
    void operator()(pg_conn* connection) const;
  };

  explicit PostgresDatabase(std::unique_ptr<pg_conn, ConnectionDeleter> connection);
  Outcome RunOnce(const char* sql, const std::vector<SqlValue>& params, SqlResult* result);
  bool Exec(const char* sql);
  // The server closed the connection: opens it again (outside a transaction only).
  bool Reconnect();

  std::unique_ptr<pg_conn, ConnectionDeleter> connection_;
  // Statement text -> the name it was prepared under on this connection.
  std::map<std::string, std::string> prepared_;
  bool in_transaction_ = false;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_POSTGRES_DATABASE_H_
