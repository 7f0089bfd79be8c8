/*
 * Builds a lab of network namespaces by running ip, nft, sysctl and VDE commands one after
 * another, and takes it down again. Start clears old state, adds the three main namespaces and the
 * bridge, then has AddEnd wire the host and the helper to it before loss and delay go on the
 * helper's link. The steps are chained with &&, so the first failure skips the rest and its
 * message stays in |error|. Each namespace is noted in namespaces_ as soon as it exists, which is
 * what lets Stop clean up a half-built lab.
 */
#include "tests/support/netlab.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/prosody_server.h"

namespace duvazedi {

namespace {

// RemoveLeftovers finds labs by this text followed by a pid and a dash, so the names made in Start
// must keep that form.
constexpr char kPrefix[] = "zvlab";

// The namespaces "ip netns list" shows ("NAME" or "NAME (id: N)").
std::vector<std::string> ListNamespaces() {
  std::string out, error;
  std::vector<std::string> names;
  // A failed command gives an empty list, so the cleanup that relies on it then does nothing.
  if (!RunCommand({"ip", "netns", "list"}, &out, &error)) return names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    // Without a space, find gives npos and substr keeps the whole line; "zvlab42-s (id: 3)"
    // becomes "zvlab42-s".
    names.push_back(line.substr(0, space));
  }
  return names;
}

// Processes whose network namespace is |ns|, one pid per word of output; empty when the command
// fails.
std::vector<int> PidsIn(const std::string& ns) {
  std::string out, error;
  std::vector<int> pids;
  if (!RunCommand({"ip", "netns", "pids", ns}, &out, &error)) return pids;
  std::istringstream words(out);
  int pid;
  while (words >> pid) pids.push_back(pid);
  return pids;
}

// numgen draws 0 to 99 for each packet, so 5 drops the draws 0 to 4, about one packet in twenty,
// and 100 drops them all. |direction| is iifname for the input chain and oifname for the output
// chain.
std::string LossRule(const char* chain, const char* direction, int percent) {
  return "add rule inet zvloss " + std::string(chain) + " " + direction +
         " != \"lo\" numgen random mod 100 < " + std::to_string(percent) + " drop";
}

}  // namespace

const char Netlab::kServerAddress[] = "198.51.100.2";
const char Netlab::kRelayAddress[] = "198.51.100.3";

Netlab::Netlab() = default;
Netlab::~Netlab() { Stop(); }

std::vector<std::string> Netlab::In(const std::string& ns, std::vector<std::string> argv) {
  std::vector<std::string> full = {"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// On failure the command's own message is wrapped with the whole command line, so a test's output
// shows which step of a long chain broke.
bool Netlab::Run(const std::vector<std::string>& argv, std::string* error) {
  std::string out;
  if (RunCommand(argv, &out, error)) return true;
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
  *error = "network lab: " + command + ": " + *error;
  return false;
}

bool Netlab::RunIn(const std::string& ns, const std::vector<std::string>& argv,
                   std::string* error) {
  return Run(In(ns, argv), error);
}

bool Netlab::Start(const Options& options, std::string* error) {
  // Also makes a second Start on the same object valid: the earlier lab goes before its names are
  // replaced.
  Stop();
  if (geteuid() != 0) {
    *error = "network lab: needs root for network namespaces (CI runs as root)";
    return false;
  }
  RemoveLeftovers();
  const std::string pid = std::to_string(getpid());
  // For pid 4321 the namespaces are zvlab4321-s, zvlab4321-h and zvlab4321-c; a NAT router adds
  // "r", as in zvlab4321-hr.
  prefix_ = kPrefix + pid;
  server_ns_ = prefix_ + "-s";
  host_ns_ = prefix_ + "-h";
  helper_ns_ = prefix_ + "-c";
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/zv-netlab-XXXXXX";
  if (!mkdtemp(dir)) {
    *error = "network lab: cannot make a directory";
    return false;
  }
  dir_ = dir;

  bool ok = true;
  for (const std::string& ns : {server_ns_, host_ns_, helper_ns_}) {
    ok = ok && Run({"ip", "netns", "add", ns}, error);
    // Noted only after a successful add, so Stop never deletes a namespace this lab did not make.
    if (ok) namespaces_.push_back(ns);
    ok = ok && Run({"ip", "-n", ns, "link", "set", "lo", "up"}, error);
  }
  // The bridge must exist before AddEnd, which attaches the server-side ends to it. Both public
  // addresses sit on br0 itself, so programs in the server namespace can bind to either.
  ok =
      ok && Run({"ip", "-n", server_ns_, "link", "add", "br0", "type", "bridge"}, error) &&
      Run({"ip", "-n", server_ns_, "addr", "add", std::string(kServerAddress) + "/24", "dev",
           "br0"},
          error) &&
      Run({"ip", "-n", server_ns_, "addr", "add", std::string(kRelayAddress) + "/24", "dev", "br0"},
          error) &&
      Run({"ip", "-n", server_ns_, "link", "set", "br0", "up"}, error) &&
      AddEnd("h", options.host_nat, 1, &host_address_, error) &&
      AddEnd("c", options.helper_nat, 2, &helper_address_, error);
  // The helper's link: loss both ways (never on loopback), then the delay.
  ok =
      ok && RunIn(helper_ns_, {"nft", "add table inet zvloss"}, error) &&
      RunIn(helper_ns_, {"nft", "add chain inet zvloss in { type filter hook input priority 0 ; }"},
            error) &&
      RunIn(helper_ns_,
            {"nft", "add chain inet zvloss out { type filter hook output priority 0 ; }"}, error) &&
      SetHelperLoss(options.helper_loss_percent, error);
  // Comes last because it moves the helper's link, which AddEnd has by now put on br0, to another
  // bridge.
  if (ok && options.helper_delay_ms > 0) {
    ok = DelayHelperLink(options.helper_delay_ms, options.helper_jitter_ms, error);
  }
  if (!ok) Stop();
  return ok;
}

// Joins one end to the segment and sets |address| to what that end has on its own interface.
// Without NAT that is one veth pair to the bridge; with NAT a router namespace stands between,
// with one pair on each side.
bool Netlab::AddEnd(const std::string& role, Nat nat, int index, std::string* address,
                    std::string* error) {
  const std::string ns = role == "h" ? host_ns_ : helper_ns_;
  // Short, unique names: interfaces have at most 15 characters.
  const std::string tag = "z" + std::to_string(getpid() % 10000000) + role;
  // With pid 4321 and role "h" the tag is "z4321h" and this is "z4321hs". The modulus keeps at
  // most 7 digits, so the longest name has 10 characters.
  const std::string server_end = tag + "s";
  // DelayHelperLink and its tap names depend on this, so it is set for both the NAT and the direct
  // layout.
  if (role == "c") helper_link_ = server_end;
  if (nat == Nat::kNone) {
    *address = "198.51.100.2" + std::to_string(index);
    // Both ends are created straight inside their namespaces. The end must have its address and be
    // up, and its peer must be a port of br0, before it can reach the segment.
    return Run({"ip", "link", "add", tag + "e", "netns", ns, "type", "veth", "peer", "name",
                server_end, "netns", server_ns_},
               error) &&
           Run({"ip", "-n", ns, "addr", "add", *address + "/24", "dev", tag + "e"}, error) &&
           Run({"ip", "-n", ns, "link", "set", tag + "e", "up"}, error) &&
           Run({"ip", "-n", server_ns_, "link", "set", server_end, "master", "br0", "up"}, error);
  }
  const std::string router = prefix_ + "-" + role + "r";
  if (!Run({"ip", "netns", "add", router}, error)) return false;
  // Added at once, so Stop also removes the router when a later step here fails.
  namespaces_.push_back(router);
  // The index is appended as text: index 1 gives a last octet of 11 for the router's outside
  // address, index 2 gives 12. The inside network takes the index as its third octet.
  const std::string wan = "198.51.100.1" + std::to_string(index);
  const std::string lan = "10.201." + std::to_string(index) + ".";
  *address = lan + "2";
  // Only packets leaving by the outside interface are rewritten, so the segment sees the router's
  // address and not the private one.
  const std::string masquerade = "add rule ip nat post oifname \"" + tag + "w\" masquerade" +
                                 (nat == Nat::kSymmetric ? " fully-random" : "");
  // Interface suffixes: "w" is the router's outside end, "l" its inside end, "e" the end's own.
  // The end's default route needs its address and link first, and in nft each table must come
  // before its chain and each chain before its rules. Forwarding is set per network namespace, so
  // the sysctl runs inside the router.
  return Run({"ip", "-n", router, "link", "set", "lo", "up"}, error) &&
         Run({"ip", "link", "add", tag + "w", "netns", router, "type", "veth", "peer", "name",
              server_end, "netns", server_ns_},
             error) &&
         Run({"ip", "-n", router, "addr", "add", wan + "/24", "dev", tag + "w"}, error) &&
         Run({"ip", "-n", router, "link", "set", tag + "w", "up"}, error) &&
         Run({"ip", "-n", server_ns_, "link", "set", server_end, "master", "br0", "up"}, error) &&
         Run({"ip", "link", "add", tag + "l", "netns", router, "type", "veth", "peer", "name",
              tag + "e", "netns", ns},
             error) &&
         Run({"ip", "-n", router, "addr", "add", lan + "1/24", "dev", tag + "l"}, error) &&
         Run({"ip", "-n", router, "link", "set", tag + "l", "up"}, error) &&
         Run({"ip", "-n", ns, "addr", "add", *address + "/24", "dev", tag + "e"}, error) &&
         Run({"ip", "-n", ns, "link", "set", tag + "e", "up"}, error) &&
         Run({"ip", "-n", ns, "route", "add", "default", "via", lan + "1"}, error) &&
         RunIn(router, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}, error) &&
         RunIn(router, {"nft", "add table ip nat"}, error) &&
         RunIn(router,
               {"nft", "add chain ip nat post { type nat hook postrouting priority 100 ; }"},
               error) &&
         RunIn(router, {"nft", masquerade}, error) &&
         // Unsolicited packets from outside are dropped before their connection is
         // confirmed: a NAT that kept them would hold the port the inside end is about to
         // use, and masquerade would then map that end to another port, which breaks hole
         // punching that real cone NATs allow.
         RunIn(router, {"nft", "add table ip filter"}, error) &&
         RunIn(router, {"nft", "add chain ip filter in { type filter hook input priority 0 ; }"},
               error) &&
         RunIn(router, {"nft", "add rule ip filter in iifname \"" + tag + "w\" ct state new drop"},
               error);
}

// Replaces the loss instead of adding to it: both chains are emptied first, since a second rule
// would drop packets on top of the first. Needs the zvloss table and chains that Start makes.
bool Netlab::SetHelperLoss(int percent, std::string* error) {
  if (!RunIn(helper_ns_, {"nft", "flush chain inet zvloss in"}, error) ||
      !RunIn(helper_ns_, {"nft", "flush chain inet zvloss out"}, error)) {
    return false;
  }
  // Zero or less leaves the emptied chains, which let everything through.
  if (percent <= 0) return true;
  return RunIn(helper_ns_, {"nft", LossRule("in", "iifname", percent)}, error) &&
         RunIn(helper_ns_, {"nft", LossRule("out", "oifname", percent)}, error);
}

bool Netlab::DelayHelperLink(int delay_ms, int jitter_ms, std::string* error) {
  // The helper's link leaves the segment's bridge for a bridge of its own with tap A; a
  // hub on tap A and a wirefilter between the hub and tap B (on the segment's bridge)
  // delay every frame both ways.
  const std::string tap_a = helper_link_.substr(0, helper_link_.size() - 1) + "a";
  // Both names swap the last letter of the link's name: "z4321cs" gives taps "z4321ca" and
  // "z4321cb".
  const std::string tap_b = helper_link_.substr(0, helper_link_.size() - 1) + "b";
  const std::string& s = server_ns_;
  // 40 ms with 10 ms of jitter becomes "40+10"; without jitter it is just "40".
  const std::string delay =
      std::to_string(delay_ms) + (jitter_ms > 0 ? "+" + std::to_string(jitter_ms) : "");
  // The taps are made and attached before the VDE programs open them, and the hub starts before
  // wirefilter, which connects to its socket in dir_. setsid -f puts the pipeline in the
  // background so the command returns, and the endless sleep keeps wirefilter's standard input
  // open. Both programs run in the server namespace, so Stop finds and kills them there.
  return Run({"ip", "-n", s, "link", "set", helper_link_, "nomaster"}, error) &&
         Run({"ip", "-n", s, "link", "add", "bdelay", "type", "bridge"}, error) &&
         Run({"ip", "-n", s, "link", "set", "bdelay", "up"}, error) &&
         Run({"ip", "-n", s, "link", "set", helper_link_, "master", "bdelay", "up"}, error) &&
         Run({"ip", "-n", s, "tuntap", "add", "dev", tap_a, "mode", "tap"}, error) &&
         Run({"ip", "-n", s, "tuntap", "add", "dev", tap_b, "mode", "tap"}, error) &&
         Run({"ip", "-n", s, "link", "set", tap_a, "master", "bdelay", "up"}, error) &&
         Run({"ip", "-n", s, "link", "set", tap_b, "master", "br0", "up"}, error) &&
         RunIn(s,
               {"sh", "-c",
                "vde_switch --daemon --hub --tap " + tap_a + " --sock " + dir_ +
                    "/hub </dev/null >" + dir_ + "/hub.log 2>&1"},
               error) &&
         RunIn(s,
               {"sh", "-c",
                "setsid -f sh -c 'sleep infinity | wirefilter -v " + dir_ + "/hub:tap://" + tap_b +
                    " -d " + delay + "' </dev/null >" + dir_ + "/wirefilter.log 2>&1"},
               error);
}

// May be called repeatedly: the list and the folder name are cleared, so a further call has
// nothing to do. Failures of the commands are ignored so that the remaining cleanup still runs.
void Netlab::Stop() {
  // Kill first: a namespace with a process in it outlives "ip netns del".
  for (int round = 0; round < 2; ++round) {
    // The second round, 50 ms later, catches processes that were started while the first was
    // killing.
    for (const std::string& ns : namespaces_) {
      for (int pid : PidsIn(ns)) kill(pid, SIGKILL);
    }
    if (round == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string out, error;
  for (const std::string& ns : namespaces_) RunCommand({"ip", "netns", "del", ns}, &out, &error);
  namespaces_.clear();
  if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, &out, &error);
  dir_.clear();
}

void Netlab::Remove(const std::string& prefix) {
  std::string out, error;
  for (const std::string& ns : ListNamespaces()) {
    // The dash is part of the comparison, so removing "zvlab12" leaves "zvlab123-s" alone.
    if (ns.compare(0, prefix.size() + 1, prefix + "-") != 0) continue;
    for (int pid : PidsIn(ns)) kill(pid, SIGKILL);
    RunCommand({"ip", "netns", "del", ns}, &out, &error);
  }
}

void Netlab::RemoveLeftovers() {
  std::set<std::string> dead;
  const std::string prefix = kPrefix;
  for (const std::string& ns : ListNamespaces()) {
    if (ns.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t dash = ns.find('-');
    if (dash == std::string::npos) continue;
    const std::string pid_text = ns.substr(prefix.size(), dash - prefix.size());
    // Skips names that merely start alike but have no plain number before the dash.
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(pid_text);
    // Signal 0 only asks whether the pid exists. Just ESRCH counts as dead, so labs of tests
    // running at the same time stay. The set holds one prefix for all the namespaces of a process.
    if (kill(pid, 0) != 0 && errno == ESRCH) dead.insert(ns.substr(0, dash));
  }
  for (const std::string& prefix_of_dead : dead) Remove(prefix_of_dead);
}

}  // namespace duvazedi
