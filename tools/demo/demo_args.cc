#include "tools/demo/demo_args.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "net/host_port.h"

namespace duvazedi {

namespace {

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// USER@DOMAIN, and with |full| also /RESOURCE.
bool ValidJid(const std::string& jid, bool full) {
  const size_t at = jid.find('@');
  if (at == std::string::npos || at == 0 || jid.find('@', at + 1) != std::string::npos) {
    return false;
  }
  const size_t slash = jid.find('/', at);
  if (!full) return slash == std::string::npos && at + 1 < jid.size();
  return slash != std::string::npos && slash > at + 1 && slash + 1 < jid.size();
}

bool ReadToken(const std::string& source, bool from_file, std::string* token, std::string* error) {
  std::string text;
  if (from_file) {
    std::ifstream in(source);
    if (!in) {
      *error = "cannot read the token file " + source;
      return false;
    }
    std::getline(in, text);
  } else {
    std::getline(std::cin, text);
  }
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) {
    *error = from_file ? "the token file " + source + " is empty" : "no token on standard input";
    return false;
  }
  *token = text;
  return true;
}

// Takes one sign-in flag and its value; false with |error| empty when |flag| is not one.
bool ParseSignInFlag(const std::string& flag, const std::string& value, SignInArgs* args,
                     std::string* error) {
  if (flag == "--server") {
    if (!net::ParseHostPort(value, &args->server_host, &args->server_port)) {
      *error = "--server needs HOST:PORT";
    }
  } else if (flag == "--jid") {
    if (!ValidJid(value, false)) {
      *error = "--jid needs USER@DOMAIN";
    } else {
      args->jid = value;
    }
  } else if (flag == "--token") {
    if (value == "-") return ReadToken("", false, &args->token, error);
    args->token = value;
  } else if (flag == "--token-file") {
    return ReadToken(value, true, &args->token, error);
  } else if (flag == "--token-service") {
    args->token_service = value;
  } else if (flag == "--ca-file") {
    args->ca_file = value;
  } else if (flag == "--local-address") {
    args->local_addresses.push_back(value);
  } else if (flag == "--nat-traversal") {
    if (value != "on" && value != "off") {
      *error = "--nat-traversal needs on or off";
    } else {
      args->nat_traversal = value == "on";
    }
  } else {
    *error = "unknown argument " + flag;
  }
  return error->empty();
}

bool CheckSignIn(SignInArgs* args, std::string* error) {
  if (args->server_host.empty() || args->jid.empty() || args->token.empty()) {
    *error = "--server, --jid and --token (or --token-file) are required";
    return false;
  }
  if (args->local_addresses.empty()) args->local_addresses.push_back("127.0.0.1");
  return true;
}

}  // namespace

bool ParseHostArgs(const std::vector<std::string>& argv, HostArgs* args, std::string* error) {
  error->clear();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (flag == "--once") {
      args->once = true;
      continue;
    }
    if (flag == "--draw-test-pattern") {
      args->draw_test_pattern = true;
      continue;
    }
    if (flag == "--inject-mouse") {
      args->inject_mouse = true;
      continue;
    }
    if (i + 1 >= argv.size()) {
      *error = "missing value after " + flag;
      return false;
    }
    if (flag == "--animate-ms") {
      const std::string& value = argv[++i];
      if (value.empty() || value.size() > 4 ||
          value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) < 10) {
        *error = "--animate-ms needs 10..9999";
        return false;
      }
      args->animate_ms = std::stoi(value);
      continue;
    }
    if (!ParseSignInFlag(flag, argv[++i], &args->sign_in, error)) return false;
  }
  return CheckSignIn(&args->sign_in, error);
}

bool ParseClientArgs(const std::vector<std::string>& argv, ClientArgs* args, std::string* error) {
  error->clear();
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    if (i + 1 >= argv.size()) {
      *error = "missing value after " + flag;
      return false;
    }
    const std::string& value = argv[++i];
    if (flag == "--host-jid") {
      if (!ValidJid(value, true)) {
        *error = "--host-jid needs USER@DOMAIN/RESOURCE";
        return false;
      }
      args->host_jid = value;
    } else if (flag == "--access-code") {
      if (!AllDigits(value) || value.size() < 6 || value.size() > 32) {
        *error = "--access-code needs the digits the host printed";
        return false;
      }
      args->access_code = value;
    } else if (flag == "--seconds") {
      if (!AllDigits(value) || value.size() > 4 || std::stoi(value) < 1 ||
          std::stoi(value) > 3600) {
        *error = "--seconds needs 1..3600";
        return false;
      }
      args->seconds = std::stoi(value);
    } else if (flag == "--snapshot") {
      if (value.empty()) {
        *error = "--snapshot needs a file name";
        return false;
      }
      args->snapshot = value;
    } else if (!ParseSignInFlag(flag, value, &args->sign_in, error)) {
      return false;
    }
  }
  if (!CheckSignIn(&args->sign_in, error)) return false;
  if (args->host_jid.empty() || args->access_code.empty()) {
    *error = "--host-jid and --access-code are required";
    return false;
  }
  return true;
}

}  // namespace duvazedi
