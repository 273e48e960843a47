#include "msi/fake_layer.h"

#include <utility>

namespace vimo::msi::test {

Handle FakeLayer::add() {
  ++open;
  return next_++;
}

Handle FakeLayer::record(std::vector<Field> fields) {
  Handle h = add();
  records_[h] = std::move(fields);
  return h;
}

int FakeLayer::deliver(std::uint32_t type, std::vector<Field> fields) {
  Handle h = record(std::move(fields));
  int answer = handler_ ? handler_(nullptr, type, h) : 0;
  CloseHandle(h);
  return answer;
}

std::uint32_t FakeLayer::EnumRelatedProducts(const std::string&, std::uint32_t index, std::string& code) {
  if (index == failAt) return failCode;
  if (index >= related.size()) return kNoMoreItems;
  code = related[index];
  return kSuccess;
}

std::uint32_t FakeLayer::GetProductInfo(const std::string& code, const std::string& property, std::string& value) {
  auto p = products.find(code);
  if (p == products.end()) return kUnknownProduct;
  auto v = p->second.find(property);
  if (v == p->second.end()) return kUnknownProperty;
  value = v->second;
  return kSuccess;
}

std::uint32_t FakeLayer::OpenDatabase(const std::string& path, Handle& database) {
  if (!packages.count(path)) return 110;
  database = add();
  databases_[database] = path;
  return kSuccess;
}

std::uint32_t FakeLayer::DatabaseOpenView(Handle database, const std::string&, Handle& view) {
  auto db = databases_.find(database);
  if (db == databases_.end()) return 6;
  view = add();
  views_[view] = {db->second, 0};
  return kSuccess;
}

std::uint32_t FakeLayer::ViewExecute(Handle view) { return views_.count(view) ? kSuccess : 6; }

std::uint32_t FakeLayer::ViewFetch(Handle view, Handle& rec) {
  auto v = views_.find(view);
  if (v == views_.end()) return 6;
  const auto& rows = packages[v->second.first];
  if (v->second.second == rows.size()) return kNoMoreItems;
  const auto& [file, component] = rows[v->second.second++];
  rec = record({std::monostate{}, file, component});
  return kSuccess;
}

std::uint32_t FakeLayer::RecordGetString(Handle rec, unsigned field, std::string& value) {
  auto r = records_.find(rec);
  if (r == records_.end()) return 6;
  value.clear();
  if (field < r->second.size()) {
    if (auto* s = std::get_if<std::string>(&r->second[field])) value = *s;
    if (auto* i = std::get_if<int>(&r->second[field])) value = std::to_string(*i);
  }
  return kSuccess;
}

int FakeLayer::RecordGetInteger(Handle rec, unsigned field) {
  auto r = records_.find(rec);
  if (r == records_.end() || field >= r->second.size()) return kNullInteger;
  auto* i = std::get_if<int>(&r->second[field]);
  return i ? *i : kNullInteger;
}

std::uint32_t FakeLayer::FormatRecord(Handle rec, std::string& text) {
  auto r = records_.find(rec);
  if (r == records_.end()) return 6;
  auto* s = std::get_if<std::string>(&r->second[0]);
  if (!s) return 1627;
  text = *s;
  return kSuccess;
}

std::uint32_t FakeLayer::CloseHandle(Handle handle) {
  if (!records_.erase(handle) && !databases_.erase(handle) && !views_.erase(handle)) return 6;
  --open;
  return kSuccess;
}

int FakeLayer::GetComponentPath(const std::string&, const std::string& componentId, std::string& path) {
  auto c = componentPaths.find(componentId);
  if (c == componentPaths.end()) return kStateUnknown;
  path = c->second.second;
  return c->second.first;
}

std::uint32_t FakeLayer::EnableLog(std::uint32_t mode, const std::string& path, std::uint32_t attributes) {
  journal.push_back("log " + std::to_string(mode) + " " + path + " " + std::to_string(attributes));
  return mode ? enableLogResult : kSuccess;
}

int FakeLayer::SetInternalUI(int level) {
  journal.push_back("ui " + std::to_string(level));
  return std::exchange(uiLevel_, level);
}

std::uint32_t FakeLayer::SetExternalUIRecord(RecordHandler handler, std::uint32_t filter, void*, RecordHandler* previous) {
  journal.push_back(std::string("handler ") + (handler ? "set" : "none") + " " + std::to_string(filter));
  if (handler && externalUIResult) return externalUIResult;
  if (previous) *previous = handler_;
  handler_ = handler;
  return kSuccess;
}

std::uint32_t FakeLayer::InstallProduct(const std::string& packagePath, const std::string& properties) {
  journal.push_back("install " + packagePath);
  installedWith.push_back(properties);
  return onInstall();
}

std::uint32_t FakeLayer::ConfigureProduct(const std::string& code, int level, int state, const std::string& properties) {
  journal.push_back("configure " + code + " " + std::to_string(level) + " " + std::to_string(state));
  installedWith.push_back(properties);
  return onInstall();
}

}  // namespace vimo::msi::test
