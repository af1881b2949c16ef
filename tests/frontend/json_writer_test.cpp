/*
 * Builds small documents with CJsonWriter and compares the whole text, which fixes commas, escapes
 * and line breaks exactly. Calls chain on the writer, and each Begin needs its End before the
 * document is complete.
 */
#include "frontend/json_writer.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriterTest, NestedDocumentOnOneLine) {
  CJsonWriter json;
  json.BeginObject();
  json.Field("name", "a\"b");
  json.Field("count", 3);
  json.Field("ok", true);
  json.Key("none").Null();
  // The empty object must still get its comma after "x", and closing it must return to the list.
  json.Key("list").BeginArray().Number(-1).String("x").BeginObject().EndObject().EndArray();
  json.Key("empty").BeginArray().EndArray();
  json.EndObject();
  EXPECT_TRUE(json.Complete());
  EXPECT_EQ(json.Text(),
            R"({"name":"a\"b","count":3,"ok":true,"none":null,"list":[-1,"x",{}],"empty":[]})");
}

TEST(JsonWriterTest, IndentedDocument) {
  CJsonWriter json(2);
  json.BeginObject().Key("devices").BeginArray();
  json.BeginObject().Field("ipAddress", "10.0.0.5").EndObject();
  json.EndArray().EndObject();
  EXPECT_EQ(json.Text(),
            "{\n"
            "  \"devices\": [\n"
            "    {\n"
            "      \"ipAddress\": \"10.0.0.5\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriterTest, KeysAreEscapedToo) {
  CJsonWriter json;
  json.BeginObject().Field("k\n", "v").EndObject();
  EXPECT_EQ(json.Text(), R"({"k\n":"v"})");
}

TEST(JsonWriterTest, LargeNumbersKeepTheirDigits) {
  CJsonWriter json;
  // The first value exceeds a signed 32-bit integer, and INT64_MIN has no positive 64-bit
  // counterpart, so narrowing or negating either would lose it.
  json.BeginArray().Number(4294967295u).Number(INT64_MIN).EndArray();
  EXPECT_EQ(json.Text(), "[4294967295,-9223372036854775808]");
}

TEST(JsonWriterTest, IncompleteUntilClosed) {
  CJsonWriter json;
  EXPECT_FALSE(json.Complete());
  json.BeginArray();
  EXPECT_FALSE(json.Complete());
  json.EndArray();
  EXPECT_TRUE(json.Complete());
}

}  // namespace
