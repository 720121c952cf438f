// Checks every start request once, and the Windows command-line rules, which
// both systems offer.
#include <yz/platform/process.h>
#include <yz/platform/text.h>

#include "process_detail.h"

namespace yz::plat {

namespace {

using detail::set_error;

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

bool has_nul(std::u16string_view s) { return s.find(u'\0') != std::u16string_view::npos; }

void append_quoted(std::u16string& line, std::u16string_view arg) {
  bool plain = !arg.empty();
  for (char16_t c : arg)
    if (is_blank(c) || c == u'"' || c == u'\n' || c == u'\v') plain = false;
  if (plain) {
    line += arg;
    return;
  }
  line += u'"';
  std::size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: double them there, and escape
    // the quote itself.
    if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
    else line.append(backslashes, u'\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote follows: the backslashes before it are doubled too.
  line.append(backslashes * 2, u'\\');
  line += u'"';
}

std::optional<std::u16string> to_u16(std::string_view gbk) { return gbk_to_utf16(gbk); }

bool convert_stream(const StdStream& in, detail::Redirect& out) {
  out.kind = in.kind;
  if (in.kind != StdStream::Kind::file) return true;
  auto path = to_u16(in.path);
  if (!path || path->empty() || has_nul(*path)) return false;
  out.path = std::move(*path);
  return true;
}

}  // namespace

std::u16string build_command_line(std::u16string_view program, const std::vector<std::u16string>& args) {
  std::u16string line;
  bool quote = program.empty();
  for (char16_t c : program)
    if (is_blank(c)) quote = true;
  if (quote) line += u'"';
  line += program;
  if (quote) line += u'"';
  for (const auto& a : args) {
    line += u' ';
    append_quoted(line, a);
  }
  return line;
}

std::optional<std::string> build_command_line(std::string_view program, const std::vector<std::string>& args) {
  auto p = to_u16(program);
  if (!p) return std::nullopt;
  std::vector<std::u16string> a;
  for (const auto& s : args) {
    auto w = to_u16(s);
    if (!w) return std::nullopt;
    a.push_back(std::move(*w));
  }
  return utf16_to_gbk(build_command_line(*p, a));
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  std::vector<std::u16string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  if (i == n) return out;

  // The program name: up to the next quote when it starts with one, else up
  // to the next blank; backslashes are plain characters here.
  std::u16string first;
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !is_blank(line[i])) first += line[i++];
  }
  out.push_back(std::move(first));

  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !is_blank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t count = 0;
        while (i < n && line[i] == u'\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          // 2n backslashes and a quote: n backslashes and a delimiter;
          // 2n+1: n backslashes and a literal quote.
          arg.append(count / 2, u'\\');
          if (count % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
        continue;
      }
      if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          // "" inside quotes is a literal quote.
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::optional<std::vector<std::string>> split_command_line(std::string_view line) {
  auto w = to_u16(line);
  if (!w) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : split_command_line(*w)) {
    auto g = utf16_to_gbk(item);
    if (!g) return std::nullopt;
    out.push_back(std::move(*g));
  }
  return out;
}

bool Process::start(std::string_view program, const std::vector<std::string>& args, const ProcessOptions& options,
                    std::error_code* ec) {
  auto p = to_u16(program);
  if (!p) {
    set_error(ec, std::errc::invalid_argument);
    return false;
  }
  std::vector<std::u16string> a;
  a.reserve(args.size());
  for (const auto& s : args) {
    auto w = to_u16(s);
    if (!w) {
      set_error(ec, std::errc::invalid_argument);
      return false;
    }
    a.push_back(std::move(*w));
  }
  return start(*p, a, options, ec);
}

namespace {

// The checks and conversions every start shares: the program, the folder
// and the streams.
bool prepare(std::u16string_view program, const ProcessOptions& options, detail::SpawnRequest& r,
             std::error_code* ec) {
  // A quote cannot be written into a program name by the Windows rules, and
  // a NUL ends any OS text early: refuse both rather than start another
  // program than the one named.
  if (program.empty() || program.find(u'"') != std::u16string_view::npos || has_nul(program) ||
      !utf16_to_utf8(program)) {
    set_error(ec, std::errc::invalid_argument);
    return false;
  }
  r.program = std::u16string(program);
  if (!options.working_dir.empty()) {
    auto w = to_u16(options.working_dir);
    if (!w || has_nul(*w)) {
      set_error(ec, std::errc::invalid_argument);
      return false;
    }
    r.working_dir = std::move(*w);
  }
  if (!convert_stream(options.in, r.in) || !convert_stream(options.out, r.out) ||
      !convert_stream(options.err, r.err)) {
    set_error(ec, std::errc::invalid_argument);
    return false;
  }
  r.err_to_out = r.out.kind == StdStream::Kind::file && r.err.kind == StdStream::Kind::file &&
                 r.out.path == r.err.path;
  r.no_window = options.no_window;
  r.own_group = options.own_group;
  return true;
}

}  // namespace

bool Process::start(std::u16string_view program, const std::vector<std::u16string>& args,
                    const ProcessOptions& options, std::error_code* ec) {
  if (running()) {
    set_error(ec, std::errc::device_or_resource_busy);
    return false;
  }
  detail::SpawnRequest r;
  if (!prepare(program, options, r, ec)) return false;
  for (const auto& a : args) {
    if (has_nul(a) || !utf16_to_utf8(a)) {
      set_error(ec, std::errc::invalid_argument);
      return false;
    }
  }
  r.args = args;
  auto state = detail::spawn(r, ec);
  if (!state) return false;
  release();
  state_ = std::move(state);
  if (ec) ec->clear();
  return true;
}

bool Process::start_with_line(std::u16string_view program, std::u16string_view command_line,
                              const ProcessOptions& options, std::error_code* ec) {
  if (running()) {
    set_error(ec, std::errc::device_or_resource_busy);
    return false;
  }
  detail::SpawnRequest r;
  if (!prepare(program, options, r, ec)) return false;
  if (has_nul(command_line) || !utf16_to_utf8(command_line)) {
    set_error(ec, std::errc::invalid_argument);
    return false;
  }
  // Windows takes the line itself; Linux the arguments the child would
  // split out of it.
  auto items = split_command_line(command_line);
  if (!items.empty()) r.args.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  r.command_line = std::u16string(command_line);
  r.use_line = true;
  auto state = detail::spawn(r, ec);
  if (!state) return false;
  release();
  state_ = std::move(state);
  if (ec) ec->clear();
  return true;
}

std::u16string system_folder() { return detail::os_system_folder(); }

std::optional<ScriptCommand> script_command(std::u16string_view path) {
  if (path.empty()) return std::nullopt;
  for (char16_t c : path)
    if (c == u'"' || c == u'%' || c < 0x20) return std::nullopt;
  return detail::os_script_command(path);
}

}  // namespace yz::plat
