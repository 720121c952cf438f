// A trading desk for the broker tests: one FrontClient session with a
// synchronous call() and a record of every return, so a test reads as a
// sequence of requests and the state they leave.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "yz/broker/front_client.h"
#include "yz/broker/tags.h"
#include "yz/sim/broker/broker.h"
#include "yz_test.h"

namespace yz::test {

namespace bk = yz::broker;
namespace tag = yz::broker::tag;

// Desk is the FrontEvents sink of its own client: on_connected and on_frame append under m_, and
// the test thread's queries copy out under the same lock, polling what the callbacks have
// recorded.
class Desk : public bk::FrontEvents {
 public:
  explicit Desk(const std::vector<std::string>& fronts) {
    bk::FrontClientOptions o;
    o.fronts = fronts;
    o.client_name = "desk";
    o.heartbeat_ms = 200;
    o.lapse_ms = 0;
    o.timeout_ms = static_cast<std::uint32_t>(Scaled(10000));
    o.reconnect_ms = 50;
    client_ = std::make_unique<bk::FrontClient>(o, this);
  }
  // client_ is declared first and so destroyed last; stopping it here happens before m_ and the
  // vectors are destroyed.
  ~Desk() override { client_->stop(); }

  bool Open() {
    // The count is taken before start(), so only a connection made after it ends the wait; Open is
    // false if start fails or none arrives in time.
    const std::size_t before = Connects();
    return client_->start() && WaitUntil([&] { return Connects() > before; });
  }
  bk::FrontClient& client() { return *client_; }

  // Sends a request and waits for its whole answer; empty when none came.
  std::vector<bk::Frame> Call(bk::Frame f) {
    // Request ids count up from 1 per Desk, so answers to different calls never share an id.
    f.request_id = ++next_id_;
    if (client_->send(f) != bk::kSendOk) return {};
    return Answers(f.request_id);
  }

  std::vector<bk::Frame> Answers(std::int32_t id) {
    std::vector<bk::Frame> out;
    // Each poll rebuilds out from the whole record and stops at the first answer flagged last; on
    // timeout out keeps the final poll's answers, none of them last.
    WaitUntil([&] {
      std::lock_guard<std::mutex> hold(m_);
      out.clear();
      for (const bk::Frame& fr : frames_) {
        if (fr.answer() && fr.request_id == id) {
          out.push_back(fr);
          if (fr.last()) return true;
        }
      }
      return false;
    });
    return out;
  }

  // Logs in; the flow modes default to "only new".
  bool Login(const std::string& user, const std::string& password, std::int64_t private_mode = 2,
             std::int64_t private_from = 0, std::int64_t public_mode = 2, std::int64_t public_from = 0) {
    bk::Frame f(bk::Kind::login);
    f.add(tag::broker_id, "9999").add(tag::user_id, user).add(tag::password, password);
    f.add(tag::private_mode, private_mode).add(tag::private_from, private_from);
    f.add(tag::public_mode, public_mode).add(tag::public_from, public_from);
    std::vector<bk::Frame> a = Call(f);
    // last_login_ becomes a default Frame when nothing came back; success needs exactly one answer
    // without the error flag.
    last_login_ = a.empty() ? bk::Frame() : a[0];
    return a.size() == 1 && !a[0].error();
  }
  const bk::Frame& last_login() const { return last_login_; }

  std::vector<bk::Frame> Returns(bk::Kind kind) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<bk::Frame> out;
    for (const bk::Frame& fr : frames_) {
      // Returns are the non-answer frames recorded since construction or the last Forget, so
      // WaitReturns(kind, n) counts earlier ones too.
      if (!fr.answer() && fr.kind == kind) out.push_back(fr);
    }
    return out;
  }
  bool WaitReturns(bk::Kind kind, std::size_t n) {
    return WaitUntil([&] { return Returns(kind).size() >= n; });
  }
  std::size_t Connects() {
    std::lock_guard<std::mutex> hold(m_);
    // Each on_connected adds a session and nothing removes one, so the count only grows across
    // reconnects.
    return sessions_.size();
  }
  std::int64_t session() {
    std::lock_guard<std::mutex> hold(m_);
    return sessions_.empty() ? 0 : sessions_.back().session_id;
  }
  void Forget() {
    std::lock_guard<std::mutex> hold(m_);
    // Only frames are dropped; sessions stay, and answers to requests sent before Forget can no
    // longer be awaited.
    frames_.clear();
  }

  void on_connected(const bk::FrontSession& s) override {
    std::lock_guard<std::mutex> hold(m_);
    sessions_.push_back(s);
  }
  void on_disconnected(bk::LossReason, const std::string&) override {}
  void on_frame(const bk::Frame& f) override {
    std::lock_guard<std::mutex> hold(m_);
    frames_.push_back(f);
  }

 private:
  std::unique_ptr<bk::FrontClient> client_;
  std::mutex m_;
  std::vector<bk::Frame> frames_;
  std::vector<bk::FrontSession> sessions_;
  std::int32_t next_id_ = 0;
  bk::Frame last_login_;
};

// An order request: direction 0 buy / 1 sell, offset 0 open, 1 close, 2 close today.
inline bk::Frame OrderFrame(const std::string& instrument, int direction, int offset, double price,
                            std::int64_t volume) {
  // The request id is left for Call to set.
  bk::Frame f(bk::Kind::order_insert);
  f.add(tag::instrument_id, instrument).add(tag::direction, direction).add(tag::offset, offset);
  f.add_real(tag::price, price).add(tag::volume, volume);
  return f;
}

}  // namespace yz::test
