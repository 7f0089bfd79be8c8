#include "tests/support/ejabberd_cluster.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/xmpp_server.h"

#ifndef ZV_SOURCE_DIR
#error "ZV_SOURCE_DIR must name the source tree"
#endif

namespace duvazedi {

namespace {

std::string Script(const char* name) {
  return std::string(ZV_SOURCE_DIR) + "/deploy/ejabberd/" + name;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) parts.push_back(part);
  return parts;
}

std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

}  // namespace

EjabberdCluster::~EjabberdCluster() { Stop(); }

bool EjabberdCluster::Start(int nodes, const std::string& directory_bot, std::string* error,
                            const std::vector<std::string>& extra_args) {
  if (running()) {
    *error = "the cluster is already running in " + dir_;
    return false;
  }
  std::vector<std::string> argv = {Script("start-cluster.sh"),
                                   "--nodes",
                                   std::to_string(nodes),
                                   "--directory-bot",
                                   directory_bot,
                                   "--loglevel",
                                   "info",
                                   "--owner-pid",
                                   std::to_string(getpid())};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  std::string out;
  std::string run_error;
  if (!RunCommand(argv, &out, &run_error)) {
    *error = "the ejabberd cluster did not start: " + run_error;
    return false;
  }
  dir_ = FieldOf(out, "CLUSTER_DIR");
  domain_ = FieldOf(out, "CLUSTER_DOMAIN");
  ca_file_ = FieldOf(out, "CLUSTER_CA");
  component_ = FieldOf(out, "CLUSTER_COMPONENT");
  turn_ = FieldOf(out, "CLUSTER_TURN");
  for (const std::string& port : SplitList(FieldOf(out, "CLUSTER_PORTS"))) {
    ports_.push_back(static_cast<uint16_t>(std::atoi(port.c_str())));
  }
  for (const std::string& pid : SplitList(FieldOf(out, "CLUSTER_PIDS"))) {
    pids_.push_back(std::atoi(pid.c_str()));
  }
  if (dir_.empty() || static_cast<int>(ports_.size()) != nodes || component_.empty()) {
    *error = "start-cluster.sh printed no usable description: " + out;
    if (!dir_.empty()) Stop();
    return false;
  }
  return true;
}

void EjabberdCluster::Stop() {
  if (!running()) return;
  std::string error;
  if (!RunCommand({Script("stop-cluster.sh"), dir_}, nullptr, &error)) {
    g_printerr("EjabberdCluster: %s\n", error.c_str());
  }
  dir_.clear();
  ports_.clear();
  pids_.clear();
}

std::vector<std::pair<std::string, std::string>> EjabberdCluster::AddAccounts(
    const std::string& prefix, int count, std::string* error) {
  std::vector<std::pair<std::string, std::string>> accounts;
  std::string out;
  if (!RunCommand({Script("add-accounts"), dir_, prefix, std::to_string(count)}, &out, error)) {
    return accounts;
  }
  std::stringstream lines(out);
  std::string jid, token;
  while (lines >> jid >> token) accounts.emplace_back(jid, token);
  return accounts;
}

bool EjabberdCluster::Node(int node, const std::string& what, std::string* error) {
  if (!running()) {
    *error = "the cluster is not running";
    return false;
  }
  return RunCommand({Script("node.sh"), dir_, std::to_string(node), what}, nullptr, error);
}

bool EjabberdCluster::KillNode(int node, std::string* error) { return Node(node, "kill", error); }

bool EjabberdCluster::StartNode(int node, std::string* error) { return Node(node, "start", error); }

std::string EjabberdCluster::ServerList() const {
  std::string list;
  for (uint16_t port : ports_) {
    list += (list.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
  }
  return list;
}

std::string EjabberdCluster::NodeReport(int node) const {
  const std::string base = dir_ + "/node" + std::to_string(node);
  return "--- node " + std::to_string(node) + " log:\n" + Tail(base + "/logs/ejabberd.log", 3000) +
         "\n--- its bot:\n" + Tail(base + "/bot.out", 1000) + Tail(base + "/directory.log", 2000);
}

}  // namespace duvazedi
