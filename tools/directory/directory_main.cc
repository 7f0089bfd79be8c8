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
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "tools/common/program_log.h"
#include "tools/directory/directory_args.h"
#include "tools/directory/directory_service.h"
#include "tools/directory/directory_store.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_component.h"

namespace {

using duvazedi::DirectoryArgs;

constexpr char kProgram[] = "zevodederi-directory";

enum ExitStatus {
  kExitOk = 0,
  kExitUsage = 1,
  kExitConnect = 2,
  kExitDatabase = 3,
  kExitConnectionLost = 4,
};

int Fail(int status, const std::string& message) {
  std::cerr << kProgram << ": " << message << std::endl;
  return status;
}

// Hands each IQ to the service and sends its reply.
class Bot : public xmpp::XmppStanzaHandler {
 public:
  Bot(xmpp::XmppComponent* component, duvazedi::DirectoryService* service)
      : component_(component), service_(service) {}
  bool HandleStanza(const xmpp::XmlElement* stanza) override {
    std::unique_ptr<xmpp::XmlElement> reply = service_->HandleIq(*stanza);
    if (!reply) return false;
    component_->SendStanza(*reply);
    return true;
  }

 private:
  xmpp::XmppComponent* const component_;
  duvazedi::DirectoryService* const service_;
};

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

std::string DescribeClose(const xmpp::XmppComponent& component) {
  int subcode = 0;
  switch (component.GetError(&subcode)) {
    case xmpp::XmppComponent::ERROR_SOCKET:
      return subcode > 0 ? std::string("cannot reach the server (") + g_strerror(subcode) + ")"
                         : "cannot reach the server";
    case xmpp::XmppComponent::ERROR_HANDSHAKE:
      return "the server refused the component secret for " + component.domain();
    case xmpp::XmppComponent::ERROR_STREAM:
      return "the server ended the stream (" + component.stream_error_condition() + ")";
    case xmpp::XmppComponent::ERROR_TIMEOUT:
      return "the server did not finish the handshake in time";
    case xmpp::XmppComponent::ERROR_XML:
      return "the server sent XML that cannot be parsed";
    default:
      return "the server closed the connection";
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  DirectoryArgs args;
  std::string error;
  if (!duvazedi::ParseDirectoryArgs(std::vector<std::string>(argv + 1, argv + argc), &args,
                                    &error)) {
    return Fail(kExitUsage, error + " (see --help)");
  }
  if (args.help) {
    std::cout << duvazedi::kDirectoryUsage;
    return kExitOk;
  }
  std::string secret;
  if (!args.print_log && !duvazedi::ReadSecretFile(args.secret_file, &secret, &error)) {
    return Fail(kExitUsage, error);
  }
  std::unique_ptr<duvazedi::DirectoryStore> store =
      duvazedi::DirectoryStore::Open(args.db_file, &error);
  if (!store) return Fail(kExitDatabase, error);
  if (args.print_log) return PrintLog(store.get());
  const std::string log = duvazedi::UseProgramLog(kProgram, args.log_file, &error);
  if (log.empty()) return Fail(kExitUsage, error);
  std::cout << kProgram << ": log: " << log << std::endl;
  if (store->PurgeExpired(base::Time::Now()) < 0) {
    return Fail(kExitDatabase, "cannot clean up the database: " + store->last_error());
  }

  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  bool stop_requested = false;
  auto on_signal = +[](gpointer data) -> gboolean {
    *static_cast<bool*>(data) = true;
    base::MessageLoop::current()->Quit();
    return G_SOURCE_CONTINUE;
  };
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
  duvazedi::DirectoryService service(store.get(), args.domain, options,
                                     base::DefaultClock::GetInstance());

  int status = kExitOk;
  {
    xmpp::XmppComponent component;
    Bot bot(&component, &service);
    component.AddStanzaHandler(&bot);
    bool was_open = false;
    component.set_state_callback([&](xmpp::XmppComponent::State state) {
      if (state == xmpp::XmppComponent::STATE_OPEN) {
        was_open = true;
        LOG(INFO) << "Directory serving as " << args.domain;
        std::cout << kProgram << ": ready as " << args.domain << std::endl;
      }
      if (state == xmpp::XmppComponent::STATE_CLOSED) loop.Quit();
    });
    xmpp::XmppComponent::Settings settings;
    settings.server = {args.server_host, args.server_port};
    settings.domain = args.domain;
    settings.secret = secret;
    // A plain TCP stream: the component port is meant for loopback or a private network.
    duvazedi::XmppSocketAdapter::Settings stream_settings;
    component.Connect(settings, std::make_unique<duvazedi::XmppSocketAdapter>(stream_settings));
    while (component.state() != xmpp::XmppComponent::STATE_CLOSED && !stop_requested) loop.Run();

    if (stop_requested) {
      if (component.state() != xmpp::XmppComponent::STATE_CLOSED) component.Disconnect();
      LOG(INFO) << "Directory stopped";
    } else if (was_open) {
      status = Fail(kExitConnectionLost, "lost the connection: " + DescribeClose(component));
    } else {
      status =
          Fail(kExitConnect, "cannot serve as " + args.domain + ": " + DescribeClose(component));
    }
    component.RemoveStanzaHandler(&bot);
  }
  for (GSource* source : signal_sources) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  return status;
}
