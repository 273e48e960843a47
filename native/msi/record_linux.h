// The stand-in's Windows Installer record: numbered fields that are null, integers or
// strings, with field 0 as the template that formatting fills.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace vimo::msi::standin {

struct Record {
  using Field = std::variant<std::monostate, int, std::string>;
  std::vector<Field> fields;  // fields[0] is the template

  explicit Record(unsigned count = 0) : fields(count + 1) {}
  Record& set(unsigned field, Field value);

  // MsiRecordGetString: an integer as decimal text, a null as "".
  std::string text(unsigned field) const;
  // MsiRecordGetInteger: a string only when it is a whole decimal number; else the null integer.
  int integer(unsigned field) const;
  // MsiFormatRecord: "[n]" in the template replaced by field n's text (not formatted again);
  // without a template, "1: a 2: b " as Windows Installer does.
  std::string format() const;
};

}  // namespace vimo::msi::standin
