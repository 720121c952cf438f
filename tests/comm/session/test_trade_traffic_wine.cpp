// Session traffic over a plain link (gateway kind) against an in-process
// scripted peer: requests as they reach the peer, answers split and joined,
// push kinds, the synchronous rendezvous, bad checksums, a close mid-answer
// and reconnect with function 0, and time-outs under the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "log_capture.h"
#include "peer_echo.h"
#include "traffic_fixture.h"
#include "yz/comm/result.h"
#include "yz/pack/package_hub.h"
#include "yz/platform/time.h"

namespace YZ_TEST_UNIT {

namespace plat = yz::plat;
namespace hub = yz::pack::hub;
using yz::comm::CYZTradeComm;
using yz::test::CallRecord;
using yz::test::Package;
using yz::test::PackText;

// The ConID the session is given before it connects; every request header written by the session
// carries it at offset 8, and the packages the peer writes back carry it too.
constexpr uint32_t kConId = 0x01020304;

// Each test starts with a session already connected to the loopback listener, and with peer_
// holding the accepted socket the scripted peer reads from and writes to.
class TradeTraffic : public ::testing::Test {
 protected:
  // gtest skips the test body when SetUp has a fatal failure, so a failed assertion here or in
  // ConnectSession stops the test before any traffic.
  void SetUp() override {
    ASSERT_TRUE(listener_.ok());
    ConnectSession();
  }
  // Only an open peer socket is closed; the close-mid-answer test closes it itself and sets it
  // back to INVALID_SOCKET, so it is not closed twice.
  void TearDown() override {
    if (peer_ != plat::INVALID_SOCKET) plat::closesocket(peer_);
  }
  // One server entry. Handle 7 is what every callback reports as hCom. The ConID is set before
  // ComConnect so that requests are not refused as they are under ConID 0.
  void ConnectSession() {
    yz::comm::_tagServerItem item;
    item.Clear();
    item.SetAddress("127.0.0.1");
    item.SetPort(listener_.port());
    comm_.SetServerKind(CYZTradeComm::kGatewayServer);
    comm_.SetServerList(&item, 1);
    comm_.SetHandleNo(7);
    comm_.SetCallBack(&cb_);
    comm_.SetConIdForTest(kConId);
    ASSERT_EQ(comm_.ComConnect(), 0);
    // Accept waits a scaled time for the session's connection; the returned socket is the peer end
    // of the link.
    peer_ = listener_.Accept(yz::test::Scaled(yz::test::kWaitMs));
    ASSERT_NE(peer_, plat::INVALID_SOCKET);
  }
  // One request package as the peer reads it: header and body.
  std::string ReadPackage() {
    // A short read means the link closed or the wait ran out; the caller gets the partial bytes
    // and checks their size.
    std::string head = yz::test::ReadExactly(peer_, 16);
    if (head.size() != 16) return head;
    // The length field at offset 6 is little-endian, and only its low 13 bits count as length
    // because the upper bits carry flags; for example 0x2005 gives a 5-byte body.
    const int len = plat::load_le16(reinterpret_cast<const unsigned char*>(head.data()) + 6) & 0x1FFF;
    return head + yz::test::ReadExactly(peer_, static_cast<std::size_t>(len));
  }
  // Sends a pack of one record. The last argument 0 takes the asynchronous path, so the call
  // returns the request number at once; the values 11 and 22 travel with the request and come back
  // in the answer's attributes (nParam1 == 11).
  int SendAsync(uint16_t funcId) {
    hub::CPackage pack;
    pack.AddField("X");
    pack.NewRecord();
    pack.SetFieldValue("X", "1");
    pack.AddRecord();
    return comm_.ComSend(7, 1, 11, 22, funcId, &pack, 0);
  }
  bool Write(const std::string& bytes) { return yz::test::SendText(peer_, bytes); }

  yz::test::LoopbackListener listener_;
  // The callback object outlives the session, whose thread calls it.
  yz::test::RecordingCallBack cb_;
  yz::test::TestSession comm_;
  plat::SOCKET peer_ = plat::INVALID_SOCKET;
};

// Two packages of one answer arrive in one write. The package without the last bit gives OnAnsPart
// and the package with it gives OnAnsLast; only the last one takes the request out of the queue.
TEST_F(TradeTraffic, RequestHeaderAndTwoPackagesInOneReadGivePartThenLast) {
  const int req = SendAsync(120);
  ASSERT_GT(req, 0);
  const std::string got = ReadPackage();
  ASSERT_GE(got.size(), 16u);
  const auto* h = reinterpret_cast<const unsigned char*>(got.data());
  // Header offsets as sent: 0 is the magic '!', 1 is the pieces byte (0x81 is one piece plus the
  // last bit 0x80), 4 is FuncID, 8 is ConID and 12 is ReqNum.
  EXPECT_EQ(h[0], '!');
  EXPECT_EQ(h[1], 0x81);
  EXPECT_EQ(plat::load_le16(h + 4), 120);
  EXPECT_EQ(plat::load_le32(h + 8), kConId);
  EXPECT_EQ(plat::load_le16(h + 12), req);
  // The request stays outstanding in the queue until its last piece arrives.
  EXPECT_EQ(comm_.GetQueue().GetCount(), 1);

  const std::string body = PackText("TotalRECN=1|CurrRECN=1|");
  ASSERT_TRUE(Write(Package(120, req, kConId, 0, 2, false, body) + Package(120, req, kConId, 0, 2, true, body)));
  ASSERT_TRUE(cb_.WaitCount(2));
  const auto calls = cb_.Calls();
  EXPECT_EQ(calls[0].what, 'P');
  EXPECT_EQ(calls[1].what, 'L');
  EXPECT_EQ(calls[0].hCom, 7);
  // Each received package gets its own node position, even when both packages come in one read.
  EXPECT_NE(calls[0].pos, calls[1].pos);
  EXPECT_EQ(calls[1].reqNum, req);
  yz::comm::_tagReqAtt att;
  // GetReqAtt returns 0 for a live position; the part's attributes already hold the caller's value
  // 11 from SendAsync.
  ASSERT_EQ(comm_.GetAnswers().GetReqAtt(calls[0].pos, &att), 0);
  EXPECT_EQ(att.IsLast, 0);
  EXPECT_EQ(att.nParam1, 11);
  ASSERT_EQ(comm_.GetAnswers().GetReqAtt(calls[1].pos, &att), 0);
  EXPECT_EQ(att.IsLast, 1);
  EXPECT_EQ(att.nAnsCount, 1);
  EXPECT_EQ(comm_.GetQueue().GetCount(), 0);
}

TEST_F(TradeTraffic, PackageCutAtEveryOffsetIsDeliveredOnce) {
  const std::string pkg = Package(130, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|"));
  // Every split point from 1 to size-1 is tried, so the header itself is cut as well as the body;
  // each split must give exactly one callback.
  for (std::size_t cut = 1; cut < pkg.size(); ++cut) {
    const std::size_t before = cb_.Count();
    ASSERT_TRUE(Write(pkg.substr(0, cut)));
    ASSERT_TRUE(Write(pkg.substr(cut)));
    ASSERT_TRUE(cb_.WaitCount(before + 1)) << cut;
  }
  // A last package as a marker: nothing was delivered twice.
  ASSERT_TRUE(Write(Package(131, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|"))));
  // Function 131 arrives only after every earlier package. With a package of N bytes, the loop
  // gives N-1 deliveries and the marker gives one more, so the count equals N.
  ASSERT_TRUE(yz::test::WaitUntil([&] { return !cb_.Calls().empty() && cb_.Calls().back().funcId == 131; }));
  EXPECT_EQ(cb_.Count(), pkg.size());
}

TEST_F(TradeTraffic, PushKinds) {
  // Registers request number 900 as outstanding, so an answer numbered 900 is matched while one
  // numbered 901 is not.
  comm_.GetQueue().AddRequest(7, 0, 0, 0, 900, 312);
  struct Case {
    const char* name;
    int funcId;
    int reqNum;
    int errCode;
    std::string start;
    int push;
    int at33;
  } cases[] = {
      {"311 with flag 3 is an answer", 311, 0, 0, "PushDataFlag=3|", 0, 0},
      {"312 with flag 3", 312, 0, 0, "PushDataFlag=3|", 3, 0},
      {"flag 3 and type 5 give 5", 312, 0, 0, "pushdataflag=3|PushDataType=5|", 5, 0},
      {"no values, not outstanding: orphan", 312, 901, 0, "TotalRECN=1|", 2, 0},
      {"no values, outstanding: 0", 312, 900, 0, "TotalRECN=1|", 0, 0},
      {"ErrCode -2: 0 and -2 at offset 33", 312, 0, -2, "", 0, -2},
  };
  for (const Case& c : cases) {
    const std::size_t before = cb_.Count();
    // Rows with a negative error code get an error body (text and NUL) instead of pack text; the
    // session hands the error code on as the offset-33 value.
    const std::string body = c.errCode < 0 ? std::string("bad\0", 4) : PackText(c.start);
    ASSERT_TRUE(Write(Package(c.funcId, c.reqNum, kConId, c.errCode, 1, true, body))) << c.name;
    ASSERT_TRUE(cb_.WaitCount(before + 1)) << c.name;
    // Index `before` is the call this package produced, because the count was taken just before
    // the write.
    const CallRecord r = cb_.Calls()[before];
    EXPECT_EQ(r.what, 'L') << c.name;
    EXPECT_EQ(r.push, c.push) << c.name;
    EXPECT_EQ(r.at33, c.at33) << c.name;
  }
}

TEST_F(TradeTraffic, SyncRequestReturnsPositionAndLateAnswerReachesOnAnsLast) {
  // ComSend with last argument 1 blocks until the answer arrives, so it runs on another thread
  // while this one plays the peer.
  auto sync = std::async(std::launch::async, [&] {
    hub::CPackage pack;
    return comm_.ComSend(7, 1, 11, 22, 140, &pack, 1);
  });
  const std::string req = ReadPackage();
  ASSERT_EQ(req.size(), 17u);  // an empty pack: its text is one NUL
  // The request number is read from the package the peer received, at offset 12, so the answer can
  // carry it back.
  const int reqNum = plat::load_le16(reinterpret_cast<const unsigned char*>(req.data()) + 12);
  // A push with request number 0 during the wait is no answer to it.
  ASSERT_TRUE(Write(Package(141, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|"))));
  ASSERT_TRUE(cb_.WaitCount(1));
  ASSERT_TRUE(Write(Package(140, reqNum, kConId, 0, 1, true, PackText("TotalRECN=0|"))));
  // The synchronous call returns the answer's position in the answer store, not a request number.
  const int pos = sync.get();
  ASSERT_GT(pos, 0);
  yz::comm::_tagReqAtt att;
  ASSERT_EQ(comm_.GetAnswers().GetReqAtt(static_cast<yz::comm::POSITION>(pos), &att), 0);
  EXPECT_EQ(att.ReqNum, reqNum);
  EXPECT_EQ(att.nParam1, 0);  // synchronous requests carry no caller values
  // Only the push went through the callback; the synchronous answer goes to the waiting caller
  // instead.
  EXPECT_EQ(cb_.Count(), 1u);

  // Unanswered in time: -18, and its answer afterwards is an ordinary one.
  comm_.SetTimeOut(static_cast<uint16_t>(yz::test::Scaled(300)));
  hub::CPackage pack;
  // SetTimeOut counts in 10 ms units (the fake-clock test below shows 1000 as 10 s), so the wait
  // here is 3 s before scaling, and ComSend gives up with kTimeOut.
  EXPECT_EQ(comm_.ComSend(7, 1, 0, 0, 142, &pack, 1), yz::comm::kTimeOut);
  // The timed-out request still reached the peer; its number is taken from there for the late
  // answer.
  const std::string late = ReadPackage();
  const int lateNum = plat::load_le16(reinterpret_cast<const unsigned char*>(late.data()) + 12);
  ASSERT_TRUE(Write(Package(142, lateNum, kConId, 0, 1, true, PackText("TotalRECN=0|"))));
  ASSERT_TRUE(cb_.WaitCount(2));
  EXPECT_EQ(cb_.Calls()[1].what, 'L');
  EXPECT_EQ(cb_.Calls()[1].reqNum, lateNum);
}

TEST_F(TradeTraffic, WrongChecksumEmptiesBufferAndLinkStays) {
  yz::test::LogCapture capture;
  const std::string good = Package(150, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|"));
  // The same package with its checksum off by one; the session logs an error and drops everything
  // buffered so far.
  ASSERT_TRUE(Write(Package(150, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|"), true)));
  ASSERT_TRUE(yz::test::WaitUntil([&] {
    for (const auto& t : capture.Texts("YZTradeMng", "ERROR"))
      if (t.find("CYZTradeComm::ProceRecv 解析数据包出错！丢弃缓存中已收到的数据！（共") != std::string::npos) return true;
    return false;
  }));
  // The good package is delivered alone, which shows that the bad bytes were not left in front of
  // it.
  ASSERT_TRUE(Write(good));
  ASSERT_TRUE(cb_.WaitCount(1));
  EXPECT_EQ(cb_.Calls()[0].funcId, 150);
  EXPECT_EQ(comm_.IsConnected(), 1);
  // No traffic bytes reach the log.
  for (const auto& line : capture.Lines()) EXPECT_EQ(line.find("PushDataFlag"), std::string::npos) << line;
}

TEST_F(TradeTraffic, StallThenLocalDisconnectReturnsAtOnce) {
  // Only 20 bytes of the package, so the receive side is left waiting for the rest when the
  // disconnect comes.
  ASSERT_TRUE(Write(Package(160, 0, kConId, 0, 1, true, PackText("PushDataFlag=4|")).substr(0, 20)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_.ComDisConnect(), 0);
  // ComDisConnect must not wait for the rest of the stalled package.
  EXPECT_LT(yz::test::MsSince(start), yz::test::PromptMs(1000, 5000));
  EXPECT_EQ(comm_.IsConnected(), 0);
  // An empty read means the peer saw end of stream instead of data.
  EXPECT_EQ(yz::test::ReadExactly(peer_, 1, yz::test::Scaled(2000)), "");  // the peer sees the close
  EXPECT_EQ(cb_.Count(), 0u);  // a local disconnect is no lost link
}

TEST_F(TradeTraffic, CloseMidAnswerThenReconnectWithFunctionZero) {
  yz::test::LogCapture capture;
  const int req = SendAsync(170);
  ASSERT_GT(req, 0);
  ReadPackage();
  // 25 bytes leave the answer unfinished when the peer closes.
  ASSERT_TRUE(Write(Package(170, req, kConId, 0, 1, true, PackText("TotalRECN=1|")).substr(0, 25)));
  plat::closesocket(peer_);
  peer_ = plat::INVALID_SOCKET;
  // The lost link is reported through OnDisConnect ('D'), unlike a local disconnect.
  ASSERT_TRUE(cb_.WaitCount(1));
  ASSERT_TRUE(yz::test::WaitUntil([&] { return comm_.IsConnected() == 0; }));
  EXPECT_EQ(cb_.Calls()[0].what, 'D');
  EXPECT_EQ(comm_.GetQueue().GetCount(), 1);  // outstanding entries stay

  // Reconnects to the same server entry; the listener accepts it as a new peer socket.
  ASSERT_EQ(comm_.ComReConnect(), 0);
  peer_ = listener_.Accept(yz::test::Scaled(yz::test::kWaitMs));
  ASSERT_NE(peer_, plat::INVALID_SOCKET);
  EXPECT_EQ(comm_.ComSend(7, 1, 0, 0, 0, nullptr, 0), 0);  // a null block sends nothing
  // Function 0 sends a raw connect block of kConnectRequestSize bytes instead of a pack. The
  // filler pattern makes any reordering or truncation show in the memcmp below.
  unsigned char block[CYZTradeComm::kConnectRequestSize];
  for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i * 7);
  const int req0 = comm_.ComSend(7, 1, 0, 0, 0, block, 0);
  ASSERT_GT(req0, 0);
  const std::string got = ReadPackage();
  ASSERT_EQ(got.size(), 16u + sizeof block);
  const auto* h = reinterpret_cast<const unsigned char*>(got.data());
  EXPECT_EQ(h[1], 0x81);
  EXPECT_EQ(plat::load_le16(h + 4), 0);
  EXPECT_EQ(plat::load_le16(h + 6), sizeof block);  // never compressed
  // The connect request carries ConID 0, not the old session's value.
  EXPECT_EQ(plat::load_le32(h + 8), 0u);
  EXPECT_EQ(plat::load_le16(h + 12), req0);
  EXPECT_EQ(std::memcmp(got.data() + 16, block, sizeof block), 0);

  // The connect answer: a 16-bit little-endian key length at 0 (here 5), key bytes at 2 to 9, a
  // 32-bit value at 10 that GetToday returns, and filler after that.
  std::string answer(300, '\x5A');
  answer[0] = 5, answer[1] = 0;
  std::memcpy(&answer[2], "KEY12345", 8);
  plat::store_le32(reinterpret_cast<unsigned char*>(&answer[10]), 20261215);
  // The answer header's ConID 0xABCD becomes the session's ConID.
  ASSERT_TRUE(Write(Package(0, req0, 0xABCD, 0, 1, true, answer)));
  ASSERT_TRUE(cb_.WaitCount(2));
  EXPECT_EQ(comm_.GetConID(), 0xABCDu);
  char key[9];
  // Only the length given in the answer is copied, so 5 of the 8 key bytes come back,
  // NUL-terminated.
  EXPECT_EQ(comm_.GetPackKey(key), 5);
  EXPECT_STREQ(key, "KEY12");
  EXPECT_EQ(comm_.GetToday(), 20261215);
  // GetConnectAnswer keeps the whole body; byte 216 is still filler.
  EXPECT_EQ(comm_.GetConnectAnswer()[216], 0x5A);
  bool logged = false;
  // 43981 is 0xABCD in decimal.
  for (const auto& t : capture.Texts("YZTradeMng", "WARNING")) logged |= t == "保存连接协议返回的会话号：ConID=43981";
  EXPECT_TRUE(logged);

  const int req2 = SendAsync(171);
  ASSERT_GT(req2, 0);
  const std::string again = ReadPackage();
  // Later requests carry the ConID learned from the function-0 answer.
  EXPECT_EQ(plat::load_le32(reinterpret_cast<const unsigned char*>(again.data()) + 8), 0xABCDu);
  ASSERT_TRUE(Write(Package(171, req2, 0xABCD, 0, 1, true, PackText("TotalRECN=1|"))));
  ASSERT_TRUE(cb_.WaitCount(3));
  EXPECT_EQ(cb_.Calls()[2].reqNum, req2);
}

// A session that never connected has ConID 0, so ordinary functions are refused with kSendFailed
// and logged. FuncCancelQueued is still accepted and returns 0, and nothing is queued.
TEST(TradeTrafficAlone, ConIdZeroRefusesOtherFunctions) {
  yz::test::LogCapture capture;
  CYZTradeComm comm;
  hub::CPackage pack;
  EXPECT_EQ(comm.ComSend(1, 0, 0, 0, 5, &pack, 0), yz::comm::kSendFailed);
  EXPECT_EQ(comm.ComSend(1, 0, 0, 0, CYZTradeComm::FuncCancelQueued, &pack, 0), 0);
  EXPECT_EQ(comm.GetQueue().GetCount(), 0);
  const auto errors = capture.Texts("YZTradeMng", "ERROR");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "发送请求包失败，检测到会话号为0！ConID=0");
}

// The fake clock counts milliseconds. With the default limit, a request is not reported after 150
// s but is reported after 151 s, and only once per limit.
TEST(TradeTrafficAlone, TimeoutsAfterMoreThanTheLimitAndEveryLimitAgain) {
  plat::ScopedFakeTime clock;
  yz::test::RecordingCallBack cb;  // before the session: it outlives it
  CYZTradeComm comm;
  comm.SetCallBack(&cb);
  // The fifth argument is the request number that the 'T' callback reports below.
  comm.GetQueue().AddRequest(3, 0, 0, 0, 12, 200);
  clock.fake().advance(150'000);
  EXPECT_EQ(comm.TimeoutScan(), 0);
  clock.fake().advance(1'000);
  EXPECT_EQ(comm.TimeoutScan(), 1);
  // A second scan at once finds nothing, because the report restarts the count for this request.
  EXPECT_EQ(comm.TimeoutScan(), 0);
  clock.fake().advance(150'000);
  EXPECT_EQ(comm.TimeoutScan(), 0);
  clock.fake().advance(1'000);
  EXPECT_EQ(comm.TimeoutScan(), 1);
  ASSERT_EQ(cb.Count(), 2u);
  EXPECT_EQ(cb.Calls()[0].what, 'T');
  EXPECT_EQ(cb.Calls()[0].reqNum, 12);
  comm.SetTimeOut(1000);  // 10 s
  // With the limit set to 10 s, 11 s past the last report is enough to report it again.
  clock.fake().advance(11'000);
  EXPECT_EQ(comm.TimeoutScan(), 1);
}

}  // namespace
