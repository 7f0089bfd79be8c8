// A private PostgreSQL for integration tests, started through deploy/postgres/start.sh (a
// new cluster in a temporary folder, as the user "postgres" when the test runs as root,
// with its Unix socket in that folder). Never the system's service.
//
//   PostgresServer db;
//   ASSERT_TRUE(db.Start({"directory"}, &error)) << error;
//   DirectoryStore::Open(db.Uri("directory"), &error);
//
// The destructor stops the server and removes its folder; the server also stops when the
// test process ends. Not thread-safe.
#ifndef TESTS_SUPPORT_POSTGRES_SERVER_H_
#define TESTS_SUPPORT_POSTGRES_SERVER_H_

#include <string>
#include <vector>

namespace duvazedi {

class PostgresServer {
 public:
  PostgresServer() = default;
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer();

  // Starts it with |databases| made; fails (never skips) when PostgreSQL is missing or
  // does not come up, with the script's message in |error|.
  bool Start(const std::vector<std::string>& databases, std::string* error);
  void Stop();

  bool running() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  int port() const { return port_; }
  // libpq's URI of |database| on the server's Unix socket (no password needed there).
  std::string Uri(const std::string& database) const { return uri_ + "/" + database; }
  // The server's file for PGPASSFILE, for clients on its loopback port.
  const std::string& passfile() const { return passfile_; }

 private:
  std::string dir_;
  std::string uri_;
  std::string passfile_;
  int port_ = 0;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_POSTGRES_SERVER_H_
