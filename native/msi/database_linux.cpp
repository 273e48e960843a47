#include "msi/database_linux.h"

#include <libgcab.h>
#include <libmsi.h>

#include <map>

#include "msi/library_lock_linux.h"

namespace vimo::msi::standin {

namespace {

template <class T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

struct ErrorBox {
  GError* err = nullptr;
  ~ErrorBox() {
    if (err) g_error_free(err);
  }
  std::string text(const char* fallback) const { return err && err->message ? err->message : fallback; }
};

std::string takeString(LibmsiRecord* rec, unsigned field) {
  gchar* s = libmsi_record_get_string(rec, field);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace

Result<std::shared_ptr<Database>> Database::Open(const std::string& path) {
  std::lock_guard lock(LibraryMutex());
  ErrorBox e;
  // A missing or non-MSI file gives no database and may set no error.
  LibmsiDatabase* db = libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &e.err);
  if (!db) return Fail("open package " + path + ": " + e.text("not a Windows Installer package"));
  return std::shared_ptr<Database>(new Database(db));
}

Database::~Database() {
  std::lock_guard lock(LibraryMutex());
  g_object_unref(db_);
}

Result<std::vector<Record>> Database::query(const std::string& sql) const {
  std::lock_guard lock(LibraryMutex());
  ErrorBox e;
  Ref<LibmsiQuery> q(libmsi_query_new(db_, sql.c_str(), &e.err));
  if (!q || !libmsi_query_execute(q.get(), nullptr, &e.err)) return Fail("query: " + e.text("failed"));
  Ref<LibmsiRecord> types(libmsi_query_get_column_info(q.get(), LIBMSI_COL_INFO_TYPES, &e.err));
  if (!types) return Fail("query: " + e.text("no column types"));
  unsigned columns = libmsi_record_get_field_count(types.get());
  std::vector<bool> integer(columns + 1);
  for (unsigned c = 1; c <= columns; ++c) {
    std::string t = takeString(types.get(), c);
    integer[c] = !t.empty() && (t[0] == 'i' || t[0] == 'I');
  }
  std::vector<Record> rows;
  for (;;) {
    Ref<LibmsiRecord> row(libmsi_query_fetch(q.get(), &e.err));
    if (!row) break;
    Record r(columns);
    for (unsigned c = 1; c <= columns; ++c) {
      if (libmsi_record_is_null(row.get(), c)) continue;
      if (integer[c])
        r.set(c, libmsi_record_get_int(row.get(), c));
      else
        r.set(c, takeString(row.get(), c));
    }
    rows.push_back(std::move(r));
  }
  if (e.err) return Fail("query: " + e.text("fetch failed"));
  libmsi_query_close(q.get(), nullptr);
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
                               const Destination& destination) const {
  std::lock_guard lock(LibraryMutex());
  ErrorBox e;
  Ref<LibmsiQuery> q(libmsi_query_new(db_, "SELECT `Data` FROM `_Streams` WHERE `Name` = ?", &e.err));
  Ref<LibmsiRecord> param(libmsi_record_new(1));
  libmsi_record_set_string(param.get(), 1, name.c_str());
  if (!q || !libmsi_query_execute(q.get(), param.get(), &e.err))
    return Error::New("cabinet " + name + ": " + e.text("query failed"));
  Ref<LibmsiRecord> row(libmsi_query_fetch(q.get(), &e.err));
  if (!row) return Error::New("cabinet " + name + ": " + e.text("stream not found"));
  Ref<GInputStream> stream(libmsi_record_get_stream(row.get(), 1));
  if (!stream) return Error::New("cabinet " + name + ": stream not readable");

  Ref<GCabCabinet> cab(gcab_cabinet_new());
  if (!gcab_cabinet_load(cab.get(), stream.get(), nullptr, &e.err))
    return Error::New("cabinet " + name + ": " + e.text("load failed"));

  // Entry names are never used as paths: each goes to the flat name we chose for it.
  struct Choice {
    const Destination& destination;
    std::map<std::string, std::string> chosen;
  } choice{destination, {}};
  auto pick = [](GCabFile* file, gpointer data) -> gboolean {
    auto* c = static_cast<Choice*>(data);
    std::string entry = gcab_file_get_name(file);
    auto dest = c->destination(entry);
    if (!dest || c->chosen.count(entry)) return FALSE;
    c->chosen[entry] = *dest;
    gcab_file_set_extract_name(file, dest->c_str());
    return TRUE;
  };
  Ref<GFile> root(g_file_new_for_path(directory.c_str()));
  if (!gcab_cabinet_extract_simple(cab.get(), root.get(), pick, &choice, nullptr, &e.err))
    return Error::New("cabinet " + name + ": " + e.text("extraction failed"));
  return {};
}

}  // namespace vimo::msi::standin
