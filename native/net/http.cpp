/*
 * Stores header fields as a plain list that each lookup scans in order, so repeated names survive,
 * and drains bodies up to a limit.
 */
#include "net/http.h"

#include <algorithm>
#include <strings.h>

namespace vimo::net {
namespace {
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

std::string Headers::get(const std::string& name) const {
  for (const auto& [k, v] : fields_)
    if (SameName(k, name)) return v;
  return {};
}

bool Headers::has(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return SameName(f.first, name); });
}

std::vector<std::string> Headers::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (SameName(k, name)) out.push_back(v);
  return out;
}

void Headers::set(const std::string& name, std::string value) {
  // The replacement goes to the end of the list, not to the old field's position.
  remove(name);
  fields_.emplace_back(name, std::move(value));
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(const std::string& name) {
  std::erase_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
}

Result<LimitedRead> ReadAtMost(Body& body, std::size_t limit) {
  LimitedRead out;
  char buf[8192];
  // Reading goes on at exactly the limit, since only a further byte proves truncation. With a
  // limit of 10, a 10-byte body ends normally, while 11 bytes are cut to 10 and flagged.
  while (out.data.size() <= limit) {
    auto n = body.read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) return out;
    out.data.append(buf, *n);
  }
  out.data.resize(limit);
  out.truncated = true;
  return out;
}

}  // namespace vimo::net
