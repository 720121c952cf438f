// Peer bytes as the broker reads them: decoded frames go to a core loaded
// with the default scenario, through a session that has logged in, so the
// request handlers meet arbitrary kinds and fields.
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
  void deliver(std::int64_t, bk::Frame frame) override {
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

  bk::FrameReader reader;
  if (reader.feed(data, size) == bk::DecodeStatus::bad && reader.error().empty()) std::abort();
  int handled = 0;
  while (std::optional<bk::Frame> f = reader.next()) {
    if (++handled > 64) break;
    core.handle(session, *f);
  }
  // Control moves after the requests reach resting orders and parked ones.
  core.set_quote("cu2601", 74000, 73990, 74010, 3, 5);
  core.set_state("cu2601", yz::sim::broker::InstrumentState::continuous);
  return 0;
}
