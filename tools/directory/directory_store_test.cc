// The directory's store on both engines: an SQLite file and a private PostgreSQL server
// (deploy/postgres), with the same cases.
#include "tools/directory/directory_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "base/testing/scoped_temp_dir.h"
#include "tests/support/postgres_server.h"
#include "tools/directory/sql_database.h"

namespace duvazedi {
namespace {

enum class Engine { kSqlite, kPostgres };

base::TimeDelta Seconds(int n) { return base::TimeDelta::FromSeconds(n); }

DirectoryStore::Registration Row(const std::string& id, const std::string& jid,
                                 const std::string& key = "key-a") {
  DirectoryStore::Registration row;
  row.support_id = id;
  row.host_jid = jid;
  row.account = jid.substr(0, jid.find('/'));
  row.key_digest = DirectoryStore::KeyDigest(key);
  return row;
}

class DirectoryStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() {
    server_ = new PostgresServer();
    std::string error;
    ASSERT_TRUE(server_->Start({}, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    if (GetParam() == Engine::kSqlite) {
      location_ = dir_.path() + "/d.db";
      return;
    }
    ASSERT_TRUE(server_->running());
    // A database of the test's own on the suite's server.
    const std::string name = "t" + std::to_string(++databases_);
    std::string error;
    std::unique_ptr<SqlDatabase> admin = SqlDatabase::Open(server_->Uri("postgres"), &error);
    ASSERT_TRUE(admin) << error;
    ASSERT_EQ(SqlDatabase::Outcome::kOk,
              admin->Run(("CREATE DATABASE " + name).c_str(), {}, nullptr))
        << admin->last_error();
    location_ = server_->Uri(name);
  }

  std::unique_ptr<DirectoryStore> Open() {
    std::string error;
    std::unique_ptr<DirectoryStore> store = DirectoryStore::Open(location_, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  static PostgresServer* server_;
  static int databases_;
  base::ScopedTempDir dir_{"zv-directory-store."};
  std::string location_;
  const base::Time t0_ = base::Time::FromTimeT(1700000000);
};

PostgresServer* DirectoryStoreTest::server_ = nullptr;
int DirectoryStoreTest::databases_ = 0;

TEST_P(DirectoryStoreTest, RegistrationsAndLogsSurviveARestart) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(DirectoryStore::kAdded,
              store->AddRegistration(Row("1234567", "a@x/r"), t0_, t0_ + Seconds(60)));
    ASSERT_TRUE(store->AddLogStanza("a@x/r", t0_, {{{"k", "v"}}}));
  }
  auto store = Open();
  ASSERT_TRUE(store);
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration("1234567", t0_ + Seconds(59), &jid));
  EXPECT_EQ("a@x/r", jid);
  EXPECT_FALSE(store->FindLiveRegistration("1234567", t0_ + Seconds(60), &jid));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store->ReadLog(&rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("k", rows[0].name);
  EXPECT_EQ("v", rows[0].value);
  EXPECT_EQ(1700000000, rows[0].received_at);
}

TEST_P(DirectoryStoreTest, LiveIdIsTakenExpiredIdIsReplacedAndPurged) {
  auto store = Open();
  ASSERT_TRUE(store);
  const base::Time expiry = t0_ + Seconds(10);
  EXPECT_EQ(DirectoryStore::kAdded, store->AddRegistration(Row("1", "a@x/r"), t0_, expiry));
  EXPECT_EQ(DirectoryStore::kIdTaken, store->AddRegistration(Row("1", "b@x/r"), t0_, expiry));
  EXPECT_EQ(DirectoryStore::kAdded,
            store->AddRegistration(Row("1", "b@x/r"), expiry, expiry + Seconds(10)));
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration("1", expiry, &jid));
  EXPECT_EQ("b@x/r", jid);
  EXPECT_EQ(DirectoryStore::kAdded, store->AddRegistration(Row("2", "c@x/r"), t0_, expiry));
  EXPECT_EQ(1, store->CountLiveRegistrations("c@x", t0_));
  EXPECT_EQ(1, store->PurgeExpired(expiry));
  EXPECT_EQ(0, store->PurgeExpired(expiry));
  EXPECT_EQ(0, store->CountLiveRegistrations("c@x", t0_));
}

TEST_P(DirectoryStoreTest, RenewalMovesTheHostOnlyForTheSameAccountAndKeyAndKeepsTheExpiry) {
  auto store = Open();
  ASSERT_TRUE(store);
  const base::Time expiry = t0_ + Seconds(300);
  ASSERT_EQ(DirectoryStore::kAdded, store->AddRegistration(Row("5", "a@x/r1"), t0_, expiry));
  base::Time kept;
  const struct {
    const char* name;
    DirectoryStore::Registration row;
    DirectoryStore::RenewResult result;
  } cases[] = {
      {"another key", Row("5", "a@x/r2", "key-b"), DirectoryStore::RenewResult::kOtherKey},
      {"another account", Row("5", "m@x/r2"), DirectoryStore::RenewResult::kOtherKey},
      {"an unknown ID", Row("6", "a@x/r2"), DirectoryStore::RenewResult::kNotLive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, store->RenewRegistration(c.row, t0_ + Seconds(1), &kept)) << c.name;
  }
  ASSERT_EQ(DirectoryStore::RenewResult::kRenewed,
            store->RenewRegistration(Row("5", "a@x/r2"), t0_ + Seconds(100), &kept));
  EXPECT_EQ(expiry, kept);
  std::string jid;
  ASSERT_TRUE(store->FindLiveRegistration("5", t0_ + Seconds(100), &jid));
  EXPECT_EQ("a@x/r2", jid);
  EXPECT_EQ(DirectoryStore::RenewResult::kNotLive,
            store->RenewRegistration(Row("5", "a@x/r3"), expiry, &kept));
  EXPECT_EQ(1, store->CountLiveRegistrations("a@x", t0_));
}

TEST_P(DirectoryStoreTest, TextThatLooksLikeSqlIsStoredAsText) {
  auto store = Open();
  ASSERT_TRUE(store);
  const std::string hostile = "x'); DROP TABLE log_fields; --";
  ASSERT_TRUE(store->AddLogStanza(hostile, t0_, {{{hostile, hostile}, {"b", ""}}}));
  EXPECT_EQ(DirectoryStore::kAdded,
            store->AddRegistration(Row(hostile, hostile), t0_, t0_ + Seconds(5)));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store->ReadLog(&rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(hostile, rows[1].sender);
  EXPECT_EQ(hostile, rows[1].name);
  EXPECT_EQ(hostile, rows[1].value);
  EXPECT_EQ("b", rows[0].name);
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration(hostile, t0_, &jid));
}

// Several bots on one database: both bring the schema up, and each sees the other's IDs.
TEST_P(DirectoryStoreTest, TwoStoresOnOneDatabaseShareRegistrations) {
  auto first = Open();
  auto second = Open();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(DirectoryStore::kAdded,
            first->AddRegistration(Row("42", "a@x/r"), t0_, t0_ + Seconds(60)));
  EXPECT_EQ(DirectoryStore::kIdTaken,
            second->AddRegistration(Row("42", "b@x/r"), t0_, t0_ + Seconds(60)));
  std::string jid;
  EXPECT_TRUE(second->FindLiveRegistration("42", t0_, &jid));
  EXPECT_EQ("a@x/r", jid);
  ASSERT_TRUE(second->AddLogStanza("b@x/r", t0_, {{{"k", "v"}}}));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(first->ReadLog(&rows));
  EXPECT_EQ(1u, rows.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, DirectoryStoreTest,
                         testing::Values(Engine::kSqlite, Engine::kPostgres), [](const auto& info) {
                           return info.param == Engine::kSqlite ? "Sqlite" : "Postgres";
                         });

TEST(DirectoryStoreOpenTest, UnusableLocationsAreAClearError) {
  base::ScopedTempDir dir("zv-directory-store.");
  const struct {
    std::string location;
    const char* message;
  } cases[] = {
      {dir.path() + "/missing/dir/d.db", "cannot open database"},
      {"postgresql://zv:secret@127.0.0.1:1/directory", "holds a password"},
      {"postgresql://zv@127.0.0.1:1/directory?connect_timeout=2", "cannot connect to the database"},
      {"postgresql://zv@127.0.0.1:1/directory?nonsense=1", "cannot read the database address"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(DirectoryStore::Open(c.location, &error)) << c.location;
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.location << ": " << error;
    EXPECT_EQ(std::string::npos, error.find("secret")) << error;
  }
}

// A file made before the schema had versions keeps its registrations and logs.
TEST(DirectoryStoreOpenTest, AnUnversionedSqliteFileIsAdopted) {
  base::ScopedTempDir dir("zv-directory-store.");
  const std::string path = dir.path() + "/old.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(db,
                         "CREATE TABLE registrations (support_id TEXT PRIMARY KEY NOT NULL, "
                         "host_jid TEXT NOT NULL, registered_at_us INTEGER NOT NULL, "
                         "expires_at_us INTEGER NOT NULL);"
                         "INSERT INTO registrations VALUES ('7', 'a@x/r', 0, 9000000000000000);",
                         nullptr, nullptr, nullptr));
  sqlite3_close(db);
  std::string error;
  std::unique_ptr<DirectoryStore> store = DirectoryStore::Open(path, &error);
  ASSERT_TRUE(store) << error;
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration("7", base::Time::FromTimeT(1700000000), &jid));
  EXPECT_EQ("a@x/r", jid);
  // Without a key it cannot be renewed by anyone.
  base::Time kept;
  EXPECT_EQ(
      DirectoryStore::RenewResult::kOtherKey,
      store->RenewRegistration(Row("7", "a@x/r", ""), base::Time::FromTimeT(1700000000), &kept));
}

}  // namespace
}  // namespace duvazedi
