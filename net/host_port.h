// "host:port" text, as configuration and signalling carry server addresses.
#ifndef NET_HOST_PORT_H_
#define NET_HOST_PORT_H_

#include <string>

namespace net {

// Splits "host:port" or "[v6-address]:port" (brackets removed) with a decimal port in
// 1..65535. False, with the outputs untouched, for anything else, including an IPv6
// address without brackets and a host with a bracket inside it.
bool ParseHostPort(const std::string& text, std::string* host, int* port);

// The inverse: brackets an IPv6 address so the text parses again.
std::string FormatHostPort(const std::string& host, int port);

}  // namespace net

#endif  // NET_HOST_PORT_H_
