// vimoctl's subcommands. Each returns an error to print, or none.
#pragma once

#include "base/context.h"
#include "tools/vimoctl/command_line.h"
#include "tools/vimoctl/progress_view.h"

namespace vimo::ctl {

struct Env {
  Context ctx;
  ProgressView& view;
  std::string caFile;
};

Error Manifest(const Env& env, const CommandLine& cl);
Error VerifyFile(const Env& env, const CommandLine& cl);
Error Download(const Env& env, const CommandLine& cl);

}  // namespace vimo::ctl
