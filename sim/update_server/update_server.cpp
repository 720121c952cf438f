/*
 * Simulates the update server on loopback, one client at a time. Serve accepts a connection,
 * rereads the scenario with the lenient ReadScenario, then loops: it reads an 11-byte header and
 * its body, checks the CRC-16, answers keep-alives itself, counts the function, keeps its last
 * body in the shared State and hands the rest to Session::Answer. Session builds the version list,
 * file list, file data and notes answers as pages through Packet, which frames each page, may
 * compress it and applies the function's faults. Stop shuts down the listener and the current
 * client socket so that Serve's blocking receives return and its thread can be joined.
 */
#include "yz/sim/update_server.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "yz/base/crc16.h"
#include "yz/base/lzw.h"
#include "yz/platform/bytes.h"
#include "yz/platform/file.h"
#include "yz/platform/path.h"
#include "yz/platform/socket.h"
#include "yz/platform/text.h"
#include "yz/sim/support/loopback.h"

namespace yz::sim {
namespace plat = yz::plat;

namespace {

// Names are converted to GBK when read, so file lists carry them in that code page; source stays
// UTF-8 to be joined with root.
struct FileItem {
  std::string serverName;  // GBK
  std::string localPath;   // GBK
  std::uint32_t date = 0, time = 0;
  std::uint8_t replace = 0, run = 0;
  std::string source;  // UTF-8 path below root, "-" empty
};

// A value of -1 in badCrc, drop or sizeChange means off; hasCode and hasFirstOffset record whether
// code and firstOffset were given.
struct Faults {
  bool hasCode = false;
  int code = 0;
  std::vector<int> pages;
  int badCrc = -1, drop = -1, delay = 0, sizeChange = -1;
  bool hasFirstOffset = false;
  std::uint32_t firstOffset = 0;
};

// Defaults when a key is absent: payload 8181, batches of 50 pages, and entries 0, which lets
// FileList size its pages from payload.
struct Scenario {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> versions;
  std::string root;
  std::vector<FileItem> files;
  bool hasNotes = false;
  std::string notes;
  std::size_t payload = 8181;
  int batch = 50;
  std::size_t entries = 0;
  bool compress = false;
  std::map<int, Faults> faults;
};

// Falls back to the unchanged UTF-8 bytes when either conversion fails.
std::string Gbk(const std::string& utf8) {
  std::u16string wide;
  std::string out;
  if (!plat::utf8_to_utf16(utf8, wide) || !plat::utf16_to_gbk(wide, out)) return utf8;
  return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, sep)) out.push_back(piece);
  // getline drops a trailing empty piece, so it is added back: "a|" gives {"a", ""}, while empty
  // text gives no pieces.
  if (!text.empty() && text.back() == sep) out.emplace_back();
  return out;
}

// Text that is not a number gives 0 instead of failing, which is how ReadScenario treats bad
// values.
long long Number(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// Lenient counterpart of CheckUpdateScenario: lines without '=', with the wrong number of parts or
// with unknown keys are skipped, and bad numbers become 0. payload is clamped to 200..8181, batch
// to 2..99 and entries to at least 1.
Scenario ReadScenario(const std::string& path) {
  Scenario sc;
  std::vector<std::uint8_t> bytes;
  plat::read_file(std::string_view(path), bytes);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    // A trailing '\r' from CRLF lines is dropped so keys and values compare the same either way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "version") {
      const auto parts = Split(value, ':');
      if (parts.size() == 2)
        sc.versions.emplace_back(static_cast<std::uint16_t>(Number(parts[0])), static_cast<std::uint32_t>(Number(parts[1])));
    } else if (key == "root") {
      sc.root = value;
    } else if (key == "file") {
      const auto p = Split(value, '|');
      if (p.size() != 7) continue;
      FileItem f;
      f.serverName = Gbk(p[0]);
      f.localPath = Gbk(p[1]);
      f.date = static_cast<std::uint32_t>(Number(p[2]));
      f.time = static_cast<std::uint32_t>(Number(p[3]));
      f.replace = static_cast<std::uint8_t>(Number(p[4]));
      f.run = static_cast<std::uint8_t>(Number(p[5]));
      f.source = p[6];
      sc.files.push_back(f);
    } else if (key == "notes") {
      sc.hasNotes = true;
      sc.notes = value;
    } else if (key == "payload") {
      sc.payload = static_cast<std::size_t>(std::min<long long>(8181, std::max<long long>(200, Number(value))));
    } else if (key == "batch") {
      sc.batch = static_cast<int>(std::min<long long>(99, std::max<long long>(2, Number(value))));
    } else if (key == "entries") {
      sc.entries = static_cast<std::size_t>(std::max<long long>(1, Number(value)));
    } else if (key == "compress") {
      sc.compress = Number(value) != 0;
    } else if (const auto dot = key.find('.'); dot != std::string::npos) {
      // The part before the dot is the function number; a non-numeric one becomes function 0.
      Faults& f = sc.faults[static_cast<int>(Number(key.substr(0, dot)))];
      const std::string what = key.substr(dot + 1);
      if (what == "code") {
        f.hasCode = true;
        f.code = static_cast<int>(Number(value));
      } else if (what == "pages") {
        for (const auto& c : Split(value, ',')) f.pages.push_back(static_cast<int>(Number(c)));
      } else if (what == "badcrc") {
        f.badCrc = static_cast<int>(Number(value));
      } else if (what == "drop") {
        f.drop = static_cast<int>(Number(value));
      } else if (what == "delay") {
        f.delay = static_cast<int>(Number(value));
      } else if (what == "sizechange") {
        f.sizeChange = static_cast<int>(Number(value));
      } else if (what == "firstoffset") {
        f.hasFirstOffset = true;
        f.firstOffset = static_cast<std::uint32_t>(Number(value));
      }
    }
  }
  return sc;
}

// Loops because send may accept only part of the data; a result of 0 or an error fails.
bool SendAll(plat::SOCKET s, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const int n = plat::send(s, data + sent, static_cast<int>(size - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Blocks in recv with no stop check; Stop unblocks it by shutting down the client socket.
bool RecvAll(plat::SOCKET s, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const int n = plat::recv(s, data + got, static_cast<int>(size - got), 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection's answers.
class Session {
 public:
  // sc_ refers to the scenario that Serve read for this connection, which must outlive the
  // session.
  Session(plat::SOCKET s, const Scenario& sc) : s_(s), sc_(sc) {}

  // Writes one packet: class 9, the request's id and function, a page code.
  bool Packet(std::uint8_t id, std::uint16_t function, int page, const std::uint8_t* body, std::size_t size) {
    // Faults apply by the page's place in the current answer, page_index_, which Answer resets.
    // drop returns false before sending its page, ending the connection; delay pauses before each
    // page. pages replaces positive page codes in order, and pages past the list keep their own
    // code.
    const Faults* f = FaultsOf(function);
    if (f && f->drop >= 0 && page_index_ == f->drop) return false;
    if (f && f->delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delay));
    if (f && !f->pages.empty() && page > 0)
      page = page_index_ < static_cast<int>(f->pages.size()) ? f->pages[static_cast<std::size_t>(page_index_)] : page;
    std::uint8_t* out = packet_;
    std::uint16_t length = static_cast<std::uint16_t>(size);
    std::uint16_t flags = 0;
    bool packed = false;
    // Bodies under 100 bytes go plain even with compress. A packed body is the CRC-16 of the plain
    // data at offset 11 followed by the LZW stream at 13, used only when those n+2 bytes are fewer
    // than size; flags 1 then marks it.
    if (sc_.compress && size >= 100) {
      // The CRC-16 of the plain data, then the LZW stream; only when smaller.
      yz::base::LzwMinusOne8192 codec;
      const int n = codec.Compress(body, size, out + 13, 8181 - 2);
      if (n > 0 && static_cast<std::size_t>(n) + 2 < size) {
        plat::store_le16(out + 11, MCRC16::GetCRC(body, size, 0));
        length = static_cast<std::uint16_t>(n + 2);
        flags = 1;
        packed = true;
      }
    }
    if (!packed && size) std::memcpy(out + 11, body, size);
    out[0] = '#';
    // Header: '#', the 13-bit body length with the flags above it, the CRC-16 of the body as sent
    // (the packed form when compressed), class 9, the id, the function, and the page code as a
    // signed 16-bit value. badcrc spoils the CRC on its chosen page only.
    plat::store_le16(out + 1, static_cast<std::uint16_t>(length | flags << 13));
    std::uint16_t crc = MCRC16::GetCRC(out + 11, length, 0);
    if (f && f->badCrc == page_index_) crc = static_cast<std::uint16_t>(crc ^ 0x5A5A);
    plat::store_le16(out + 3, crc);
    out[5] = 9;
    out[6] = id;
    plat::store_le16(out + 7, function);
    plat::store_le16(out + 9, static_cast<std::uint16_t>(static_cast<std::int16_t>(page)));
    ++page_index_;
    return SendAll(s_, out, 11u + length);
  }

  const Faults* FaultsOf(std::uint16_t function) const {
    auto it = sc_.faults.find(function);
    return it == sc_.faults.end() ? nullptr : &it->second;
  }

  bool VersionList(const std::uint8_t* req) {
    std::vector<std::uint8_t> body(req, req + 16);
    for (const auto& [broker, version] : sc_.versions) {
      std::uint8_t e[6];
      plat::store_le16(e, broker);
      plat::store_le32(e + 2, version);
      body.insert(body.end(), e, e + 6);
    }
    // Pages of whole entries.
    const std::size_t per = (sc_.payload - 16) / 6;
    const std::size_t count = sc_.versions.size();
    const std::size_t pages = count == 0 ? 1 : (count + per - 1) / per;
    for (std::size_t k = 0; k < pages; ++k) {
      std::vector<std::uint8_t> page(req, req + 16);
      const std::size_t from = 16 + k * per * 6;
      const std::size_t to = std::min(body.size(), from + per * 6);
      page.insert(page.end(), body.begin() + static_cast<long>(from), body.begin() + static_cast<long>(to));
      if (!Packet(2, 902, static_cast<int>(pages * 100 + k), page.data(), page.size())) return false;
    }
    return true;
  }

  // Pages of one answer from `units` pieces, `per` per page, batches of
  // sc_.batch pages; emit(k, from, to, page code).  Returns the pieces sent.
  template <class Emit>
  bool Batch(std::size_t first, std::size_t total, std::size_t per, Emit emit) {
    // Returns false as soon as emit fails. When left is 0, one page with no pieces still goes out,
    // with code 100. When the pages exceed one batch, only the first batch is sent and the rest
    // stays out of this answer.
    const std::size_t left = total - first;
    const std::size_t pages = left == 0 ? 1 : (left + per - 1) / per;
    const std::size_t batch = static_cast<std::size_t>(sc_.batch);
    if (pages <= batch) {
      for (std::size_t k = 0; k < pages; ++k) {
        const std::size_t from = first + k * per, to = std::min(total, from + per);
        if (!emit(from, to, static_cast<int>(pages * 100 + k))) return false;
      }
      return true;
    }
    // A batch of `batch` pages: indexes 0 .. batch-2, then the batch end at index batch.
    for (std::size_t k = 0; k < batch; ++k) {
      const std::size_t from = first + k * per, to = std::min(total, from + per);
      // The batch's last page is numbered batch, skipping batch-1: with batch 5 the codes are 500,
      // 501, 502, 503 and 505.
      const std::size_t index = k + 1 == batch ? batch : k;
      if (!emit(from, to, static_cast<int>(batch * 100 + index))) return false;
    }
    return true;
  }

  bool FileList(const std::uint8_t* req) {
    // Request fields: broker at 1, version at 3 and the start position at 9. Entries are listed
    // only when that broker and version pair is in the version list; otherwise total is 0 and one
    // empty page goes out.
    const std::uint16_t qsid = plat::load_le16(req + 1);
    const std::uint32_t version = plat::load_le32(req + 3);
    const std::size_t position = plat::load_le16(req + 9);
    bool known = false;
    for (const auto& [b, v] : sc_.versions) known = known || (b == qsid && v == version);
    const std::size_t total = known ? sc_.files.size() : 0;
    // Without entries, the per-page count fits the payload: (8181-13)/349 gives 23.
    const std::size_t per = sc_.entries ? sc_.entries : (sc_.payload - 13) / 349;
    return Batch(std::min(position, total), total, per, [&](std::size_t from, std::size_t to, int code) {
      std::vector<std::uint8_t> body(req, req + 13);
      for (std::size_t i = from; i < to; ++i) {
        const FileItem& f = sc_.files[i];
        // Each 349-byte entry starts zeroed. The server name goes at 34 and the local path at 114,
        // each cut to 80 bytes with no terminator at exactly 80; then replace at 194, run at 195,
        // date at 196 and time at 200.
        std::uint8_t e[349] = {};
        std::memcpy(e + 34, f.serverName.data(), std::min<std::size_t>(80, f.serverName.size()));
        std::memcpy(e + 114, f.localPath.data(), std::min<std::size_t>(80, f.localPath.size()));
        e[194] = f.replace;
        e[195] = f.run;
        plat::store_le32(e + 196, f.date);
        plat::store_le32(e + 200, f.time);
        body.insert(body.end(), e, e + 349);
      }
      return Packet(0, 900, code, body.data(), body.size());
    });
  }

  bool FileData(const std::uint8_t* req) {
    const Faults* f = FaultsOf(901);
    // The name is the request's first 80 bytes, up to a NUL; with duplicate server names the last
    // match wins, since the loop does not stop.
    const std::string name(reinterpret_cast<const char*>(req), strnlen(reinterpret_cast<const char*>(req), 80));
    const FileItem* item = nullptr;
    for (const auto& it : sc_.files) {
      if (it.serverName == name) item = &it;
    }
    std::uint8_t head[106];
    std::memcpy(head, req, 106);
    // Failures answer with one page that echoes the 106-byte request head: -1 for an unknown name
    // or an unreadable source, -388 for an entry whose source is "-".
    if (!item) return Packet(1, 901, -1, head, sizeof head);
    if (item->source == "-") return Packet(1, 901, -388, head, sizeof head);
    // Only the part of the file this batch can carry is read.
    plat::File file;
    const std::int64_t whole = file.open(std::string_view(plat::join(sc_.root, item->source)), plat::kOpenRead)
                                   ? file.size()
                                   : -1;
    if (whole < 0) return Packet(1, 901, -1, head, sizeof head);
    const std::size_t total = static_cast<std::size_t>(whole);
    // The requested offset at 92 is clamped to the file size, so an offset at or past the end
    // gives one header-only page.
    const std::size_t offset = std::min<std::size_t>(plat::load_le32(req + 92), total);
    const std::size_t per = sc_.payload - 106;
    // Only one batch of data is read: with payload 8181 and batch 50 that is 8075 * 50 = 403750
    // bytes from the offset.
    const std::size_t span = std::min(total - offset, per * static_cast<std::size_t>(sc_.batch));
    std::vector<std::uint8_t> part(span);
    if (span && (file.seek(static_cast<std::int64_t>(offset), plat::SeekFrom::begin) < 0 ||
                 file.read_full(part.data(), span) != static_cast<std::int64_t>(span)))
      return Packet(1, 901, -1, head, sizeof head);
    std::vector<std::uint8_t> body(sc_.payload);
    // Every page repeats the head with the file size at 88 and the page's absolute offset at 92.
    // sizechange adds one to the size from its page on, and firstoffset replaces the offset of
    // page 0 only. part begins at offset, hence from - offset.
    return Batch(offset, total, per, [&](std::size_t from, std::size_t to, int code) {
      std::memcpy(body.data(), head, 106);
      std::uint32_t size = static_cast<std::uint32_t>(total);
      if (f && f->sizeChange >= 0 && page_index_ >= f->sizeChange) ++size;
      std::uint32_t at = static_cast<std::uint32_t>(from);
      if (f && f->hasFirstOffset && page_index_ == 0) at = f->firstOffset;
      plat::store_le32(body.data() + 88, size);
      plat::store_le32(body.data() + 92, at);
      if (to > from) std::memcpy(body.data() + 106, part.data() + (from - offset), to - from);
      return Packet(1, 901, code, body.data(), 106 + (to - from));
    });
  }

  bool Description(const std::uint8_t* req) {
    // The first 7 request bytes, zero-padded to 20, are followed by the notes' bytes as written in
    // the scenario, not converted to GBK; this is one page with code 100.
    std::vector<std::uint8_t> body(req, req + 7);
    body.resize(20, 0);
    if (sc_.hasNotes) body.insert(body.end(), sc_.notes.begin(), sc_.notes.end());
    return Packet(5, 905, 100, body.data(), body.size());
  }

  // Answers one request; false ends the connection.
  bool Answer(std::uint8_t id, std::uint16_t function, const std::vector<std::uint8_t>& body) {
    // page_index_ restarts for each answer so faults count pages within it. A code fault answers
    // with one page that carries the request body, padded or cut to 106 bytes for 901, and that
    // code. A body too short for its function returns false and ends the connection, and unknown
    // functions get an empty page with code -1.
    page_index_ = 0;
    const Faults* f = FaultsOf(function);
    if (f && f->hasCode) {
      std::vector<std::uint8_t> b(body);
      if (function == 901) b.resize(106, 0);
      return Packet(id, function, f->code, b.data(), b.size());
    }
    switch (function) {
      case 902: return body.size() >= 16 && VersionList(body.data());
      case 900: return body.size() >= 13 && FileList(body.data());
      case 901: return body.size() >= 106 && FileData(body.data());
      case 905: return body.size() >= 20 && Description(body.data());
      default: return Packet(id, function, -1, nullptr, 0);
    }
  }

 private:
  plat::SOCKET s_;
  const Scenario& sc_;
  int page_index_ = 0;
  // Room for the header plus the largest 13-bit length.
  std::uint8_t packet_[11 + 8192];
};

// Counter index per function. Every other function shares slot 7, so Requests for any unknown
// function returns the count of all of them together.
int Slot(std::uint16_t function) {
  switch (function) {
    case 900: return 0;
    case 901: return 1;
    case 902: return 2;
    case 905: return 5;
    default: return 7;
  }
}

}  // namespace

// Shared by the serving thread and callers: last holds each function's last body under lock, and
// client is the socket being served, atomic so Stop can take it from another thread.
struct UpdateServerSim::State {
  std::mutex lock;
  std::map<std::uint16_t, std::string> last;
  std::atomic<plat::SOCKET> client{plat::INVALID_SOCKET};
};

UpdateServerSim::~UpdateServerSim() { Stop(); }

// Stop comes first so Start can be called again, and a new State means LastBody forgets the
// earlier run; the request, keep-alive and connection counters are not reset. On a bind failure it
// returns 0 with *why from BindLoopback and starts no thread.
std::uint16_t UpdateServerSim::Start(const std::string& scenario_path, std::uint16_t port, std::string* why) {
  Stop();
  plat::WSAStartup(0x0202);
  scenario_path_ = scenario_path;
  state_ = std::make_shared<State>();
  port_ = 0;
  const plat::SOCKET s = BindLoopback(plat::sock_stream, port, 8, &port_, why);
  if (s == plat::INVALID_SOCKET) return 0;
  listener_ = static_cast<std::uintptr_t>(s);
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return port_;
}

void UpdateServerSim::Stop() {
  // Does nothing unless a serving thread exists.
  if (!thread_.joinable()) return;
  stop_ = true;
  const auto s = static_cast<plat::SOCKET>(listener_);
  // Closing the listener ends the select loop. The client is taken with exchange and shut down so
  // a blocking receive or send in Serve fails and the thread reaches join.
  plat::shutdown(s, 2);
  plat::closesocket(s);
  if (state_) {
    const plat::SOCKET c = state_->client.exchange(plat::INVALID_SOCKET);
    if (c != plat::INVALID_SOCKET) plat::shutdown(c, 2);
  }
  thread_.join();
  listener_ = ~std::uintptr_t{0};
}

std::uint32_t UpdateServerSim::Requests(std::uint16_t function) const noexcept {
  return counts_[Slot(function)].load();
}

std::string UpdateServerSim::LastBody(std::uint16_t function) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto it = state_->last.find(function);
  return it == state_->last.end() ? std::string() : it->second;
}

void UpdateServerSim::Serve() {
  const auto listener = static_cast<plat::SOCKET>(listener_);
  // Serves one connection at a time: the next accept waits until the current client's loop ends.
  while (!stop_) {
    plat::fd_set rd;
    plat::fd_zero(&rd);
    plat::fd_add(listener, &rd);
    const plat::timeval tv{0, 50000};
    if (plat::select(0, &rd, nullptr, nullptr, &tv) <= 0) continue;
    plat::SOCKET c = plat::accept(listener, nullptr, nullptr);
    if (c == plat::INVALID_SOCKET) continue;
    ++connections_;
    state_->client = c;
    // TCP_NODELAY lets each page leave at once instead of being held back to be coalesced.
    plat::setsockopt(c, plat::SockOpt::tcp_nodelay, 1);
    // Read per connection, so a rewritten file takes effect on the next connection; the session
    // keeps a reference to this local copy.
    const Scenario sc = ReadScenario(scenario_path_);
    auto session = std::make_unique<Session>(c, sc);
    for (;;) {
      std::uint8_t h[11];
      if (!RecvAll(c, h, 11)) break;
      // The low 13 bits are the body length; the bits above them are flags, unused here.
      const std::uint16_t length = plat::load_le16(h + 1) & 0x1FFF;
      std::vector<std::uint8_t> body(length);
      if (length && !RecvAll(c, body.data(), length)) break;
      // A CRC mismatch ends the connection without an answer.
      if (MCRC16::GetCRC(body.data(), length, 0) != plat::load_le16(h + 3)) break;
      // Class 0, id 0 and an empty body make a keep-alive, answered with '#' and ten zero bytes
      // and not counted as a request.
      if (h[5] == 0 && h[6] == 0 && length == 0) {
        ++keep_alives_;
        const std::uint8_t answer[11] = {'#'};
        if (!SendAll(c, answer, sizeof answer)) break;
        continue;
      }
      const std::uint16_t function = plat::load_le16(h + 7);
      // Counted and recorded before the answer, so a request whose answer drops the connection
      // still shows up.
      ++counts_[Slot(function)];
      {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->last[function] = std::string(body.begin(), body.end());
      }
      if (!session->Answer(h[6], function, body)) break;
    }
    state_->client = plat::INVALID_SOCKET;
    plat::shutdown(c, 2);
    plat::closesocket(c);
  }
}

// Strict counterpart of ReadScenario: it stops at the first bad line and writes "line N: what" to
// *why, which must then be non-null.
bool CheckUpdateScenario(const std::string& text, std::string* why) {
  // An optional leading '-' and then only digits; an empty string and a lone "-" are not numbers.
  auto whole = [](const std::string& v) {
    if (v.empty()) return false;
    for (std::size_t i = v[0] == '-' ? 1 : 0; i < v.size(); ++i)
      if (v[i] < '0' || v[i] > '9') return false;
    return v != "-";
  };
  std::istringstream in(text);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto fail = [&](const std::string& what) {
      *why = "line " + std::to_string(n) + ": " + what;
      return false;
    };
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return fail("not a key=value line: '" + line + "'");
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "version") {
      const auto parts = Split(value, ':');
      if (parts.size() != 2 || !whole(parts[0]) || !whole(parts[1]))
        return fail("version wants <broker>:<version>, not '" + value + "'");
    } else if (key == "file") {
      const auto p = Split(value, '|');
      if (p.size() != 7) return fail("file wants 7 fields split by '|', not " + std::to_string(p.size()));
      // Only date, time, replace and run must be numbers; the names and the source may be any
      // text.
      for (std::size_t i : {2, 3, 4, 5})
        if (!whole(p[i])) return fail("file: field " + std::to_string(i + 1) + " is not a number: '" + p[i] + "'");
    } else if (key == "payload" || key == "batch" || key == "entries" || key == "compress") {
      if (!whole(value)) return fail(key + " wants a number, not '" + value + "'");
    } else if (key == "root" || key == "notes") {
    } else if (const auto dot = key.find('.'); dot != std::string::npos && whole(key.substr(0, dot))) {
      // The part before the dot must be a number. pages takes a comma list in which every item
      // must be a number, including the empty item left by a trailing comma.
      const std::string what = key.substr(dot + 1);
      static const char* const kFaults[] = {"code", "badcrc", "drop", "delay", "sizechange", "firstoffset"};
      bool known = what == "pages";
      for (const char* f : kFaults) known = known || what == f;
      if (!known) return fail("unknown key '" + key + "'");
      for (const std::string& v : what == "pages" ? Split(value, ',') : std::vector<std::string>{value})
        if (!whole(v)) return fail(key + " wants a number, not '" + v + "'");
    } else {
      return fail("unknown key '" + key + "'");
    }
  }
  return true;
}

}  // namespace yz::sim
