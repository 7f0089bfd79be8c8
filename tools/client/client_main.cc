// zevodederi-client: the helper's program. See kClientUsage (client_args.cc) for the
// command line and the exit status, and ZevodederiClient for what a visit does.
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/message_pump_glib.h"
#include "base/timer.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "tools/client/access_code.h"
#include "tools/client/client_args.h"
#include "tools/client/client_output.h"
#include "tools/client/client_window_gtk.h"
#include "tools/client/input_script.h"
#include "tools/client/script_player.h"
#include "tools/client/zevodederi_client.h"
#include "tools/common/program_log.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zevodederi-client";
// Runs from the moment the session is connected until the first frame arrives, and is independent
// of --seconds.
constexpr base::TimeDelta kFirstPictureTimeout = base::TimeDelta::FromSeconds(30);

// std::endl flushes each line, so a script reading this output through a pipe sees it at once.
void Say(const std::string& message) { std::cout << kProgram << ": " << message << std::endl; }

// Prints the reason and returns the exit status, so that Main can leave with a single return.
int Fail(ClientResult result, const std::string& message) {
  std::cerr << kProgram << ": " << message << std::endl;
  return ExitStatus(result);
}

// One visit: follows the client, shows it in the window (if any), plays the script once the
// first picture is in, and ends after --seconds.
class Visit : public ZevodederiClient::Observer {
 public:
  // The arguments are copied and the script is moved in, so the visit does not depend on the
  // caller's variables.
  Visit(const ClientArgs& args, std::vector<ScriptEvent> script)
      : args_(args), script_(std::move(script)) {}

  void Run(const ZevodederiClient::Config& config) {
    config_ = config;
    client_ = std::make_unique<ZevodederiClient>(config, this);
    if (!args_.headless) {
      window_ = std::make_unique<ClientWindowGtk>(client_.get(), args_.one_to_one,
                                                  [this] { client_->Stop(ClientResult::kOk); });
      window_->Show();
    }
    client_->Start();
    while (!finished_) base::MessageLoop::current()->Run();
  }

  void Interrupt() {
    if (client_) client_->Stop(ClientResult::kInterrupted);
  }

  ClientResult result() const { return result_; }
  const std::string& message() const { return message_; }
  ZevodederiClient* client() { return client_.get(); }
  // The window goes first because it holds a raw pointer to the client. After this client() is
  // null, so stats and snapshot have to be taken before.
  void Close() {
    window_.reset();
    client_.reset();
  }

  // ZevodederiClient::Observer:
  void OnStageChanged(ZevodederiClient::Stage stage) override {
    if (stage == ZevodederiClient::Stage::kEnded) return;
    if (stage == ZevodederiClient::Stage::kConnected) {
      status_timer_.Start(base::TimeDelta::FromSeconds(1), [this] { ShowStatus(); });
      // --seconds counts from the first picture; until then a bound of its own. Under loss
      // the first picture can be decoded before the stage change is reported.
      if (!first_picture_) {
        end_timer_.Start(kFirstPictureTimeout, [this] {
          client_->End(ClientResult::kOutputFailed,
                       "No picture came from the host within " +
                           std::to_string(kFirstPictureTimeout.InSeconds()) + " s.");
        });
      }
    }
    Say(client_->StatusText());
    if (window_) window_->SetStatus(client_->StatusText());
  }

  void OnFrame(const ScreenRegion& updated) override {
    if (window_) window_->OnFrame(updated);
    if (!first_picture_) {
      first_picture_ = true;
      const ZevodederiClient::Stats stats = client_->GetStats();
      Say("first picture, " + std::to_string(stats.width) + "x" + std::to_string(stats.height) +
          ", " + std::to_string(static_cast<int>(stats.first_frame_ms)) +
          " ms after the channels opened");
      end_timer_.Stop();
      if (args_.seconds > 0) {
        end_timer_.Start(base::TimeDelta::FromSeconds(args_.seconds),
                         [this] { client_->Stop(ClientResult::kOk); });
      }
    }
    MaybePlayScript();
  }

  void OnCursorChanged() override {
    if (window_) window_->OnCursorChanged();
  }

  void OnClipboardText(const std::string& text, bool truncated) override {
    if (window_) window_->SetClipboardText(text, truncated);
  }

  void OnViewChanged() override {
    if (window_) window_->OnViewChanged();
    if (args_.headless) Say(client_->StatusText());
    MaybePlayScript();
  }

  void OnWatchOnlyChanged(bool watch_only) override {
    Say(watch_only ? "the person you are helping lets you only watch: your keys and mouse "
                     "do nothing there now"
                   : "the person you are helping lets you control their desktop again");
    if (window_) window_->SetStatus(client_->StatusText());
  }

  void OnSignallingLost() override {
    Say("the connection to the server was lost; the session goes on without it");
  }

  void OnEnded(ClientResult result, const std::string& message) override {
    status_timer_.Stop();
    end_timer_.Stop();
    player_.reset();
    result_ = result;
    message_ = message;
    if (result != ClientResult::kOk && result != ClientResult::kInterrupted) {
      std::cerr << kProgram << ": " << message << std::endl;
    }
    if (window_ && result == ClientResult::kWrongAccessCode) {
      // A typo should not mean running the command again: the helper types the code once
      // more in the same window. The host's own limit on attempts ends its sharing, and
      // the attempt after that ends the visit as any other failure does.
      base::MessageLoop::current()->PostTask("duvazedi::Visit::AskAgain", [this] { AskAgain(); });
      return;
    }
    if (window_ && result != ClientResult::kOk && result != ClientResult::kInterrupted) {
      // Shown after this call returns: the client may not be re-entered from inside it.
      base::MessageLoop::current()->PostTask("duvazedi::Visit::OnEnded", [this] {
        window_->ShowEnd(message_, result_ != ClientResult::kEndedByHost, [this] { Finish(); });
      });
      return;
    }
    Finish();
  }

 private:
  // The script starts with the first picture, and points at the monitor chosen only once
  // the host said where that is.
  void MaybePlayScript() {
    if (script_.empty() || player_ || !first_picture_ || !client_->view_known()) return;
    player_ = std::make_unique<ScriptPlayer>(client_.get(), std::move(script_));
    player_->Start();
  }

  void AskAgain() {
    window_->SetStatus(message_);
    std::string code;
    if (!ClientWindowGtk::AskForAccessCode(GTK_WINDOW(window_->widget()), message_, &code)) {
      Finish();
      return;
    }
    config_.access_code = code;
    // The ended client is not inside any of its own calls now.
    client_ = std::make_unique<ZevodederiClient>(config_, this);
    window_->set_client(client_.get());
    result_ = ClientResult::kOk;
    message_.clear();
    client_->Start();
  }

  void ShowStatus() {
    const std::string text = client_->StatusText();
    if (window_) window_->SetStatus(text);
    // The timer ticks once a second, so a headless run prints its status at ticks 5, 10, 15 and so
    // on, while the window is refreshed on each tick.
    if (args_.headless && ++status_ticks_ % 5 == 0) Say(text);
  }

  // The flag is set before Quit because Run tests it as soon as the loop returns.
  void Finish() {
    finished_ = true;
    base::MessageLoop::current()->Quit();
  }

  const ClientArgs args_;
  ZevodederiClient::Config config_;
  std::vector<ScriptEvent> script_;
  // Declared before window_ and player_, which hold raw pointers to it: members are destroyed in
  // reverse order, so the client outlives both even without Close().
  std::unique_ptr<ZevodederiClient> client_;
  std::unique_ptr<ClientWindowGtk> window_;
  std::unique_ptr<ScriptPlayer> player_;
  base::RepeatingTimer status_timer_;
  // First the limit for the first picture, then the --seconds limit.
  base::OneShotTimer end_timer_;
  int status_ticks_ = 0;
  bool first_picture_ = false;
  bool finished_ = false;
  ClientResult result_ = ClientResult::kOk;
  std::string message_;
};

// Called by the GLib loop and not inside the signal handler, so it may use the client freely.
// G_SOURCE_CONTINUE keeps the source attached, so a second signal also lands here; Main removes
// it.
gboolean OnSignal(gpointer data) {
  static_cast<Visit*>(data)->Interrupt();
  return G_SOURCE_CONTINUE;
}

// Reads the whole file at once. An empty file is no error and gives an empty text.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

// The access code from --access-code-file, standard input that is not a terminal, or the
// terminal's prompt (headless) or the window's dialog. Empty |*code| with no |error|:
// the helper cancelled.
bool GetAccessCode(const ClientArgs& args, std::string* code, std::string* error) {
  if (args.access_code_file == "-" || (args.access_code_file.empty() && args.headless &&
                                       !isatty(STDIN_FILENO) && args.sign_in.token_file != "-")) {
    return ReadAccessCode(std::cin, "standard input", code, error);
  }
  if (!args.access_code_file.empty()) {
    std::ifstream in(args.access_code_file);
    if (!in) {
      *error = "cannot read the access code file " + args.access_code_file;
      return false;
    }
    return ReadAccessCode(in, "the access code file " + args.access_code_file, code, error);
  }
  if (args.headless) return PromptForAccessCode(code, error);
  if (!ClientWindowGtk::AskForAccessCode(nullptr, "", code)) code->clear();
  return true;
}

int Main(int argc, char** argv) {
  // Standard output carries this program's own lines; libraries' messages (libnice's
  // debug output among them) go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  ClientArgs args;
  std::string error;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!ApplyProgramSettings("client", ClientSettingKeys(), CheckWith<ClientArgs>(ParseClientArgs),
                            &arguments, &error) ||
      !ParseClientArgs(arguments, &args, &error)) {
    return Fail(ClientResult::kBadArguments, error);
  }
  if (args.help) {
    printf(kClientUsage, kSignInUsage);
    printf("\n%s", SettingsUsage("client", ClientSettingKeys()).c_str());
    return 0;
  }
  if (!args.headless && !gtk_init_check(nullptr, nullptr)) {
    return Fail(ClientResult::kBadArguments,
                "cannot open the display for the window (is DISPLAY set?); --headless runs "
                "without one");
  }
  const std::string log = UseProgramLog(kProgram, args.log_file, &error);
  if (log.empty()) return Fail(ClientResult::kBadArguments, error);
  std::cerr << kProgram << ": log: " << log << std::endl;
  // The helper reads this program's own sentences; the libraries' lines (an XMPP error
  // stanza among them) are in the log.
  logging::SetLogErrorsToStandardError(false);

  if (!ReadSignInToken(&args.sign_in, std::cin, &error)) {
    return Fail(ClientResult::kBadArguments, error);
  }
  std::vector<ScriptEvent> script;
  if (!args.script.empty()) {
    std::string text;
    if (!ReadFile(args.script, &text, &error) || !ParseInputScript(text, &script, &error)) {
      return Fail(ClientResult::kBadArguments, "--script " + args.script + ": " + error);
    }
  }
  ZevodederiClient::Config config;
  if (!GetAccessCode(args, &config.access_code, &error)) {
    return Fail(ClientResult::kBadArguments, error);
  }
  if (config.access_code.empty()) return ExitStatus(ClientResult::kOk);  // cancelled
  config.sign_in = args.sign_in;
  config.directory_bot_jid = args.directory_bot_jid.empty()
                                 ? SignalingSettings::Get().directory_bot_jid
                                 : args.directory_bot_jid;
  config.codecs = args.codecs;
  config.local_addresses = args.local_addresses;
  config.nat_traversal = args.nat_traversal;
  // Only a window draws the host's pointer.
  config.cursor = !args.headless;
  config.max_fps = args.max_fps;
  // Only a window has a clipboard of the helper's to share.
  config.clipboard = !args.headless;
  config.monitor = args.monitor - 1;

  // The window's events come through GLib's default context, so the loop runs that one.
  std::unique_ptr<base::MessageLoop> loop =
      args.headless ? std::make_unique<base::MessageLoop>(base::MessageLoop::TYPE_GLIB)
                    : std::make_unique<base::MessageLoop>(
                          std::make_unique<base::MessagePumpGlib>(g_main_context_default()));
  ClientResult result;
  {
    Visit visit(args, std::move(script));
    std::vector<GSource*> sources;
    for (int signal_number : {SIGINT, SIGTERM}) {
      GSource* source = g_unix_signal_source_new(signal_number);
      g_source_set_callback(source, &OnSignal, &visit, nullptr);
      g_source_attach(source, loop->glib_context());
      sources.push_back(source);
    }
    visit.Run(config);
    result = visit.result();
    const ZevodederiClient::Stats stats = visit.client()->GetStats();
    if (!args.snapshot.empty() && result != ClientResult::kBadArguments) {
      if (WriteSnapshot(visit.client()->decoder(), visit.client()->view_rect(), args.snapshot,
                        &error)) {
        Say("snapshot: " + args.snapshot);
      } else if (result == ClientResult::kOk) {
        result = ClientResult::kOutputFailed;
        std::cerr << kProgram << ": " << error << std::endl;
      }
    }
    if (!args.stats.empty()) {
      const std::string json = StatsJson(stats, result, visit.message());
      if (!WriteStatsFile(json, args.stats, &error) && result == ClientResult::kOk) {
        result = ClientResult::kOutputFailed;
        std::cerr << kProgram << ": " << error << std::endl;
      }
    }
    if (stats.latency_ms.size() > 0) {
      char line[128];
      snprintf(line, sizeof(line), "input to picture: p50 %.1f ms, p95 %.1f ms (%zu samples)",
               stats.latency_p50_ms, stats.latency_p95_ms, stats.latency_ms.size());
      Say(line);
    }
    visit.Close();
    for (GSource* source : sources) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
  // Deleting the closed XMPP client is a task already posted; let it run.
  loop->PostTask("duvazedi::Visit::Finish", [&loop] { loop->Quit(); });
  loop->Run();
  logging::SetLogMessageHandler(nullptr);
  return ExitStatus(result);
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  // Lives in main so that it outlasts Main: callbacks registered during the run are called when it
  // is destroyed, after the loop and the visit are gone.
  base::AtExitManager at_exit;
  return duvazedi::Main(argc, argv);
}
