/*
 * Formats console output for the demos: PrintRoute builds a route's text, drops it when it equals
 * the channel's previous one, and otherwise hands it to Print, which holds one process-wide mutex
 * for the whole line.
 */
#include "tools/demo/demo_util.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

#include "base/logging.h"
#include "net/host_port.h"
#include "xmpp/xmpp_engine.h"

namespace duvazedi {

namespace {

std::mutex g_print_lock;

}  // namespace

void Print(const std::string& program, const std::string& message) {
  std::lock_guard<std::mutex> hold(g_print_lock);
  if (!program.empty()) std::cout << program << ": ";
  std::cout << message << std::endl;
}

void PrintRoute(const std::string& program, const std::string& channel,
                const protocol::TransportRoute& route, std::map<std::string, std::string>* printed) {
  const std::string text = protocol::TransportRoute::GetTypeString(route.type) + " (local " +
                           net::FormatHostPort(route.local_address.address,
                                               route.local_address.port) +
                           ", remote " +
                           net::FormatHostPort(route.remote_address.address,
                                               route.remote_address.port) +
                           ")";
  // A new channel starts as an empty string, which never equals the built text, so its first route
  // is printed. The print lock does not cover this map, so calls sharing one must not overlap.
  std::string& last = (*printed)[channel];
  if (last == text) return;
  last = text;
  Print(program, "route: " + channel + " " + text);
}

std::string SecondsText(base::TimeDelta delta) {
  // snprintf cuts longer output to fit the buffer; 2.53 seconds gives "2.5".
  char text[32];
  snprintf(text, sizeof(text), "%.1f", delta.InSecondsF());
  return text;
}

}  // namespace duvazedi
