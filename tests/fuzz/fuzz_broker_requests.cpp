// Peer bytes as the broker reads them: decoded frames go to a core loaded
// with the default scenario, through a session that has logged in, and to a
// core of the default securities scenario through a stock and an option
// account's sessions, so the request handlers meet arbitrary kinds and fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yz/broker/frame.h"
#include "yz/broker/tags.h"
#include "yz/sim/broker/core.h"

namespace {

namespace bk = yz::broker;

class Sink : public yz::sim::broker::CoreSink {
 public:
  void deliver(std::int64_t, const bk::Frame& frame) override {
    std::string bytes;
    // Everything the core answers must fit a frame.
    if (!bk::encode_frame(frame, &bytes)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sink sink;
  yz::sim::broker::Core core(&sink);
  std::string error;
  if (!core.load_scenario(yz::sim::broker::Core::default_scenario(), &error)) std::abort();
  const std::int64_t session = core.open_session(1);
  bk::Frame auth(bk::Kind::authenticate, 1);
  auth.add(bk::tag::broker_id, "9999").add(bk::tag::user_id, "00001");
  auth.add(bk::tag::app_id, "yz_app").add(bk::tag::auth_code, "0000000000000000");
  core.handle(session, auth);
  bk::Frame login(bk::Kind::login, 2);
  login.add(bk::tag::broker_id, "9999").add(bk::tag::user_id, "00001").add(bk::tag::password, "123456");
  core.handle(session, login);

  yz::sim::broker::Core sec(&sink);
  if (!sec.load_scenario(yz::sim::broker::Core::default_securities_scenario(), &error)) std::abort();
  const std::int64_t stock = sec.open_session(1), option = sec.open_session(1);
  bk::Frame sl(bk::Kind::sec_login, 1);
  sl.add(bk::tag::account_id, "1001").add(bk::tag::password, "111111");
  sec.handle(stock, sl);
  bk::Frame ol(bk::Kind::sec_login, 1);
  ol.add(bk::tag::account_id, "2001").add(bk::tag::password, "222222");
  sec.handle(option, ol);

  bk::FrameReader reader;
  if (reader.feed(data, size) == bk::DecodeStatus::bad && reader.error().empty()) std::abort();
  int handled = 0;
  while (std::optional<bk::Frame> f = reader.next()) {
    if (++handled > 64) break;
    core.handle(session, *f);
    sec.handle(stock, *f);
    sec.handle(option, *f);
  }
  sec.securities_day_end();
  for (std::int64_t no = 1; no < 8; ++no) sec.resolve_sec_exercise(no, no % 2 == 1);
  sec.set_quote("10000001", 0.12, 0.1199, 0.1201, 3, 5);
  // Control moves after the requests reach resting orders and parked ones.
  core.set_quote("cu2601", 74000, 73990, 74010, 3, 5);
  core.set_state("cu2601", yz::sim::broker::InstrumentState::continuous);
  return 0;
}
