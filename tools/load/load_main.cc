// zevodederi-load: simulated hosts and helpers against a deployment on this machine (see
// load_run.h). Prints its counters and percentiles as JSON.
#include <arpa/inet.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "tools/load/load_run.h"

namespace {

// The 19000 here is kMaxConnections in load_run.cc written out by hand; change the two together.
constexpr char kUsage[] =
    "usage: zevodederi-load --servers ADDR:PORT[,ADDR:PORT...] --directory JID --ca-file FILE\n"
    "                       --accounts FILE [--first N] --hosts N [--helpers N]\n"
    "                       [--sources ADDR[,ADDR...]] [--domain DOMAIN] [--seconds S]\n"
    "                       [--connect-rate N] [--register-after S] [--steady-after S]\n"
    "                       [--refresh S]\n"
    "                       [--log-interval S] [--lookups-per-second R]\n"
    "                       [--churn-per-second R] [--keys N] [--output FILE]\n"
    "\n"
    "Loads an XMPP deployment and its directory on this machine: N hosts sign in (token,\n"
    "X-OAUTH2), register with the directory, ask for their ID again every --refresh\n"
    "seconds, send a connection log every --log-interval seconds and stay; helpers look\n"
    "live IDs up at --lookups-per-second in all; --churn-per-second hosts leave and sign in\n"
    "anew; a host whose server goes away signs in to the next one and asks for its ID\n"
    "again. --register-after S holds the first registrations until S seconds after the\n"
    "start and sends them together (registrations_per_s is measured on that burst);\n"
    "--steady-after S starts the look-ups and the churn only then.\n"
    "Addresses must be loopback (127.x.x.x); one process holds at most 19000 connections\n"
    "(run several for more), and stops after --seconds (default 60).\n"
    "\n"
    "  --accounts FILE   lines \"USER@DOMAIN TOKEN\" (deploy/ejabberd/add-accounts,\n"
    "                    deploy/prosody/add-accounts); hosts take --hosts lines from\n"
    "                    line --first (0-based), helpers the --helpers lines after them\n"
    "  --sources LIST    local addresses to connect from, in turn (default 127.0.0.1)\n"
    "  --output FILE     where the JSON goes (default standard output)\n"
    "\n"
    "Exit status: 0 the run finished (its figures say how it went); 1 bad arguments;\n"
    "2 the run could not start.\n";

bool ParseAddress(const std::string& text, bool with_port, sockaddr_in* address) {
  std::string host = text;
  int port = 0;
  if (with_port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (errno || *end || value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
  }
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1;
}

// Empty parts are dropped: "a,,b," gives a and b, and "," gives an empty list, which is not an
// error here.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Takes whatever strtod takes, so "1e3" is 1000. The whole text must be used up. "nan" fails both
// comparisons and "inf" exceeds |max|. |*value| is written even when the result is false, so
// callers must not use it then.
bool ParseNumber(const std::string& text, double max, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && !errno && !*end && *value >= 0 && *value <= max;
}

// Returns the exit status for bad arguments, so that main can report and leave in one statement.
int Usage(const std::string& message) {
  std::cerr << "zevodederi-load: " << message << " (see --help)" << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  // A server that closed a connection must cost that connection only: writes to it fail
  // with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  // Starts with the defaults of LoadOptions; a flag that is not given leaves its field alone.
  duvazedi::LoadOptions options;
  std::string accounts_file;
  std::string output;
  double first = 0;
  // Flags come in pairs with their values. A repeated flag replaces the earlier value, except
  // --servers and --sources, which add to their lists.
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Must come after the test for --help, the one flag that stands without a value.
    if (i + 1 >= argc) return Usage(flag + " needs a value");
    const std::string value = argv[++i];
    double number = 0;
    // Accepts whole numbers only: 2.5 becomes 2 in the cast, differs from the original and is
    // refused. ParseNumber has to run first, because its |max| keeps the number within what an int
    // can hold. |target| is untouched on failure.
    auto whole = [&](double max, int* target) {
      if (!ParseNumber(value, max, &number) || number != static_cast<int>(number)) return false;
      *target = static_cast<int>(number);
      return true;
    };
    bool ok = true;
    if (flag == "--servers") {
      for (const std::string& part : Split(value)) {
        sockaddr_in address;
        // Once a part fails, |ok| stays false and the later parts are not parsed. The list may
        // then hold an unset address, but main returns below before anything reads it.
        ok = ok && ParseAddress(part, true, &address);
        options.servers.push_back(address);
      }
    } else if (flag == "--sources") {
      for (const std::string& part : Split(value)) {
        sockaddr_in address;
        ok = ok && ParseAddress(part, false, &address);
        // Only the address is kept; the port is left for the kernel to pick at connect.
        options.sources.push_back(address.sin_addr);
      }
    } else if (flag == "--domain") {
      options.domain = value;
    } else if (flag == "--directory") {
      options.directory = value;
    } else if (flag == "--ca-file") {
      options.ca_file = value;
    } else if (flag == "--accounts") {
      accounts_file = value;
    } else if (flag == "--output") {
      output = value;
    } else if (flag == "--first") {
      ok = ParseNumber(value, 10000000, &first);
    } else if (flag == "--hosts") {
      // A loose bound that keeps hosts plus helpers well inside an int. The real limit on their
      // sum is in CheckLoadOptions.
      ok = whole(100000, &options.hosts);
    } else if (flag == "--helpers") {
      ok = whole(100000, &options.helpers);
    } else if (flag == "--seconds") {
      ok = whole(86400, &options.seconds);
    } else if (flag == "--connect-rate") {
      ok = whole(100000, &options.connect_rate);
    } else if (flag == "--register-after") {
      ok = whole(3600, &options.register_after_s);
    } else if (flag == "--steady-after") {
      ok = whole(86400, &options.steady_after_s);
    } else if (flag == "--refresh") {
      ok = whole(86400, &options.refresh_interval_s);
    } else if (flag == "--log-interval") {
      ok = whole(86400, &options.log_interval_s);
    } else if (flag == "--keys") {
      ok = whole(1000, &options.key_pool);
    } else if (flag == "--lookups-per-second") {
      // Fractions are welcome for the two rates: 0.5 means one every two seconds.
      ok = ParseNumber(value, 100000, &options.lookups_per_s);
    } else if (flag == "--churn-per-second") {
      ok = ParseNumber(value, 10000, &options.churn_per_s);
    } else {
      return Usage("unknown argument '" + flag + "'");
    }
    if (!ok) return Usage("bad value '" + value + "' for " + flag);
  }
  // Also reached when --sources held nothing but commas. EndpointFor takes a remainder by the size
  // of this list, so it must not be empty.
  if (options.sources.empty()) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    options.sources.push_back(loopback);
  }
  if (accounts_file.empty()) return Usage("--accounts FILE is required");
  std::ifstream accounts(accounts_file);
  if (!accounts) return Usage("cannot read " + accounts_file);
  std::string line;
  // The cast drops any fraction, which --first, unlike the whole-number flags, lets through.
  const size_t skip = static_cast<size_t>(first);
  const size_t wanted = static_cast<size_t>(options.hosts + options.helpers);
  for (size_t n = 0; std::getline(accounts, line) && options.accounts.size() < wanted; ++n) {
    if (n < skip) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos)
      return Usage("line " + std::to_string(n + 1) + " of " + accounts_file +
                   " is not \"USER@DOMAIN TOKEN\"");
    // Split at the first space, so the token is the whole rest of the line.
    options.accounts.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  std::string error;
  // RunLoad makes the same check, but a failure there exits with 2; calling it here first makes
  // bad options exit with 1.
  if (!duvazedi::CheckLoadOptions(options, &error)) return Usage(error);
  duvazedi::LoadResult result;
  if (!duvazedi::RunLoad(options, &result, &error)) {
    std::cerr << "zevodederi-load: " << error << std::endl;
    return 2;
  }
  if (output.empty()) {
    std::cout << result.ToJson();
  } else {
    std::ofstream out(output);
    out << result.ToJson();
  }
  return 0;
}
