/*
 * Checks, without a network, the messages of a firmware upload and the text handling of the web
 * client. The upload tests give CFwUpdateCSock an image and a file name, let it build commands or
 * numbered data blocks into a SocketBuffer and compare the bytes. Blocks have to be asked for in
 * rising order from 1, as the object keeps its place in the file between calls. The web client
 * tests feed made-up replies to ExtractError and read the text back, or build a login request and
 * look at its first line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/transfer_bytes.h"
#include "update/firmware_image.h"
#include "update/fw_update_csock.h"
#include "update/web_client_simu.h"

namespace {

// Takes just the bytes that length covers, so comparing the result checks the message length as
// well.
std::vector<uint8_t> Bytes(const SocketBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.length);
}

// The values repeat after 256 bytes, which does not divide the block size of 1200: block 1 starts
// with 3 and block 2 with 211 (1200 * 7 + 3 = 8403, modulo 256). A block sent twice or from the
// wrong offset therefore shows.
std::string Pattern(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  return content;
}

std::shared_ptr<const FirmwareImage> Image(const std::string& content) {
  return FirmwareImage::FromBytes(std::vector<uint8_t>(content.begin(), content.end()));
}

using testsupport::TransferHeader;

TEST(TransferMessages, FileNameOfEighteenCharacters) {
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareImage(Image("x"), "firmware1_3_0_1.qn"));
  SocketBuffer buffer;
  // A filler other than zero reveals header or padding bytes that the builder leaves unwritten.
  memset(&buffer, 0xAA, sizeof(buffer));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFD));

  const std::vector<uint8_t> expected = testsupport::Hex("21 42 00 01 80 12 21 18")
                                            .Hex("00 00 00 1F")  // length 31
                                            .Zeros(12)
                                            .Hex("00 00 FF FD 00 00 00 00")
                                            .Hex("00 00 00 26")  // payload 38
                                            .Text("firmware1_3_0_1.qn", 38);
  // Checks the expected table itself: 36 header bytes and a name field of 38.
  ASSERT_EQ(expected.size(), 74u);
  EXPECT_EQ(Bytes(buffer), expected);
}

// Both commands work without an image and consist of the 36-byte header alone, with a payload size
// of 0.
TEST(TransferMessages, ApplyAndStatusCommands) {
  CFwUpdateCSock sock;
  SocketBuffer buffer;
  memset(&buffer, 0xAA, sizeof(buffer));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFE));
  EXPECT_EQ(Bytes(buffer), TransferHeader(12, 0xFFFE, 0));
  ASSERT_TRUE(sock.BuildCommand(buffer, 0xFFFF));
  EXPECT_EQ(Bytes(buffer), TransferHeader(12, 0xFFFF, 0));
}

struct BlockCase {
  const char* name;
  size_t fileSize;
  // Expected payload sizes in order; the last entry is the block that must be reported as the
  // last.
  std::vector<size_t> blocks;
};

class DataBlocks : public testing::TestWithParam<BlockCase> {};

// Block numbers start at 1, and the result is 1 for the last block and 0 for those before it. For
// 2401 bytes the payloads are 1200, 1200 and 1, the length fields 1212, 1212 and 13, and the
// results 0, 0 and 1.
TEST_P(DataBlocks, SplitsTheFileAndMarksTheLast) {
  const BlockCase& c = GetParam();
  const std::string content = Pattern(c.fileSize);
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareImage(Image(content), "firmware1_0_0_0.qn"));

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
    EXPECT_EQ(header,
              TransferHeader(static_cast<uint32_t>(n + 12), number, static_cast<uint32_t>(n)));
    // Joining the payloads shows that the blocks cover the file without a gap or an overlap.
    sent.append(buffer.data + 36, n);
  }
  EXPECT_EQ(sent, content);
  EXPECT_EQ(sock.BytesSent(), c.fileSize);
}

// An empty file still takes one block, with no payload and marked as the last. A file of exactly
// 1200 or 2400 bytes gets no empty block after its full ones.
INSTANTIATE_TEST_SUITE_P(Sizes, DataBlocks,
                         testing::Values(BlockCase{"Empty", 0, {0}}, BlockCase{"OneByte", 1, {1}},
                                         BlockCase{"OneFullBlock", 1200, {1200}},
                                         BlockCase{"TwoFullBlocks", 2400, {1200, 1200}},
                                         BlockCase{"TwoFullAndOneByte", 2401, {1200, 1200, 1}},
                                         BlockCase{"ShortSecond", 2399, {1200, 1199}}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransferMessages, NoImageGivesMinusOne) {
  CFwUpdateCSock sock;
  EXPECT_FALSE(sock.SetFirmwareImage(nullptr, "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  EXPECT_EQ(sock.BuildDataBlock(buffer, 1), -1);
  EXPECT_EQ(sock.BuildDataBlock(buffer, 2), -1);
  // A released image is gone for the next upload too.
  ASSERT_TRUE(sock.SetFirmwareImage(Image(Pattern(3000)), "firmware1_0_0_0.qn"));
  sock.ReleaseFirmwareImage();
  EXPECT_EQ(sock.BuildDataBlock(buffer, 1), -1);
}

TEST(TransferMessages, ImageNeedingBlockNumbersOfTheCommandsIsRefused) {
  // One byte over the limit. SetFirmwareImage still takes such an image; the refusal comes with
  // the first block, and FileTooLarge then gives the reason.
  std::vector<uint8_t> bytes(CFwUpdateCSock::kMaxFileLength + 1, 0x5A);
  CFwUpdateCSock sock;
  ASSERT_TRUE(sock.SetFirmwareImage(FirmwareImage::FromBytes(bytes), "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  EXPECT_EQ(sock.BuildDataBlock(buffer, 1), -1);
  EXPECT_TRUE(sock.FileTooLarge());

  // The largest image that fits ends exactly with block 65532.
  bytes.pop_back();
  ASSERT_TRUE(
      sock.SetFirmwareImage(FirmwareImage::FromBytes(std::move(bytes)), "firmware1_0_0_0.qn"));
  uint32_t block = 1;
  int32_t result = 0;
  // Stops on the last block (1) as well as on a failure (-1), so the result is checked afterwards.
  // 65532 is 0xFFFC, one below 0xFFFD, the lowest command number used in these tests.
  for (; (result = sock.BuildDataBlock(buffer, block)) == 0; ++block) {
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(block, 65532u);
  EXPECT_EQ(sock.BytesSent(), CFwUpdateCSock::kMaxFileLength);
}

// Blocks follow one another: a block number out of turn would hand the
// device bytes from the wrong place.
TEST(TransferMessages, BlocksOutOfTurnGiveMinusOne) {
  CFwUpdateCSock sock;
  // Three full blocks, so numbers 2 and 3 exist and are refused for their order alone. The refused
  // block 2 does not keep block 1 from being built next.
  ASSERT_TRUE(sock.SetFirmwareImage(Image(Pattern(3600)), "firmware1_0_0_0.qn"));
  SocketBuffer buffer;
  EXPECT_EQ(sock.BuildDataBlock(buffer, 2), -1);
  ASSERT_EQ(sock.BuildDataBlock(buffer, 1), 0);
  EXPECT_EQ(sock.BuildDataBlock(buffer, 3), -1);
}

// The image is valid in all three calls, so the name alone causes the refusal: empty, null or 300
// characters long.
TEST(TransferMessages, FirmwareFileNameMustFit) {
  CFwUpdateCSock sock;
  EXPECT_FALSE(sock.SetFirmwareImage(Image("x"), ""));
  EXPECT_FALSE(sock.SetFirmwareImage(Image("x"), nullptr));
  EXPECT_FALSE(sock.SetFirmwareImage(Image("x"), std::string(300, 'n').c_str()));
}

// The percentage is rounded down, so 11999 of 12000 gives 99 and 100 appears only when everything
// is sent. A length of 0 gives 0 instead of a division by zero.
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

// With a length given, the buffer still holds the whole text but claims fewer received bytes,
// which shows whether the parser stops at length. The text must fit into the buffer.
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
  // No zero byte is left in the field, so the comparison below works only if GetErrorText ends the
  // text itself. For an empty result just the length is checked, because the field is then left as
  // it was.
  memset(out, 'x', sizeof(out));
  const int32_t length = client.GetErrorText(out);
  EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
  if (!c.expected.empty()) {
    EXPECT_EQ(std::string(out), c.expected);
  }
}

// One leading blank is dropped and a second one kept. In ClosingTagNotReceived the 12 bytes end
// right after "Bad": 9 for the opening tag and 3 for the text.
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

// Each reply replaces the text of the one before. With no text GetErrorText returns 0 and writes
// nothing, so a caller has to initialise its field.
TEST(ErrorElement, NewReplyWithoutElementEmptiesTheText) {
  CWebClientSimu client;
  client.ExtractError(Reply("<QNError>Bad</QNError>"));
  client.ExtractError(Reply("nothing"));
  char out[CWebClientSimu::kErrorTextSize] = "untouched";
  EXPECT_EQ(client.GetErrorText(out), 0);
  EXPECT_STREQ(out, "untouched");
}

// Builds the request without sending it and cuts it before the first line break. A new client has
// no session id, hence the two question marks in a row in the expected lines.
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
  // Letters are encoded too, and the last character goes byte by byte: C3 and A4 must come out as
  // two digits each, even where char is signed.
  ASSERT_TRUE(client.SetAdminPassword("aZ ?%\xC3\xA4"));
  EXPECT_EQ(LoginRequestLine(client),
            "GET /QUINTOR/XMLResponse.aspx??0?196?255?0?%61%5A%20%3F%25%C3%A4?set.html HTTP/1.1");
}

// Each password byte takes three characters in the request, so 400 would need 1200 and 300 need
// 900. A refused password leaves the earlier one in use.
TEST(AdminPassword, TooLongForTheRequestKeepsThePrevious) {
  CWebClientSimu client;
  ASSERT_TRUE(client.SetAdminPassword("secret"));
  EXPECT_FALSE(client.SetAdminPassword(std::string(400, 'p').c_str()));
  EXPECT_NE(LoginRequestLine(client).find("%73%65%63%72%65%74?set.html"), std::string::npos);
  // The longest that fits still leaves room for any session id and address.
  EXPECT_TRUE(client.SetAdminPassword(std::string(300, 'p').c_str()));
}

}  // namespace
