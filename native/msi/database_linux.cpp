#include "msi/database_linux.h"

#include "msi/package_reader_linux.h"
#include "msi/reader_wire_linux.h"

namespace vimo::msi::standin {

namespace {
constexpr auto kQueryLimit = std::chrono::seconds(60);
// Unpacking streams a whole cabinet to disk.
constexpr auto kExtractLimit = std::chrono::minutes(10);
}  // namespace

Database::Database(std::unique_ptr<PackageReader> reader) : reader_(std::move(reader)) {}
Database::~Database() = default;

Result<std::shared_ptr<Database>> Database::Open(const std::string& path) {
  auto reader = PackageReader::Start(path);
  if (!reader) return Fail("open package " + path + ": " + reader.error().message());
  return std::shared_ptr<Database>(new Database(std::move(*reader)));
}

bool Database::broken() const { return reader_->broken(); }

Result<std::vector<Record>> Database::query(const std::string& sql) const {
  wire::Writer request;
  request.u8(wire::kQuery).str(sql);
  auto payload = reader_->call(request.bytes(), kQueryLimit);
  if (!payload) return Fail(payload.error());
  wire::Reader r(*payload);
  auto rows = wire::TakeRows(r);
  if (!rows || !r.atEnd()) return Fail(reader_->reject());
  return rows;
}

Result<std::set<std::string>> Database::tables() const {
  auto rows = query("SELECT `Name` FROM `_Tables`");
  if (!rows) return Fail(rows.error());
  std::set<std::string> names;
  for (const auto& r : *rows) names.insert(r.text(1));
  return names;
}

Error Database::extractCabinet(const std::string& name, const std::string& directory,
                               const Destinations& destinations) const {
  wire::Writer request;
  request.u8(wire::kExtract).str(name).str(directory).u32(static_cast<std::uint32_t>(destinations.size()));
  for (const auto& [entry, dest] : destinations) request.str(entry).str(dest);
  auto payload = reader_->call(request.bytes(), kExtractLimit);
  if (!payload) return Error::Wrap("cabinet " + name, payload.error());
  if (!payload->empty()) return reader_->reject();
  return {};
}

}  // namespace vimo::msi::standin
