// zevodederi-plugin-container: plays the browser for the host plug-in. The plug-in thread
// is this program's main thread, running GLib's default context (which GTK, and so the
// host's windows, use too); the page is served, and bridged to the plug-in's scriptable
// object, from a thread of its own. A page that goes away takes its plug-in instance with
// it, as a browser tab would: a reload gets a fresh one.
//
// The account's token stays here: the page names the account in "connect", and the call
// gets the token on its way to the plug-in.
#include <glib-unix.h>
#include <glib.h>
#include <json-glib/json-glib.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/program_log.h"
#include "tools/plugin_container/container_args.h"
#include "tools/plugin_container/np_browser.h"
#include "tools/plugin_container/page_bridge.h"
#include "tools/plugin_container/page_opener.h"
#include "tools/plugin_container/plugin_module.h"
#include "tools/plugin_container/web_server.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zevodederi-plugin-container";

enum ExitCode {
  kExitStopped = 0,
  kExitBadArguments = 1,
  kExitModule = 2,
  kExitServer = 3,
  kExitBrowser = 4,
};

void Say(const std::string& text) { fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); }

std::string ExecutableDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string dir = path;
  return dir.substr(0, dir.rfind('/'));
}

// Installed, the module and the page sit beside bin/ (in ../lib/zevodederi/ and
// ../share/zevodederi/web/), whatever the prefix; in a build tree, where the build put them.
std::string DefaultModule() {
  const std::string dir = ExecutableDir();
  for (const std::string& candidate :
       {dir + "/../lib/zevodederi/libzevodederi-host-plugin.so",
        dir + "/libzevodederi-host-plugin.so",
        dir + "/../../duvazedi/host/plugin/libzevodederi-host-plugin.so"}) {
    if (g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS)) return candidate;
  }
  return dir + "/libzevodederi-host-plugin.so";
}

std::string DefaultWebRoot() {
  const std::string installed = ExecutableDir() + "/../share/zevodederi/web";
  if (g_file_test((installed + "/index.html").c_str(), G_FILE_TEST_EXISTS)) return installed;
  return ZV_DEFAULT_WEB_ROOT;
}

std::string Quote(const std::string& text) {
  JsonNode* node = json_node_init_string(json_node_alloc(), text.c_str());
  gchar* quoted = json_to_string(node, FALSE);
  std::string out = quoted;
  g_free(quoted);
  json_node_unref(node);
  return out;
}

class Container : public PageBridge::Delegate {
 public:
  Container(const ContainerArgs& args, PluginModule* module) : args_(args), module_(module) {}
  void set_server(WebServer* server) { server_ = server; }

  NPObject* OnPageConnected(std::string* hello_members) override {
    std::string error;
    if (!module_->EnsureInstance(&error)) Say(error);
    std::string members = "{\"plugin\":{\"name\":" + Quote(module_->name()) +
                          ",\"description\":" + Quote(module_->description()) +
                          ",\"mimeType\":" + Quote(PluginModule::kMimeType) + "}";
    if (!error.empty()) members += ",\"error\":" + Quote(error);
    // The page learns which account it shares with; never its token.
    if (!args_.account.empty()) members += ",\"deployment\":{\"uid\":" + Quote(args_.account) + "}";
    *hello_members = members + "}";
    return module_->scriptable_object();
  }

  void OnPageClosed() override { module_->DestroyInstance(); }

  void SendToPage(const std::string& text) override {
    if (server_) server_->Send(text);
  }

  NPP instance() override { return module_->instance(); }

  // "connect" with the deployment's account alone gets its token as the second argument.
  void CompleteCall(const std::string& name, std::vector<NPVariant>* args) override {
    if (name != "connect" || args_.account.empty() || args->size() != 1) return;
    const NPVariant& uid = (*args)[0];
    if (uid.type != NPVariantType_String ||
        std::string(uid.value.stringValue.UTF8Characters, uid.value.stringValue.UTF8Length) !=
            args_.account) {
      return;
    }
    NPVariant token;
    token.type = NPVariantType_String;
    token.value.stringValue.UTF8Characters = NpBrowser::CopyString(args_.auth_service_with_token);
    token.value.stringValue.UTF8Length =
        static_cast<uint32_t>(args_.auth_service_with_token.size());
    args->push_back(token);
  }

 private:
  const ContainerArgs& args_;
  PluginModule* const module_;
  WebServer* server_ = nullptr;
};

int Main(int argc, char** argv) {
  ContainerArgs args;
  std::string error;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The settings' deployment values become the variables the module reads.
  if (!ApplyProgramSettings("host", ContainerSettingKeys(),
                            CheckWith<ContainerArgs>(ParseContainerArgs), &arguments, &error) ||
      !ParseContainerArgs(arguments, &args, &error)) {
    Say(error);
    return kExitBadArguments;
  }
  if (args.help) {
    fputs(kContainerUsage, stdout);
    printf("\n%s", SettingsUsage("host", ContainerSettingKeys()).c_str());
    return kExitStopped;
  }
  if (args.module.empty()) args.module = DefaultModule();
  if (args.web_root.empty()) args.web_root = DefaultWebRoot();
  if (!args.log_file.empty() && args.log_file[0] != '/') {
    gchar* cwd = g_get_current_dir();
    args.log_file = std::string(cwd) + "/" + args.log_file;
    g_free(cwd);
  }
  // The host logs through the module's own copy of the logging code, which takes its file
  // from ZV_LOG_FILE; this copy only makes the file (private) and says when it cannot.
  const std::string log_path = ProgramLogPath(kProgram, args.log_file);
  if (UseProgramLog(kProgram, log_path, &error).empty()) Say(error + " (the host logs nowhere)");
  setenv("ZV_LOG_FILE", log_path.c_str(), 1);

  GMainContext* plugin_context = g_main_context_default();
  NpBrowser browser(plugin_context);
  int status = kExitStopped;
  {
    PluginModule module;
    if (!module.Load(args.module, browser.functions(), &error)) {
      Say(error + " (" + args.module + ")");
      return kExitModule;
    }
    module.set_on_instance_destroyed(
        [](NPP npp, void* data) { static_cast<NpBrowser*>(data)->CancelTimers(npp); }, &browser);
    // Made now, so a module that cannot start its host is reported before anything is
    // served.
    if (!module.EnsureInstance(&error)) {
      Say(error);
      return kExitModule;
    }

    Container container(args, &module);
    PageBridge bridge(plugin_context, &container);
    WebServer server(args.web_root, &bridge);
    container.set_server(&server);
    if (!server.Start(args.port, &error)) {
      Say(error);
      return kExitServer;
    }
    const std::string url = server.url();
    printf("%s\n", url.c_str());
    fflush(stdout);
    Say("serving the host page; open the address above in a browser (Ctrl+C stops)");

    GMainLoop* loop = g_main_loop_new(plugin_context, FALSE);
    PageOpener opener;
    auto browser_failed = [&](const std::string& why) {
      Say(why + "; open the address above by hand");
      status = kExitBrowser;
      g_main_loop_quit(loop);
    };
    if (args.open && (!opener.Write(url, &error) || !opener.Open(&error, browser_failed))) {
      Say(error + " (open the address by hand)");
      status = kExitBrowser;
    }
    if (status == kExitStopped) {
      // Kept until removed below, so a second signal while stopping finds it too.
      auto quit = [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_CONTINUE;
      };
      guint sigint = g_unix_signal_add(SIGINT, quit, loop);
      guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
      g_main_loop_run(loop);
      g_source_remove(sigint);
      g_source_remove(sigterm);
      Say("stopping");
    }
    g_main_loop_unref(loop);
    server.Stop();
    module.DestroyInstance();
    // Calls the module still had queued run now (they do nothing once their object is
    // gone), before the module shuts down.
    while (g_main_context_iteration(plugin_context, FALSE)) {
    }
  }
  return status;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) { return duvazedi::Main(argc, argv); }
