#include "tools/directory/directory_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/testing/scoped_temp_dir.h"

namespace duvazedi {
namespace {

class DirectoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    path_ = dir_.path() + "/d.db";
  }
  std::unique_ptr<DirectoryStore> Open() {
    std::string error;
    std::unique_ptr<DirectoryStore> store = DirectoryStore::Open(path_, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  base::ScopedTempDir dir_{"zv-directory-store."};
  std::string path_;
  const base::Time t0_ = base::Time::FromTimeT(1700000000);
};

TEST_F(DirectoryStoreTest, RegistrationsAndLogsSurviveARestart) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ(
        DirectoryStore::kAdded,
        store->AddRegistration("1234567", "a@x/r", t0_, t0_ + base::TimeDelta::FromSeconds(60)));
    ASSERT_TRUE(store->AddLogStanza("a@x/r", t0_, {{{"k", "v"}}}));
  }
  auto store = Open();
  ASSERT_TRUE(store);
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration("1234567", t0_ + base::TimeDelta::FromSeconds(59), &jid));
  EXPECT_EQ("a@x/r", jid);
  EXPECT_FALSE(
      store->FindLiveRegistration("1234567", t0_ + base::TimeDelta::FromSeconds(60), &jid));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store->ReadLog(&rows));
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("k", rows[0].name);
  EXPECT_EQ("v", rows[0].value);
}

TEST_F(DirectoryStoreTest, LiveIdIsTakenExpiredIdIsReplacedAndPurged) {
  auto store = Open();
  const base::Time expiry = t0_ + base::TimeDelta::FromSeconds(10);
  EXPECT_EQ(DirectoryStore::kAdded, store->AddRegistration("1", "a@x/r", t0_, expiry));
  EXPECT_EQ(DirectoryStore::kIdTaken, store->AddRegistration("1", "b@x/r", t0_, expiry));
  EXPECT_EQ(
      DirectoryStore::kAdded,
      store->AddRegistration("1", "b@x/r", expiry, expiry + base::TimeDelta::FromSeconds(10)));
  std::string jid;
  EXPECT_TRUE(store->FindLiveRegistration("1", expiry, &jid));
  EXPECT_EQ("b@x/r", jid);
  EXPECT_EQ(DirectoryStore::kAdded, store->AddRegistration("2", "c@x/r", t0_, expiry));
  EXPECT_EQ(1, store->PurgeExpired(expiry));
  EXPECT_EQ(0, store->PurgeExpired(expiry));
}

TEST_F(DirectoryStoreTest, TextThatLooksLikeSqlIsStoredAsText) {
  auto store = Open();
  const std::string hostile = "x'); DROP TABLE log_fields; --";
  ASSERT_TRUE(store->AddLogStanza(hostile, t0_, {{{hostile, hostile}, {"b", ""}}}));
  EXPECT_EQ(DirectoryStore::kAdded,
            store->AddRegistration(hostile, hostile, t0_, t0_ + base::TimeDelta::FromSeconds(5)));
  std::vector<DirectoryStore::LogRow> rows;
  ASSERT_TRUE(store->ReadLog(&rows));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(hostile, rows[1].sender);
  EXPECT_EQ(hostile, rows[1].name);
  EXPECT_EQ(hostile, rows[1].value);
  EXPECT_EQ("b", rows[0].name);
}

TEST_F(DirectoryStoreTest, UnopenableDatabaseIsAClearError) {
  std::string error;
  EXPECT_FALSE(DirectoryStore::Open(dir_.path() + "/missing/dir/d.db", &error));
  EXPECT_NE(std::string::npos, error.find("cannot open database")) << error;
}

}  // namespace
}  // namespace duvazedi
