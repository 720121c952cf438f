// The answer store: chains read from either end, pushes and other answers
// between pieces left alone, GetAnsBin's order and bound, GetAnsError's cut,
// local error answers, refused positions, and frees racing appends.
//
// Packages are built here byte by byte from the frame layout (header fields
// at their offsets, the body's 16-bit word sum), not with the pack writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <yz/comm/answer_store.h>
#include <yz/comm/result.h>
#include <yz/base/lzw.h>

#include "log_capture.h"

namespace YZ_TEST_UNIT {

using yz::comm::_tagAnsNode;
using yz::comm::_tagReqAtt;
using yz::comm::CAnswerStore;
using yz::comm::CYZList;
using yz::comm::POSITION;
using yz::pack::hub::CPackage;

// The ConID is written as a low and a high 16-bit half, at offsets 8 and 10.
constexpr std::uint32_t kConId = 0x01020304;

// Little-endian: 0x1234 puts 0x34 at `at` and 0x12 at `at + 1`.
void Put16(std::string& s, int at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// One plain package: magic, pieces byte, word sum of the body, FuncID,
// length, ConID, ReqNum, ErrCode, body.
std::string Package(std::uint16_t func, std::uint16_t req, unsigned piecesByte, std::string_view body,
                    int errCode = 0, unsigned lengthFlags = 0) {
  std::string p(16, '\0');
  p[0] = '!';
  p[1] = static_cast<char>(piecesByte);
  unsigned sum = 0;
  // The checksum adds the body as little-endian 16-bit words, and an odd last byte counts as a low
  // byte. For example, "abc" gives 0x6261 + 0x63 = 0x62C4.
  for (std::size_t i = 0; i < body.size(); i += 2) {
    sum += static_cast<unsigned char>(body[i]);
    if (i + 1 < body.size()) sum += static_cast<unsigned>(static_cast<unsigned char>(body[i + 1])) << 8;
  }
  Put16(p, 2, sum & 0xFFFF);
  Put16(p, 4, func);
  // lengthFlags is ORed over the length, for example 0x2000 for an LZW-compressed body.
  Put16(p, 6, static_cast<unsigned>(body.size()) | lengthFlags);
  Put16(p, 8, kConId & 0xFFFF);
  Put16(p, 10, kConId >> 16);
  Put16(p, 12, req);
  // A negative error code is stored as 16-bit two's complement; -2 becomes 0xFFFE.
  Put16(p, 14, static_cast<unsigned>(errCode) & 0xFFFF);
  p.append(body);
  return p;
}

class AnswerStore : public ::testing::Test {
 protected:
  // Appends one package as the receive path does; pieces/last as in the
  // header, offset 33 as given.
  POSITION Add(std::uint16_t func, std::uint16_t req, int pieces, bool last, std::string_view body,
               int errCode = 0, int at33 = 0, unsigned lengthFlags = 0) {
    // The pieces byte holds the count in its low bits and 0x80 on the last piece, as the header
    // does.
    const std::string pkg =
        Package(func, req, static_cast<unsigned>(pieces) | (last ? 0x80u : 0u), body, errCode, lengthFlags);
    _tagReqAtt att;
    // Zeroed, so every attribute not set here is 0. at33 goes into nPluginReqNum, the value
    // GetAnsPack returns.
    std::memset(&att, 0, sizeof(att));
    att.hCom = 1;
    att.lFuncID = func;
    att.ReqNum = req;
    att.nPieces = static_cast<std::uint16_t>(pieces);
    att.IsLast = last ? 1 : 0;
    att.nPluginReqNum = at33;
    // AppendAnswer returns the node's position; callers treat 0 as refused.
    return store_.AppendAnswer(CAnswerStore::NewNode(att, pkg.data(), static_cast<int>(pkg.size())));
  }

  // The values of one field over every record of a pack.
  static std::vector<std::string> Column(CPackage& pack, const char* field) {
    std::vector<std::string> values;
    // Records are visited by index through GotoRecord, so the result is in record order.
    for (int i = 0; i < pack.GetRecordCount(); ++i) {
      pack.GotoRecord(i);
      char buf[64] = {};
      pack.GetFieldValue(field, buf, sizeof(buf));
      values.emplace_back(buf);
    }
    return values;
  }

  CAnswerStore store_;
};

// Two pieces of one answer with 2 and 1 records, 3 in all; kPush is a one-record push.
const char kPiece1[] = "TotalRECN=3|CurrRECN=2|\nName|Qty|\nA|1|\nB|2|\n\n";
const char kPiece2[] = "TotalRECN=3|CurrRECN=1|\nName|Qty|\nC|3|\n\n";
const char kPush[] = "TotalRECN=1|CurrRECN=1|PushDataFlag=3|\nName|Qty|\nP|9|\n\n";

TEST_F(AnswerStore, TwoPieceAnswerReadFromEitherPosition) {
  // Both rounds use the same store_; each read frees its chain, so the second round starts empty.
  for (const int readAt : {0, 1}) {
    SCOPED_TRACE(readAt);
    const POSITION pos[2] = {Add(300, 7, 2, false, kPiece1, 0, 44), Add(300, 7, 2, true, kPiece2, 0, 45)};
    ASSERT_NE(pos[0], 0u);
    ASSERT_NE(pos[1], 0u);
    // Either piece leads back to the first node of the chain.
    EXPECT_EQ(store_.FindChainStart(pos[readAt]), pos[0]);
    CPackage pack;
    // The result is the offset-33 value of the last node decoded.
    EXPECT_EQ(store_.GetAnsPack(pos[readAt], &pack), 45);
    EXPECT_EQ(Column(pack, "Name"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(Column(pack, "Qty"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(store_.GetCount(), 0);
  }
}

// A null pack is refused with kGeneral before anything is freed.
TEST_F(AnswerStore, NullPackFreesNothing) {
  const POSITION p = Add(300, 7, 1, true, kPiece2);
  EXPECT_EQ(store_.GetAnsPack(p, nullptr), yz::comm::kGeneral);
  EXPECT_EQ(store_.GetCount(), 1);
}

TEST_F(AnswerStore, PushBetweenPiecesIsLeftUntouched) {
  // Every reader of the answer, from either piece: the push stays whole.
  enum Reader { kPack, kBin, kError, kFree };
  for (const Reader reader : {kPack, kBin, kError, kFree}) {
    for (const int readAt : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "reader " << reader << " at " << readAt);
      CAnswerStore& s = store_;
      // Arrival order: first piece, push, last piece, then another request's answer. Each reader
      // must free the two pieces and leave the push and the other answer alone.
      const POSITION first = Add(300, 7, 2, false, kPiece1);
      const POSITION push = Add(500, 0, 1, true, kPush);
      const POSITION second = Add(300, 7, 2, true, kPiece2);
      // The answer of another request after the last piece.
      const POSITION other = Add(301, 8, 1, true, kPiece2);
      const POSITION at = readAt == 0 ? first : second;
      CPackage pack;
      std::vector<char> bin(4096, 'x');
      char text[512];
      switch (reader) {
        case kPack:
          s.GetAnsPack(at, &pack);
          EXPECT_EQ(Column(pack, "Name"), (std::vector<std::string>{"A", "B", "C"}));
          break;
        case kBin: {
          const int n = s.GetAnsBin(at, bin.data());
          // GetAnsBin walks from the given node back toward the chain's start: from the first
          // piece only its body, from the last piece the last body and then the first.
          const std::string want = readAt == 0 ? std::string(kPiece1) : std::string(kPiece2) + kPiece1;
          EXPECT_EQ(std::string(bin.data(), static_cast<std::size_t>(std::max(n, 0))), want);
          break;
        }
        case kError:
          s.GetAnsError(at, text, sizeof(text));
          EXPECT_EQ(std::string(text), readAt == 0 ? std::string(kPiece1) : std::string(kPiece2) + kPiece1);
          break;
        case kFree:
          // FreeChain returns the number of nodes freed; the push in between is not counted.
          EXPECT_EQ(s.FreeChain(at), 2);
          break;
      }
      // Two nodes are left after any reader: the push and the other answer.
      EXPECT_EQ(s.GetCount(), 2);
      _tagReqAtt att;
      EXPECT_EQ(s.GetReqAtt(first, &att), yz::comm::kGeneral);
      EXPECT_EQ(s.GetReqAtt(second, &att), yz::comm::kGeneral);
      ASSERT_EQ(s.GetReqAtt(push, &att), 0);
      EXPECT_EQ(+att.lFuncID, 500);
      CPackage pushed;
      s.GetAnsPack(push, &pushed);
      EXPECT_EQ(Column(pushed, "Name"), (std::vector<std::string>{"P"}));
      ASSERT_EQ(s.GetReqAtt(other, &att), 0);
      EXPECT_EQ(s.FreeChain(other), 1);
      EXPECT_EQ(s.GetCount(), 0);
    }
  }
}

TEST_F(AnswerStore, UnfinishedChainStopsAtItsOwnNodes) {
  // The last piece never came; the answers that followed are not part of it.
  const POSITION open = Add(300, 7, 3, false, kPiece1);
  const POSITION next = Add(301, 8, 1, true, kPiece2);
  const POSITION push = Add(500, 0, 1, true, kPush);
  CPackage pack;
  store_.GetAnsPack(open, &pack);
  EXPECT_EQ(Column(pack, "Name"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(store_.GetCount(), 2);
  EXPECT_EQ(store_.FindChainStart(next), next);
  EXPECT_EQ(store_.FindChainStart(push), push);
  // A late piece of the freed answer starts a chain of its own.
  const POSITION late = Add(300, 7, 3, true, kPiece2);
  EXPECT_EQ(store_.FindChainStart(late), late);
  EXPECT_EQ(store_.FreeChain(late), 1);
  EXPECT_EQ(store_.GetCount(), 2);
}

TEST_F(AnswerStore, SameNumberAfterALastPieceIsANewAnswer) {
  // A single-piece last answer closes request 7, so the next piece with number 7 starts a new
  // chain.
  const POSITION a = Add(300, 7, 1, true, kPiece1);
  const POSITION b1 = Add(300, 7, 2, false, kPiece1);
  const POSITION b2 = Add(300, 7, 2, true, kPiece2);
  EXPECT_EQ(store_.FindChainStart(b2), b1);
  EXPECT_EQ(store_.FindChainStart(a), a);
  EXPECT_EQ(store_.FreeChain(b2), 2);
  EXPECT_EQ(store_.GetCount(), 1);
}

TEST_F(AnswerStore, AnsBinComesInWalkingOrderAndStaysInItsAnswer) {
  // Bodies with NUL and 0xFF bytes show that the copy is binary, not text.
  const std::string body1("\x01\x00\x02\xFF", 4);
  const std::string body2("\x00zz\x00\x7C", 5);
  Add(600, 3, 2, false, body1);
  const POSITION second = Add(600, 3, 2, true, body2);
  const POSITION after = Add(601, 4, 1, true, "tail-bytes");
  std::vector<char> buf(body1.size() + body2.size() + 8, '#');
  ASSERT_EQ(store_.GetAnsBin(second, buf.data()), 9);
  EXPECT_EQ(std::string(buf.data(), 9), body2 + body1);
  // Nothing is written past the 9 returned bytes.
  EXPECT_EQ(std::string(buf.data() + 9, 8), std::string(8, '#'));
  // A null buffer counts and frees.
  EXPECT_EQ(store_.GetAnsBin(after, nullptr), 10);
  EXPECT_EQ(store_.GetCount(), 0);
}

TEST_F(AnswerStore, AnsBinAboveTheLimitIsRefusedWhole) {
  yz::test::LogCapture capture;
  // 8191 is the largest length the 13-bit length field can hold.
  const std::string body(8191, 'b');
  // The same bodies LZW-compressed (flag 0x2000): their expanded size is
  // known only after expanding them.
  std::string packed(9215, '\0');
  PackageMLZW8192 codec;
  const int packedLength = codec.Compress(body.data(), body.size(), packed.data(), packed.size());
  ASSERT_GT(packedLength, 0);
  // The compressed body must be shorter, so that the bound can only be checked against expanded
  // sizes.
  ASSERT_LT(packedLength, 8191);
  packed.resize(static_cast<std::size_t>(packedLength));
  // 128 full pieces fit the limit; 129 do not.
  for (const bool compressed : {false, true}) {
    // Only the low 7 bits of the pieces byte hold the count, so 128 is written as 0 and 129 as 1;
    // the chains are still expected to join.
    for (const int pieces : {128, 129}) {
      SCOPED_TRACE(testing::Message() << pieces << (compressed ? " compressed" : " plain"));
      capture.Clear();
      POSITION last = 0;
      for (int i = 0; i < pieces; ++i)
        last = Add(700, 11, pieces % 128, i + 1 == pieces, compressed ? packed : body, 0, 0,
                   compressed ? 0x2000u : 0u);
      // 128 × 8191 = 1,048,448 bytes fits kAnsBinLimit, and 129 × 8191 = 1,056,639 does not.
      const long long bytes = 8191LL * pieces;
      std::vector<char> buf(CAnswerStore::kAnsBinLimit + 16, '#');
      const int n = store_.GetAnsBin(last, buf.data());
      if (bytes <= CAnswerStore::kAnsBinLimit) {
        EXPECT_EQ(n, bytes);
        EXPECT_EQ(std::count(buf.begin(), buf.begin() + n, 'b'), n);
        EXPECT_EQ(buf[static_cast<std::size_t>(bytes)], '#');
        EXPECT_EQ(store_.GetCount(), 0);
        EXPECT_TRUE(capture.Texts("YZTradeMng", "ERROR").empty());
      } else {
        EXPECT_EQ(n, yz::comm::kGeneral);
        // A refused answer writes no byte at all, not even a partial prefix.
        EXPECT_EQ(std::count(buf.begin(), buf.end(), '#'), static_cast<long>(buf.size()));
        EXPECT_EQ(store_.GetCount(), pieces);  // nothing lost
        const auto errors = capture.Texts("YZTradeMng", "ERROR");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("CAnswerStore::GetAnsBin", 0), 0u) << errors[0];
        // The refused chain is still stored, so it is cleared before the next round.
        store_.Clear();
      }
    }
  }
}

TEST_F(AnswerStore, AnsErrorCutAndAlwaysTerminated) {
  const std::string text25 = "abcdefghijklmnopqrstuvwxy";
  struct Case {
    const char* name;
    std::string body;  // error body, with its NUL
    int size;
    std::string want;  // what the buffer holds, NUL-terminated
    int result;
  };
  // GetAnsError copies at most size - 1 bytes up to the first NUL, always terminates, and returns
  // the bytes copied; with size 10 the 25 characters give "abcdefghi" and 9.
  const Case cases[] = {
      {"25 characters into 10 bytes", text25 + '\0', 10, "abcdefghi", 9},
      {"fits whole", text25 + '\0', 64, text25, 25},
      {"exactly size - 1", text25 + '\0', 26, text25, 25},
      {"size 1 leaves an empty text", text25 + '\0', 1, "", 0},
      {"no text", std::string(1, '\0'), 16, "", 0},
      {"bytes after the NUL are not text", std::string("ab\0cd", 5), 16, "ab", 2},
  };
  for (const Case& c : cases) {
    // An error answer: code -2 in the header and -2 as the offset-33 value.
    const POSITION p = Add(800, 5, 1, true, c.body, -2, -2);
    char buf[80];
    std::memset(buf, '#', sizeof(buf));
    EXPECT_EQ(store_.GetAnsError(p, buf, c.size), c.result) << c.name;
    EXPECT_EQ(std::string(buf), c.want) << c.name;
    // Every read frees the answer, however much was copied.
    EXPECT_EQ(store_.GetCount(), 0) << c.name;
  }
  // Size 0: nothing is written, the answer is still freed.
  const POSITION p = Add(800, 5, 1, true, text25 + '\0', -2, -2);
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(store_.GetAnsError(p, buf, 0), 0);
  EXPECT_EQ(std::string(buf, 4), "####");
  EXPECT_EQ(store_.GetCount(), 0);
}

TEST_F(AnswerStore, SetAnsErrorRoundTrip) {
  // The node is made locally, not received; its position is live as for any received answer.
  const POSITION p = store_.SetAnsError(3, kConId, 2, 10, 20, 400, 77, -3, "资金不足");
  ASSERT_GT(p, 0u);
  _tagReqAtt att;
  ASSERT_EQ(store_.GetReqAtt(p, &att), 0);
  unsigned char bytes[37];
  // The first 37 bytes of the attributes are compared byte by byte against the expected layout.
  std::memcpy(bytes, &att, sizeof(bytes));
  // Offsets 0 to 3 stay zero in a local answer.
  const unsigned char want[37] = {0, 0, 0, 0,  3, 0, 0, 0,  2, 0, 0, 0,  10, 0, 0, 0,  20, 0, 0, 0,
                                  0x90, 0x01,  77, 0,  0, 0, 0, 0,  1, 0,  1, 0,  1,
                                  0xFD, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(bytes, want, sizeof(want)), 0);
  // The node's package is what a server would have sent: one last piece
  // under the session's ConID with the error code and the text and its NUL.
  CYZList<_tagAnsNode*> list;
  // GetAnsList gives node pointers without freeing them, so the node can be read in place.
  store_.GetAnsList(p, list);
  ASSERT_EQ(list.GetCount(), 1);
  const _tagAnsNode* node = *list.Lookup(list.GetHeadPosition());
  const std::string body("\xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3", 9);  // GBK, with NUL
  const std::string pkg(CAnswerStore::PackageOf(node), static_cast<std::size_t>(node->nLength));
  // The stored package matches one built here: pieces byte 0x81, FuncID 400, ReqNum 77, error code
  // -3, body with its NUL.
  EXPECT_EQ(pkg, Package(400, 77, 0x81, body, -3));
  // Compared only where pointers are 8 bytes wide.
  if constexpr (sizeof(void*) == 8) {
    EXPECT_EQ(+node->dwPackage, p);
  }
  char text[64];
  // 8 is the byte count of the encoded text without its NUL; the body holds 9.
  EXPECT_EQ(store_.GetAnsError(p, text, sizeof(text)), 8);
  EXPECT_EQ(std::string(text), "资金不足");
  EXPECT_EQ(store_.GetCount(), 0);
}

TEST_F(AnswerStore, SetAnsErrorTextIsCutAt255) {
  const std::string longText(300, 'e');
  const POSITION p = store_.SetAnsError(3, kConId, 0, 0, 0, 400, 78, -1, longText.c_str());
  std::vector<char> buf(400, '#');
  // Text longer than 255 bytes is stored cut, so no more than 255 come back even with room for
  // 400.
  EXPECT_EQ(store_.GetAnsError(p, buf.data(), static_cast<int>(buf.size())), 255);
  EXPECT_EQ(std::string(buf.data()), std::string(255, 'e'));
}

TEST_F(AnswerStore, AnsListInArrivalOrderAndFreesNothing) {
  const POSITION a = Add(300, 7, 3, false, "one");
  Add(500, 0, 1, true, kPush);
  const POSITION b = Add(300, 7, 3, false, "two");
  const POSITION c = Add(300, 7, 3, true, "three");
  CYZList<_tagAnsNode*> list;
  // The list has the chain's nodes in arrival order, with the push between them left out.
  store_.GetAnsList(c, list);
  std::vector<std::string> packages;
  for (POSITION at = list.GetHeadPosition(); at != 0; at = list.Next(at)) {
    const _tagAnsNode* node = *list.Lookup(at);
    // nLength includes the 16-byte header, so the body is the bytes after it.
    packages.emplace_back(CAnswerStore::PackageOf(node) + 16, static_cast<std::size_t>(node->nLength - 16));
  }
  EXPECT_EQ(packages, (std::vector<std::string>{"one", "two", "three"}));
  // From the middle piece back: two nodes.
  CYZList<_tagAnsNode*> part;
  store_.GetAnsList(b, part);
  // From the middle piece back to the start: the first and middle nodes only.
  EXPECT_EQ(part.GetCount(), 2);
  EXPECT_EQ(store_.GetCount(), 4);
  CPackage pack;
  // Reading from the first piece frees the whole three-node chain; the push is left.
  store_.GetAnsPack(a, &pack);
  EXPECT_EQ(store_.GetCount(), 1);
}

TEST_F(AnswerStore, FreedAndUnknownPositionsAreRefused) {
  const POSITION freed = Add(300, 7, 1, true, kPiece2);
  const POSITION kept = Add(300, 8, 1, true, kPiece2);
  ASSERT_EQ(store_.FreeChain(freed), 1);
  // Refused positions: a freed one, 0, positions next to and near a live one, and large values.
  for (const POSITION bad : {freed, POSITION{0}, kept + 1, kept + 16, POSITION{0x7FFFFFFF}, POSITION{0xFFFFFFFF}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(store_.FindChainStart(bad), 0u);
    EXPECT_EQ(store_.FreeChain(bad), 0);
    CPackage pack;
    pack.SetText(kPush);
    EXPECT_EQ(store_.GetAnsPack(bad, &pack), yz::comm::kGeneral);
    // The pack was given records before the call, and a refused read leaves it with none.
    EXPECT_EQ(pack.GetRecordCount(), 0);
    char bin[16];
    std::memset(bin, '#', sizeof(bin));
    EXPECT_EQ(store_.GetAnsBin(bad, bin), yz::comm::kGeneral);
    EXPECT_EQ(bin[0], '#');
    char text[16];
    std::memset(text, '#', sizeof(text));
    // A bad position gives 0 and an empty text, not kGeneral.
    EXPECT_EQ(store_.GetAnsError(bad, text, sizeof(text)), 0);
    EXPECT_EQ(text[0], '\0');
    CYZList<_tagAnsNode*> list;
    store_.GetAnsList(bad, list);
    EXPECT_TRUE(list.IsEmpty());
    _tagReqAtt att;
    // Filled with 0xAB so that zeroing by the refused call shows.
    std::memset(&att, 0xAB, sizeof(att));
    EXPECT_EQ(store_.GetReqAtt(bad, &att), yz::comm::kGeneral);
    EXPECT_EQ(+att.hCom, 0);
    EXPECT_EQ(+att.nPluginReqNum, 0);
    EXPECT_EQ(store_.GetCount(), 1);
  }
}

TEST(AnsList, PositionsAreNeverReusedWhileTheyCouldBeHeld) {
  CYZList<int> list;
  std::vector<POSITION> live;
  std::vector<POSITION> gone;
  // Grow past the first table, shrink, grow again: links and values survive
  // every move, and no position comes back.
  for (int round = 0; round < 3; ++round) {
    // Heads and tails alternate so that links are made at both ends.
    for (int i = 0; i < 100; ++i) live.push_back(i % 2 ? list.AddTail(i) : list.AddHead(i));
    for (std::size_t i = 0; i < live.size(); i += 3) {
      // Every third live position is removed in each round, while the list keeps growing over the
      // rounds.
      EXPECT_TRUE(list.RemoveAt(live[i]));
      gone.push_back(live[i]);
      live[i] = 0;
    }
    // Drops the zeroed entries so that live holds only positions still in the list.
    live.erase(std::remove(live.begin(), live.end(), POSITION{0}), live.end());
  }
  EXPECT_EQ(list.GetCount(), static_cast<int>(live.size()));
  for (const POSITION p : gone) {
    EXPECT_FALSE(list.IsValid(p));
    EXPECT_FALSE(list.RemoveAt(p));
    EXPECT_EQ(list.Next(p), 0u);
  }
  std::vector<POSITION> all = live;
  all.insert(all.end(), gone.begin(), gone.end());
  std::sort(all.begin(), all.end());
  // No two positions, live or removed, are equal, so a removed position is never handed out again.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  // Forward and backward walks agree and cover every live node.
  std::vector<POSITION> forward, backward;
  for (POSITION p = list.GetHeadPosition(); p != 0; p = list.Next(p)) forward.push_back(p);
  for (POSITION p = list.GetTailPosition(); p != 0; p = list.Prev(p)) backward.push_back(p);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(forward.size(), live.size());
}

// Appends from a receiving thread and a plug-in thread while the trade
// manager's thread reads and frees: every record arrives once, pushes
// between pieces included.
TEST(AnswerStoreThreads, FreeWhileAppending) {
  CAnswerStore store;
  constexpr int kAnswers = 400;
  std::mutex lock;
  std::vector<POSITION> ready;  // last pieces, to be read
  auto producer = [&](std::uint16_t func, int salt) {
    for (int i = 0; i < kAnswers; ++i) {
      // Request numbers start at 1, because 0 marks pushes.
      const auto req = static_cast<std::uint16_t>(i + 1);
      // The two pieces carry salt + i and -salt - i, so each answer adds 0 to the sum.
      const std::string p1 = Package(func, req, 2, "TotalRECN=2|CurrRECN=1|\nV|\n" + std::to_string(salt + i) + "|\n\n");
      const std::string p2 = Package(func, req, 0x82, "TotalRECN=2|CurrRECN=1|\nV|\n" + std::to_string(-salt - i) + "|\n\n");
      const std::string push = Package(900, 0, 0x81, kPush);
      _tagReqAtt att;
      std::memset(&att, 0, sizeof(att));
      att.lFuncID = func;
      att.ReqNum = req;
      ASSERT_NE(store.AppendAnswer(CAnswerStore::NewNode(att, p1.data(), static_cast<int>(p1.size()))), 0u);
      _tagReqAtt pushAtt = att;
      pushAtt.lFuncID = 900;
      pushAtt.ReqNum = 0;
      pushAtt.IsLast = 1;
      // The push is appended between the two pieces, so chains must skip it while the other thread
      // also interleaves its own nodes.
      const POSITION pp = store.AppendAnswer(CAnswerStore::NewNode(pushAtt, push.data(), static_cast<int>(push.size())));
      att.IsLast = 1;
      const POSITION last = store.AppendAnswer(CAnswerStore::NewNode(att, p2.data(), static_cast<int>(p2.size())));
      ASSERT_NE(last, 0u);
      // The last piece and the push are queued together under the lock, before the producer can
      // count itself done.
      std::lock_guard<std::mutex> hold(lock);
      ready.push_back(last);
      ready.push_back(pp);
    }
  };
  std::atomic<int> producing{2};
  std::thread a([&] { producer(100, 1000); --producing; });
  std::thread b([&] { producer(200, 5000); --producing; });
  long long sum = 0;
  int records = 0;
  int pushes = 0;
  CPackage pack;
  for (;;) {
    std::vector<POSITION> batch;
    {
      std::lock_guard<std::mutex> hold(lock);
      batch.swap(ready);
    }
    // Stops only when both producers are done and, checked under the lock, nothing is queued;
    // producers queue before they decrement, so no batch can come after this check.
    if (batch.empty()) {
      if (producing.load() == 0) {
        std::lock_guard<std::mutex> hold(lock);
        if (ready.empty()) break;
      }
      std::this_thread::yield();
      continue;
    }
    for (const POSITION p : batch) {
      _tagReqAtt att;
      // The attributes are read before GetAnsPack, which frees the node.
      ASSERT_EQ(store.GetReqAtt(p, &att), 0);
      store.GetAnsPack(p, &pack);
      if (att.lFuncID == 900) {
        ++pushes;
        EXPECT_EQ(pack.GetRecordCount(), 1);
        continue;
      }
      EXPECT_EQ(pack.GetRecordCount(), 2);
      for (int i = 0; i < pack.GetRecordCount(); ++i) {
        pack.GotoRecord(i);
        sum += pack.GetFieldInt("V");
        ++records;
      }
    }
  }
  a.join();
  b.join();
  // Two records per answer, 400 answers, two producers: 1600.
  EXPECT_EQ(records, 4 * kAnswers);
  EXPECT_EQ(pushes, 2 * kAnswers);
  EXPECT_EQ(sum, 0);  // each answer's two values cancel out
  EXPECT_EQ(store.GetCount(), 0);
}

}  // namespace
