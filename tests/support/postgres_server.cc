/*
 * Starts and stops a PostgreSQL server through the scripts in deploy/postgres. Start reads the
 * server's folder, URI, password file and port from the script's output; the folder then serves
 * both as the running flag and as the argument Stop hands to stop.sh.
 */
#include "tests/support/postgres_server.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/xmpp_server.h"

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

namespace {

std::string Script(const char* name) {
  return std::string(ZV_SOURCE_DIR) + "/deploy/postgres/" + name;
}

}  // namespace

PostgresServer::~PostgresServer() { Stop(); }

bool PostgresServer::Start(const std::vector<std::string>& databases, std::string* error) {
  if (running()) {
    *error = "PostgreSQL is already running in " + dir_;
    return false;
  }
  // The pid ties the server's life to this process. Each database adds its own pair, such as
  // "--database directory".
  std::vector<std::string> argv = {Script("start.sh"), "--owner-pid", std::to_string(getpid())};
  for (const std::string& database : databases) argv.insert(argv.end(), {"--database", database});
  std::string out;
  std::string run_error;
  if (!RunCommand(argv, &out, &run_error)) {
    *error = "PostgreSQL did not start: " + run_error;
    return false;
  }
  dir_ = FieldOf(out, "PG_DIR");
  uri_ = FieldOf(out, "PG_URI");
  passfile_ = FieldOf(out, "PG_PASSFILE");
  // A missing or non-numeric port becomes 0, which the check below rejects.
  port_ = std::atoi(FieldOf(out, "PG_PORT").c_str());
  if (dir_.empty() || uri_.empty() || port_ <= 0) {
    *error = "deploy/postgres/start.sh printed no usable description: " + out;
    if (!dir_.empty()) Stop();
    return false;
  }
  return true;
}

void PostgresServer::Stop() {
  if (!running()) return;
  std::string error;
  if (!RunCommand({Script("stop.sh"), dir_}, nullptr, &error)) {
    g_printerr("PostgresServer: %s\n", error.c_str());
  }
  // Cleared even when the script failed, so the destructor does not try again.
  dir_.clear();
}

}  // namespace duvazedi
