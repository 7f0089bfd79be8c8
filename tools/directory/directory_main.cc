// zevodederi-directory: the directory bot, run as an XMPP external component. See
// directory_args.cc for the command line and exit status, directory_service.h for what it
// answers and directory_store.h for the database and the query that reads the log back.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "tools/common/program_log.h"
#include "tools/directory/directory_args.h"
#include "tools/directory/directory_bot.h"
#include "tools/directory/directory_service.h"
#include "tools/directory/directory_store.h"
#include "tools/directory/sql_database.h"

namespace {

using duvazedi::DirectoryArgs;

constexpr char kProgram[] = "zevodederi-directory";

// The usage status also covers a settings, secret file or log file that cannot be used; the
// connect status is for a first connection that failed, and the database status for a failure to
// open, read or purge the store.
enum ExitStatus {
  kExitOk = 0,
  kExitUsage = 1,
  kExitConnect = 2,
  kExitDatabase = 3,
};

int Fail(int status, const std::string& message) {
  std::cerr << kProgram << ": " << message << std::endl;
  return status;
}

int PrintLog(duvazedi::DirectoryStore* store) {
  std::vector<duvazedi::DirectoryStore::LogRow> rows;
  if (!store->ReadLog(&rows))
    return Fail(kExitDatabase, "cannot read the log: " + store->last_error());
  for (const auto& row : rows) {
    std::cout << row.stanza << '\t' << row.sender << '\t' << row.received_at << '\t' << row.position
              << '\t' << row.name << '\t' << row.value << '\n';
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  DirectoryArgs args;
  std::string error;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!duvazedi::ApplyProgramSettings(
          "directory", duvazedi::DirectorySettingKeys(),
          duvazedi::CheckWith<DirectoryArgs>(duvazedi::ParseDirectoryArgs), &arguments, &error)) {
    return Fail(kExitUsage, error);
  }
  if (!duvazedi::ParseDirectoryArgs(arguments, &args, &error)) {
    return Fail(kExitUsage, error + " (see --help)");
  }
  if (args.help) {
    std::cout << duvazedi::kDirectoryUsage << "\n"
              << duvazedi::SettingsUsage("directory", duvazedi::DirectorySettingKeys());
    return kExitOk;
  }
  std::string secret;
  // Printing the log needs no secret, so --secret-file may be absent then. Otherwise a bad secret
  // file ends the program before the database is opened.
  if (!args.print_log && !duvazedi::ReadSecretFile(args.secret_file, &secret, &error)) {
    return Fail(kExitUsage, error);
  }
  // Reading the log back never makes a database: a mistyped name is an error, not an
  // empty log.
  if (args.print_log && !duvazedi::SqlDatabase::IsPostgresLocation(args.db_file) &&
      !g_file_test(args.db_file.c_str(), G_FILE_TEST_EXISTS)) {
    return Fail(kExitDatabase, "no database at " + args.db_file);
  }
  std::unique_ptr<duvazedi::DirectoryStore> store =
      duvazedi::DirectoryStore::Open(args.db_file, &error);
  if (!store) return Fail(kExitDatabase, error);
  // Returns before the program log is set up and its path printed, so that standard output holds
  // nothing but the rows.
  if (args.print_log) return PrintLog(store.get());
  const std::string log = duvazedi::UseProgramLog(kProgram, args.log_file, &error);
  if (log.empty()) return Fail(kExitUsage, error);
  std::cout << kProgram << ": log: " << log << std::endl;
  // Registrations that ran out while the program was not running go before the bot first answers.
  // A negative count means failure, and the program then exits without having connected.
  if (store->PurgeExpired(base::Time::Now()) < 0) {
    return Fail(kExitDatabase, "cannot clean up the database: " + store->last_error());
  }

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  bool stop_requested = false;
  // The unary plus turns the lambda into the plain function pointer that GLib takes. Such a lambda
  // cannot capture, so the flag comes in through data and the loop through current(). GLib calls
  // it from the main loop, not inside the signal handler, so ordinary calls such as Quit are
  // allowed here.
  auto on_signal = +[](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    base::MessageLoop::current()->Quit();
    // Keeps the source attached, so a second signal during shutdown comes here as well.
    return G_SOURCE_CONTINUE;
  };
  // Null when the thread has no context of its own; g_source_attach then takes the global default
  // one.
  GMainContext* context = g_main_context_get_thread_default();
  std::vector<GSource*> signal_sources;
  for (int signal_number : {SIGTERM, SIGINT}) {
    GSource* source = g_unix_signal_source_new(signal_number);
    g_source_set_callback(source, on_signal, &stop_requested, nullptr);
    g_source_attach(source, context);
    signal_sources.push_back(source);
  }

  duvazedi::DirectoryService::Options options;
  options.lifetime = base::TimeDelta::FromSeconds(args.lifetime_seconds);
  options.lookups_per_minute = args.lookups_per_minute;
  options.max_ids_per_account = args.max_ids_per_account;
  options.log_bytes_per_minute = args.log_bytes_per_minute;
  duvazedi::DirectoryBot::Settings settings;
  settings.component.server = {args.server_host, args.server_port};
  settings.component.domain = args.domain;
  settings.component.secret = secret;
  settings.probe_domain = args.probe_domain;

  int status = kExitOk;
  {
    // The inner block destroys the bot, and so closes its connection, while the loop, the store
    // and the signal sources still exist. status is declared outside it because the failure
    // callback writes it and main returns it afterwards.
    duvazedi::DirectoryBot bot(settings, options, store.get(), base::DefaultClock::GetInstance());
    bot.Start([&](const std::string& why) {
      status = Fail(kExitConnect, "cannot serve as " + args.domain + ": " + why);
      loop.Quit();
    });
    // Ends on a signal, with status still 0, or on a failed first connection, with status 2. A
    // connection lost later does not end it, since the bot retries by itself.
    loop.Run();
    if (stop_requested) LOG(INFO) << "Directory stopped";
  }
  for (GSource* source : signal_sources) {
    // Destroying detaches the source from its context, which drops the context's reference; the
    // unref then gives up the one held since creation.
    g_source_destroy(source);
    g_source_unref(source);
  }
  return status;
}
