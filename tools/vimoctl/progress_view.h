// How vimoctl shows a transfer: a progress bar on a terminal, or one JSON object per line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "transfer/file.h"

namespace vimo::ctl {

class ProgressView {
 public:
  ProgressView(bool json, std::FILE* out) : json_(json), out_(out) {}
  void progress(const transfer::TransferProgress& p);
  void verifying();
  void done(const std::string& path);
  // A JSON object on its own line, or an indented text block.
  void print(const nlohmann::ordered_json& value);
  bool json() const { return json_; }

 private:
  void endBar();
  bool json_;
  std::FILE* out_;
  bool barShown_ = false;
};

// "12.3 MiB"-style text.
std::string HumanBytes(double bytes);

}  // namespace vimo::ctl
