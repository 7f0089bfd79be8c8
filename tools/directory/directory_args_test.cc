/*
 * Checks how ParseDirectoryArgs turns a command line into DirectoryArgs and how ReadSecretFile
 * vets a secret file. The parser tests pass literal argument lists, without a program name, and
 * look at the filled fields or at part of the error text. The secret test works on one real file
 * in a temporary directory, changing first its mode and then its content, so its steps depend on
 * their order.
 */
#include "tools/directory/directory_args.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scoped_temp_dir.h"

namespace duvazedi {
namespace {

TEST(DirectoryArgsTest, FullCommandLine) {
  DirectoryArgs args;
  std::string error;
  ASSERT_TRUE(ParseDirectoryArgs(
      {"--server", "127.0.0.1:5347", "--domain", "directory.localhost", "--secret-file", "/s",
       "--db", "/d.db", "--lifetime", "5", "--lookups-per-minute", "100"},
      &args, &error))
      << error;
  EXPECT_EQ("127.0.0.1", args.server_host);
  EXPECT_EQ(5347, args.server_port);
  EXPECT_EQ("directory.localhost", args.domain);
  EXPECT_EQ("/s", args.secret_file);
  EXPECT_EQ("/d.db", args.db_file);
  EXPECT_EQ(5, args.lifetime_seconds);
  EXPECT_EQ(100, args.lookups_per_minute);
}

TEST(DirectoryArgsTest, BadCommandLinesSayWhat) {
  // A complete, valid line, so whatever a case appends is its one fault. A required option left
  // out cannot be made by appending, so those cases bring a whole line of their own.
  const std::vector<std::string> base = {"--server",      "h:1", "--domain", "d",
                                         "--secret-file", "s",   "--db",     "f"};
  const struct {
    std::vector<std::string> extra_or_replacement;
    bool replace;
    const char* error_part;
  } cases[] = {
      {{"--lifetime", "0"}, false, "--lifetime must be a whole number"},
      {{"--lifetime", "5s"}, false, "--lifetime must be a whole number"},
      {{"--bogus", "1"}, false, "unknown argument '--bogus'"},
      {{"--lifetime"}, false, "--lifetime needs a value"},
      {{"--server", "nohost", "--domain", "d", "--secret-file", "s", "--db", "f"},
       true,
       "--server must be HOST:PORT"},
      {{"--server", "h:1", "--secret-file", "s", "--db", "f"}, true, "--domain DOMAIN is required"},
      {{"--server", "h:1", "--domain", "d", "--db", "f"}, true, "--secret-file FILE is required"},
      {{"--server", "h:1", "--domain", "d", "--secret-file", "s"}, true, "--db FILE is required"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.replace ? c.extra_or_replacement : base;
    if (!c.replace)
      argv.insert(argv.end(), c.extra_or_replacement.begin(), c.extra_or_replacement.end());
    DirectoryArgs args;
    std::string error;
    EXPECT_FALSE(ParseDirectoryArgs(argv, &args, &error)) << c.error_part;
    EXPECT_NE(std::string::npos, error.find(c.error_part)) << error;
  }
  // With --print-log, --db alone is enough: the server, domain and secret file that the cases
  // above insist on are not asked for.
  DirectoryArgs print;
  std::string error;
  EXPECT_TRUE(ParseDirectoryArgs({"--db", "f", "--print-log"}, &print, &error)) << error;
  EXPECT_TRUE(print.print_log);
}

TEST(DirectoryArgsTest, SecretFileMustBePrivateAndNotEmpty) {
  base::ScopedTempDir dir("zv-directory-args.");
  ASSERT_TRUE(dir.valid());
  const std::string path = dir.path() + "/secret";
  std::ofstream(path) << "s3cret\n";
  std::string secret, error;
  // Set outright, because the mode of a newly made file depends on the umask.
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(ReadSecretFile(path, &secret, &error));
  EXPECT_NE(std::string::npos, error.find("chmod 600")) << error;
  chmod(path.c_str(), 0600);
  EXPECT_TRUE(ReadSecretFile(path, &secret, &error)) << error;
  EXPECT_EQ("s3cret", secret);
  // Truncating keeps the 0600 mode, so this refusal comes from the content: a lone newline, which
  // gives an empty first line in a file that is not itself empty.
  std::ofstream(path, std::ios::trunc) << "\n";
  EXPECT_FALSE(ReadSecretFile(path, &secret, &error));
  EXPECT_NE(std::string::npos, error.find("is empty")) << error;
  EXPECT_FALSE(ReadSecretFile(dir.path() + "/none", &secret, &error));
}

}  // namespace
}  // namespace duvazedi
