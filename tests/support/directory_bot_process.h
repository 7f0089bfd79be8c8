// The real directory bot (zevodederi-directory) as a child process of a test, connected to
// a ProsodyServer or EjabberdServer started with a component:
//
//   ProsodyServer::Options options;
//   options.component = "directory";
//   ProsodyServer server(options);
//   DirectoryBotProcess bot(ZV_DIRECTORY_BOT);
//   ASSERT_TRUE(bot.Start(server, db_path, {"--lifetime", "2"}, &error)) << error;
//
// Start returns once the bot said it serves; the destructor stops it (SIGTERM). The bot
// also dies with the test process. Not thread-safe.
#ifndef TESTS_SUPPORT_DIRECTORY_BOT_PROCESS_H_
#define TESTS_SUPPORT_DIRECTORY_BOT_PROCESS_H_

#include <string>
#include <vector>

namespace duvazedi {

class XmppServer;

class DirectoryBotProcess {
 public:
  explicit DirectoryBotProcess(std::string binary);
  DirectoryBotProcess(const DirectoryBotProcess&) = delete;
  DirectoryBotProcess& operator=(const DirectoryBotProcess&) = delete;
  ~DirectoryBotProcess();

  // Starts the bot for |server|'s component with database |db| and |extra_args|; false
  // with |error| (and the bot's output) when it does not get ready.
  bool Start(const XmppServer& server, const std::string& db,
             const std::vector<std::string>& extra_args, std::string* error);
  // SIGTERM, then waits; the exit status (-1 when it had to be killed or did not run).
  int Stop();
  // The bot's process id (for measurements); 0 when not running.
  int pid() const { return pid_; }
  // What the bot printed so far.
  std::string Output() const;

 private:
  const std::string binary_;
  std::string output_file_;
  int pid_ = 0;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_DIRECTORY_BOT_PROCESS_H_
