// The directory bot through a real Prosody on loopback: registrations per second (each
// signed by the host and checked by the bot, then stored) and look-up latency, beside an
// IQ round trip that the server answers itself (XMPP ping) as the reference.
//
// One Prosody, one bot and two signed-in accounts serve every benchmark of the run. The
// CPU column is this process (the host's or helper's side); the counters bot_cpu_us and
// server_cpu_us give the bot's and Prosody's CPU time per operation, from /proc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/at_exit.h"
#include "base/message_loop.h"
#include "duvazedi/host/directory/directory_lookup_request.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

// User and system CPU time of process |pid| so far, in microseconds; 0 if unknown.
double ProcessCpuMicroseconds(int pid) {
  if (pid <= 0) return 0;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return 0;
  char buffer[1024];
  size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  buffer[length] = '\0';
  // Fields after the command name, which is in parentheses and may hold spaces.
  const char* rest = std::strrchr(buffer, ')');
  if (!rest) return 0;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) != 2) {
    return 0;
  }
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Per-operation CPU of the bot and the server over one benchmark run.
class ServiceCpu {
 public:
  ServiceCpu(int bot_pid, int server_pid)
      : bot_pid_(bot_pid),
        server_pid_(server_pid),
        bot_start_(ProcessCpuMicroseconds(bot_pid)),
        server_start_(ProcessCpuMicroseconds(server_pid)) {}
  void Report(benchmark::State& state) {
    const double n = state.iterations() ? static_cast<double>(state.iterations()) : 1;
    state.counters["bot_cpu_us"] = (ProcessCpuMicroseconds(bot_pid_) - bot_start_) / n;
    state.counters["server_cpu_us"] = (ProcessCpuMicroseconds(server_pid_) - server_start_) / n;
  }

 private:
  const int bot_pid_;
  const int server_pid_;
  const double bot_start_;
  const double server_start_;
};

class Setup {
 public:
  static Setup* Get() {
    static Setup* setup = new Setup();
    return setup;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  ProsodyServer& server() { return *server_; }
  SignIn& host() { return *host_; }
  SignIn& helper() { return *helper_; }
  HostKeyPair& key() { return key_; }
  ServiceCpu MeasureCpu() { return ServiceCpu(bot_->pid(), server_->pid()); }

  // One IQ from |from| to |to|; false on error or time-out.
  bool RoundTrip(SignIn& from, const std::string& type, const std::string& to,
                 std::unique_ptr<xmpp::XmlElement> body, std::string* reply) {
    IqSender sender(from.strategy());
    bool done = false;
    auto request =
        sender.SendIq(type, to, std::move(body), [&](IqRequest*, const xmpp::XmlElement* stanza) {
          done = true;
          if (stanza && reply) *reply = stanza->Str();
          base::MessageLoop::current()->Quit();
        });
    if (!request) return false;
    request->SetTimeout(base::TimeDelta::FromSeconds(10));
    while (!done) loop_.Run();
    return !reply || reply->find("type=\"result\"") != std::string::npos;
  }

 private:
  Setup() {
    ProsodyServer::Options options;
    options.component = "directory";
    server_ = std::make_unique<ProsodyServer>(options);
    if (!server_->Start(&error_)) return;
    bot_ = std::make_unique<DirectoryBotProcess>(ZV_DIRECTORY_BOT);
    if (!bot_->Start(*server_, server_->dir() + "/directory.db",
                     {"--lookups-per-minute", "100000", "--lifetime", "3600"}, &error_)) {
      return;
    }
    for (const char* user : {"host", "helper"}) {
      if (!server_->AddAccount(user, &error_)) return;
    }
    host_ = Connect("host");
    helper_ = Connect("helper");
    if (!host_ || !helper_) return;
    if (!key_.Generate()) {
      error_ = "no host key";
      return;
    }
    ok_ = true;
  }

  std::unique_ptr<SignIn> Connect(const std::string& user) {
    std::string token = server_->IssueToken(user + "@" + server_->domain(), 3600, &error_);
    if (token.empty()) return nullptr;
    auto sign_in = std::make_unique<SignIn>(*server_, user, token, "oauth2");
    if (!sign_in->ConnectAndWait()) {
      error_ = user + " could not sign in";
      return nullptr;
    }
    return sign_in;
  }

  base::AtExitManager at_exit_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  std::unique_ptr<ProsodyServer> server_;
  std::unique_ptr<DirectoryBotProcess> bot_;
  std::unique_ptr<SignIn> host_;
  std::unique_ptr<SignIn> helper_;
  HostKeyPair key_;
  bool ok_ = false;
  std::string error_;
};

std::unique_ptr<xmpp::XmlElement> Registration(Setup* setup) {
  const std::string jid = setup->host().strategy()->GetLocalJid();
  const std::string time = std::to_string(base::Time::Now().ToTimeT());
  return MakeRegisterSupportHost(setup->key().GetPublicKey(), time,
                                 setup->key().GetSignature(RegistrationSignedMessage(jid, time)));
}

// Reference: an IQ the server answers itself, through the same connection.
void BM_ServerPingReference(benchmark::State& state) {
  Setup* setup = Setup::Get();
  if (!setup->ok()) return state.SkipWithError(setup->error().c_str());
  ServiceCpu cpu = setup->MeasureCpu();
  for (auto _ : state) {
    auto ping = std::make_unique<xmpp::XmlElement>(xmpp::QName("urn:xmpp:ping", "ping"), true);
    std::string reply;
    if (!setup->RoundTrip(setup->helper(), "get", setup->server().domain(), std::move(ping),
                          &reply)) {
      return state.SkipWithError(("ping failed: " + reply).c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
  cpu.Report(state);
}
BENCHMARK(BM_ServerPingReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A host's registration: signing, the bot's checks, SQLite, the answer.
void BM_Registration(benchmark::State& state) {
  Setup* setup = Setup::Get();
  if (!setup->ok()) return state.SkipWithError(setup->error().c_str());
  ServiceCpu cpu = setup->MeasureCpu();
  for (auto _ : state) {
    std::string reply;
    if (!setup->RoundTrip(setup->host(), "set", setup->server().component_domain(),
                          Registration(setup), &reply)) {
      return state.SkipWithError(("registration failed: " + reply).c_str());
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["registrations_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  cpu.Report(state);
}
BENCHMARK(BM_Registration)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A helper's look-up of a live support ID; the time per iteration is the latency.
void BM_Lookup(benchmark::State& state) {
  Setup* setup = Setup::Get();
  if (!setup->ok()) return state.SkipWithError(setup->error().c_str());
  std::string reply;
  if (!setup->RoundTrip(setup->host(), "set", setup->server().component_domain(),
                        Registration(setup), &reply)) {
    return state.SkipWithError("registration failed");
  }
  std::unique_ptr<xmpp::XmlElement> result(xmpp::XmlElement::ForStr(reply));
  const xmpp::XmlElement* body =
      result ? result->FirstNamed(DirectoryQName("register-support-host-result")) : nullptr;
  const std::string id = body ? body->TextNamed(DirectoryQName("support-id")) : std::string();
  ServiceCpu cpu = setup->MeasureCpu();
  for (auto _ : state) {
    DirectoryLookupRequest lookup(setup->helper().strategy(), setup->server().component_domain());
    bool found = false;
    bool done = false;
    lookup.Send(id, [&](DirectoryLookupRequest::Result r, const std::string&) {
      done = true;
      found = r == DirectoryLookupRequest::kFound;
      base::MessageLoop::current()->Quit();
    });
    while (!done) base::MessageLoop::current()->Run();
    if (!found) return state.SkipWithError("look-up did not find the host");
  }
  state.SetItemsProcessed(state.iterations());
  cpu.Report(state);
}
BENCHMARK(BM_Lookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace duvazedi

BENCHMARK_MAIN();
