#include "tools/plugin_container/container_args.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace duvazedi {
namespace {

TEST(ContainerArgsTest, FaultsAreNamedAndTheTokenStaysOutOfThem) {
  char path[] = "/tmp/zv_container_args_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "oauth2:s3cret-token\n";

  ContainerArgs args;
  std::string error;
  ASSERT_TRUE(ParseContainerArgs({"--port", "8080", "--open", "--account", "u@example.com",
                                  "--token-file", path, "--log-file", "host.log"},
                                 &args, &error))
      << error;
  EXPECT_EQ(8080, args.port);
  EXPECT_TRUE(args.open);
  EXPECT_EQ("host.log", args.log_file);
  EXPECT_EQ("oauth2:s3cret-token", args.auth_service_with_token);

  const struct {
    std::vector<std::string> argv;
    const char* error;
  } kFaults[] = {
      {{"--port", "70000"}, "bad port '70000' (0 to 65535)"},
      {{"--port"}, "--port needs a value"},
      {{"--log-file"}, "--log-file needs a value"},
      {{"--token", "s3cret-token"},
       "--token is not taken on the command line (other users see it there): use --token-file"},
      {{"--account", "u@example.com"}, "--account and --token-file go together"},
      {{"--account", "nobody", "--token-file", path}, "bad account 'nobody' (USER@DOMAIN)"},
      {{"--account", "u@example.com", "--token-file", "/nonexistent/t"},
       "cannot read the token file /nonexistent/t"},
      {{"--frobnicate"}, "unknown argument '--frobnicate' (see --help)"},
  };
  for (const auto& fault : kFaults) {
    ContainerArgs ignored;
    EXPECT_FALSE(ParseContainerArgs(fault.argv, &ignored, &error));
    EXPECT_EQ(fault.error, error);
    EXPECT_EQ(std::string::npos, error.find("s3cret"));
  }
  unlink(path);
}

}  // namespace
}  // namespace duvazedi
