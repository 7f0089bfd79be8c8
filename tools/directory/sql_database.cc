#include "tools/directory/sql_database.h"

#include "tools/directory/postgres_database.h"
#include "tools/directory/sqlite_database.h"

namespace duvazedi {

bool SqlDatabase::IsPostgresLocation(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SqlDatabase> SqlDatabase::Open(const std::string& location, std::string* error) {
  if (IsPostgresLocation(location)) return PostgresDatabase::Open(location, error);
  return SqliteDatabase::Open(location, error);
}

}  // namespace duvazedi
