#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update/fw_update_csock.h"
#include "update/web_client_simu.h"

namespace {

std::vector<uint8_t> Bytes(const SocketBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

// A temporary file with the given content, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/qmt-fw-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    path_ = name;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string Pattern(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  return content;
}

// The header bytes of a request, written out from the wire table.
std::vector<uint8_t> Header(uint32_t commandLength, uint32_t command, uint32_t payloadLength) {
  std::vector<uint8_t> bytes = {0x21, 0x42, 0x00, 0x01, 0x80, 0x12, 0x21, 0x18};
  auto put32 = [&bytes](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(v >> shift));
  };
  put32(commandLength);
  bytes.insert(bytes.end(), 12, 0);
  put32(command);
  put32(0);
  put32(payloadLength);
  return bytes;
}

TEST(TransferMessages, FileNameOfEighteenCharacters) {
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile("/srv/fw/firmware1_3_0_1.qn", "firmware1_3_0_1.qn"));
  SocketBuffer buffer;
  memset(&buffer, 0xAA, sizeof(buffer));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFD));

  const std::vector<uint8_t> expected = {
      0x21, 0x42, 0x00, 0x01, 0x80, 0x12, 0x21, 0x18, 0x00, 0x00, 0x00, 0x1F,  // length 31
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0xFF, 0xFD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26,  // payload 38
      'f',  'i',  'r',  'm',  'w',  'a',  'r',  'e',  '1',  '_',  '3',  '_',   //
      '0',  '_',  '1',  '.',  'q',  'n',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x00};
  ASSERT_EQ(expected.size(), 74u);
  EXPECT_EQ(Bytes(buffer), expected);
}

TEST(TransferMessages, ApplyAndStatusCommands) {
  CFwUpdateCSock sock;
  SocketBuffer buffer;
  memset(&buffer, 0xAA, sizeof(buffer));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFE));
  EXPECT_EQ(Bytes(buffer), Header(12, 0xFFFE, 0));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFF));
  EXPECT_EQ(Bytes(buffer), Header(12, 0xFFFF, 0));
}

struct BlockCase {
  const char* name;
  size_t fileSize;
  std::vector<size_t> blocks;
};

class DataBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(DataBlocks, SplitsTheFileAndMarksTheLast) {
  const BlockCase& c = GetParam();
  const std::string content = Pattern(c.fileSize);
  TempFile file(content);
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile(file.Path().c_str(), "firmware1_0_0_0.qn"));

  std::string sent;
  for (size_t i = 0; i < c.blocks.size(); ++i) {
    SCOPED_TRACE("block " + std::to_string(i + 1));
    SocketBuffer buffer;
    memset(&buffer, 0, sizeof(buffer));
    const uint32_t number = static_cast<uint32_t>(i + 1);
    const int32_t result = sock.BuildDataBlock(buffer, number);
    const bool last = i + 1 == c.blocks.size();
    ASSERT_EQ(result, last ? 1 : 0);
    const size_t n = c.blocks[i];
    ASSERT_EQ(buffer.length, static_cast<int32_t>(36 + n));
    const std::vector<uint8_t> header(buffer.data, buffer.data + 36);
    EXPECT_EQ(header, Header(static_cast<uint32_t>(n + 12), number, static_cast<uint32_t>(n)));
    sent.append(buffer.data + 36, n);
  }
  EXPECT_EQ(sent, content);
  EXPECT_EQ(sock.BytesSent(), c.fileSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataBlocks,
                         testing::Values(BlockCase{"Empty", 0, {0}}, BlockCase{"OneByte", 1, {1}},
                                         BlockCase{"OneFullBlock", 1200, {1200}},
                                         BlockCase{"TwoFullBlocks", 2400, {1200, 1200}},
                                         BlockCase{"TwoFullAndOneByte", 2401, {1200, 1200, 1}},
                                         BlockCase{"ShortSecond", 2399, {1200, 1199}}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransferMessages, MissingFileGivesMinusOne) {
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile("/nonexistent/firmware1_0_0_0.qn", "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  EXPECT_EQ(sock.BuildDataBlock(buffer, 1), -1);
  // Without an open file a later block cannot be built either.
  EXPECT_EQ(sock.BuildDataBlock(buffer, 2), -1);
}

TEST(TransferMessages, FileNeedingBlockNumbersOfTheCommandsIsRefused) {
  TempFile file("");
  ASSERT_EQ(truncate(file.Path().c_str(), 65532 * 1200 + 1), 0);  // sparse, reads fast
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile(file.Path().c_str(), "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  EXPECT_EQ(sock.BuildDataBlock(buffer, 1), -1);

  // The largest file that fits ends exactly with block 65532.
  ASSERT_EQ(truncate(file.Path().c_str(), 65532 * 1200), 0);
  uint32_t block = 1;
  int32_t result = 0;
  for (; (result = sock.BuildDataBlock(buffer, block)) == 0; ++block) {
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(block, 65532u);
}

TEST(TransferMessages, FileCutShortDuringTheTransferIsNoLastBlock) {
  TempFile file(Pattern(3600));
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile(file.Path().c_str(), "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  ASSERT_EQ(sock.BuildDataBlock(buffer, 1), 0);
  ASSERT_EQ(truncate(file.Path().c_str(), 1500), 0);
  EXPECT_EQ(sock.BuildDataBlock(buffer, 2), -1);
  EXPECT_EQ(sock.BuildDataBlock(buffer, 3), -1) << "the file is closed";
}

// The transfer sends the length taken at the open, however much the file
// grows meanwhile: an image is never sent past it, nor past the block limit.
struct GrowingCase {
  const char* name;
  uint64_t size;
  uint32_t blocks;  // blocks of the file as it was opened
};

class GrowingFile : public testing::TestWithParam<GrowingCase> {};

TEST_P(GrowingFile, SendsTheLengthTakenAtTheOpen) {
  const GrowingCase& c = GetParam();
  const bool sparse = c.size > 100000;
  TempFile file(sparse ? std::string() : Pattern(c.size));
  if (sparse) {
    ASSERT_EQ(truncate(file.Path().c_str(), static_cast<off_t>(c.size)), 0);
  }
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareFile(file.Path().c_str(), "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  std::string sent;
  uint32_t block = 1;
  for (int32_t result = 0;; ++block) {
    result = sock.BuildDataBlock(buffer, block);
    ASSERT_GE(result, 0) << "block " << block;
    if (!sparse) sent.append(buffer.data + 36, static_cast<size_t>(buffer.length - 36));
    if (block == 1) {
      // Grows by more than a block after the length was taken.
      const std::string more = Pattern(5000);
      FILE* out = std::fopen(file.Path().c_str(), "ab");
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), out), more.size());
      std::fclose(out);
    }
    if (result == 1) break;
    ASSERT_LT(block, c.blocks) << "no more blocks than the opened file has";
  }
  EXPECT_EQ(block, c.blocks);
  EXPECT_EQ(sock.BytesSent(), c.size);
  if (!sparse) {
    EXPECT_EQ(sent, Pattern(c.size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GrowingFile,
    testing::Values(GrowingCase{"ShortLastBlock", 2401, 3}, GrowingCase{"FullLastBlock", 2400, 2},
                    GrowingCase{"OneBlock", 100, 1},
                    GrowingCase{"AtTheBlockLimit", 65531ull * 1200 + 1, 65532}),
    [](const testing::TestParamInfo<GrowingCase>& info) { return std::string(info.param.name); });

TEST(TransferMessages, FirmwareFileMustFit) {
  CFwUpdateCSock sock;
  EXPECT_FALSE(sock.SetFirmwareFile("", "firmware1_0_0_0.qn"));
  EXPECT_FALSE(sock.SetFirmwareFile("/a/b", ""));
  EXPECT_FALSE(sock.SetFirmwareFile(std::string(600, 'a').c_str(), "firmware1_0_0_0.qn"));
  EXPECT_FALSE(sock.SetFirmwareFile("/a/b", std::string(300, 'n').c_str()));
}

TEST(TransferMessages, PercentageHoldsForLargeFiles) {
  struct Case {
    uint64_t sent, length;
    int32_t percent;
  } cases[] = {
      {0, 0, 0},
      {1200, 12000, 10},
      {11999, 12000, 99},
      {43'000'000, 43'000'000, 100},  // 100 x length overflows 32 bits
      {21'500'000, 43'000'000, 50},
      {4'000'000'000ull, 4'000'000'000ull, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CFwUpdateCSock::ProgressPercent(c.sent, c.length), c.percent)
        << c.sent << " of " << c.length;
  }
}

SocketBuffer Reply(const std::string& text, int32_t length = -1) {
  SocketBuffer buffer;
  memset(&buffer, 0, sizeof(buffer));
  memcpy(buffer.data, text.data(), text.size());
  buffer.length = length >= 0 ? length : static_cast<int32_t>(text.size());
  return buffer;
}

struct ErrorCase {
  const char* name;
  std::string reply;
  int32_t length;  // -1: the whole reply was received
  std::string expected;
};

class ErrorElement : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorElement, GivesItsContent) {
  const ErrorCase& c = GetParam();
  CWebClientSimu client;
  client.ExtractError(Reply(c.reply, c.length));
  char out[CWebClientSimu::kErrorTextSize];
  memset(out, 'x', sizeof(out));
  const int32_t length = client.GetErrorText(out);
  EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
  if (!c.expected.empty()) {
    EXPECT_EQ(std::string(out), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorElement,
    testing::Values(ErrorCase{"NoBlank", "<r><QNError>Bad</QNError></r>", -1, "Bad"},
                    ErrorCase{"OneLeadingBlank", "<QNError> Wrong password</QNError>", -1,
                              "Wrong password"},
                    ErrorCase{"TwoLeadingBlanks", "<QNError>  Wrong</QNError>", -1, " Wrong"},
                    ErrorCase{"EmptyElement", "<QNError></QNError>", -1, ""},
                    ErrorCase{"NoClosingTag", "<QNError> Wrong password", -1, ""},
                    ErrorCase{"NothingAfterOpening", "xx<QNError>", -1, ""},
                    ErrorCase{"NoElement", "<r success=\"false\"/>", -1, ""},
                    // The closing tag lies beyond what the receive delivered.
                    ErrorCase{"ClosingTagNotReceived", "<QNError>Bad</QNError>", 12, ""},
                    ErrorCase{"CutToTheField", "<QNError>" + std::string(500, 'e') + "</QNError>",
                              -1, std::string(399, 'e')}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(ErrorElement, NewReplyWithoutElementEmptiesTheText) {
  CWebClientSimu client;
  client.ExtractError(Reply("<QNError>Bad</QNError>"));
  client.ExtractError(Reply("nothing"));
  char out[CWebClientSimu::kErrorTextSize] = "untouched";
  EXPECT_EQ(client.GetErrorText(out), 0);
  EXPECT_STREQ(out, "untouched");
}

std::string LoginRequestLine(const CWebClientSimu& client) {
  SocketBuffer buffer;
  memset(&buffer, 0, sizeof(buffer));
  EXPECT_TRUE(client.BuildRequest(CWebClientSimu::Request::AdminLogin, buffer));
  const std::string text(buffer.data, buffer.length);
  return text.substr(0, text.find("\r\n"));
}

TEST(AdminPassword, EveryCharacterIsPercentEncoded) {
  CWebClientSimu client;
  EXPECT_EQ(LoginRequestLine(client),
            "GET /QUINTOR/XMLResponse.aspx??0?196?255?0?"
            "%33%31%36%30%38%2B%32%30%34%39%35%31%37?set.html HTTP/1.1");
  ASSERT_TRUE(client.SetAdminPassword("aZ ?%\xC3\xA4"));
  EXPECT_EQ(LoginRequestLine(client),
            "GET /QUINTOR/XMLResponse.aspx??0?196?255?0?%61%5A%20%3F%25%C3%A4?set.html HTTP/1.1");
}

TEST(AdminPassword, TooLongForTheRequestKeepsThePrevious) {
  CWebClientSimu client;
  ASSERT_TRUE(client.SetAdminPassword("secret"));
  EXPECT_FALSE(client.SetAdminPassword(std::string(400, 'p').c_str()));
  EXPECT_NE(LoginRequestLine(client).find("%73%65%63%72%65%74?set.html"), std::string::npos);
  // The longest that fits still leaves room for any session id and address.
  EXPECT_TRUE(client.SetAdminPassword(std::string(300, 'p').c_str()));
}

}  // namespace
