/*
 * Checks the JSON by parsing it back instead of comparing text, so that layout and member order
 * may change freely, and checks that both file writers explain their failures.
 */
#include "tools/client/client_output.h"

#include <gtest/gtest.h>
#include <json-glib/json-glib.h>

namespace duvazedi {
namespace {

TEST(ClientOutputTest, StatsJsonCarriesTheResultAndTheMeasurements) {
  ZevodederiClient::Stats stats;
  stats.frames = 50;
  // Picked for round rates: 50 frames / 2 s = 25 fps, and 250000 * 8 / 1000 / 2 = 1000 kbps.
  stats.bytes = 250000;
  stats.connected_seconds = 2.0;
  stats.route = "direct";
  stats.codec = "screen";
  stats.width = 1280;
  stats.height = 720;
  // The sample count comes from this vector; the percentiles are copied from their own fields, not
  // worked out from it.
  stats.latency_ms = {10, 20, 30};
  stats.latency_p50_ms = 20;
  stats.latency_p95_ms = 30;
  const std::string json =
      StatsJson(stats, ClientResult::kEndedByHost, "the host ended the \"session\"");

  JsonParser* parser = json_parser_new();
  GError* error = nullptr;
  // An assertion, because the lines after it use the parsed root.
  ASSERT_TRUE(json_parser_load_from_data(parser, json.c_str(), -1, &error)) << json;
  JsonObject* root = json_node_get_object(json_parser_get_root(parser));
  EXPECT_STREQ("ended-by-host", json_object_get_string_member(root, "result"));
  EXPECT_EQ(7, json_object_get_int_member(root, "exit_status"));
  // The inner quotes must survive escaping and parsing.
  EXPECT_STREQ("the host ended the \"session\"", json_object_get_string_member(root, "message"));
  EXPECT_EQ(50, json_object_get_int_member(root, "frames"));
  EXPECT_DOUBLE_EQ(25.0, json_object_get_double_member(root, "fps"));
  EXPECT_DOUBLE_EQ(1000.0, json_object_get_double_member(root, "kbps"));
  EXPECT_STREQ("screen", json_object_get_string_member(root, "codec"));
  EXPECT_EQ(1280, json_object_get_int_member(root, "width"));
  JsonObject* latency = json_object_get_object_member(root, "latency");
  EXPECT_EQ(3, json_object_get_int_member(latency, "samples"));
  EXPECT_DOUBLE_EQ(20, json_object_get_double_member(latency, "p50_ms"));
  EXPECT_DOUBLE_EQ(30, json_object_get_double_member(latency, "p95_ms"));
  g_object_unref(parser);
}

TEST(ClientOutputTest, NoPictureNoSnapshot) {
  std::string error;
  // The null decoder is refused before the path is used, so no file appears.
  EXPECT_FALSE(WriteSnapshot(nullptr, ScreenRect(), "/tmp/never.png", &error));
  EXPECT_NE(std::string::npos, error.find("no picture")) << error;
  // The missing directory makes the write fail, and the message must name the path.
  EXPECT_FALSE(WriteStatsFile("{}", "/nonexistent-dir/s.json", &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent-dir/s.json")) << error;
}

}  // namespace
}  // namespace duvazedi
