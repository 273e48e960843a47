// The test-automation channel's requests and answers.
#include "shell/automation_protocol.h"

#include <charconv>

namespace vimo::shell {
namespace {

using nlohmann::json;

json Failure(const std::string& message) { return {{"error", message}}; }
json Done(const Error& e) { return e ? Failure(e.message()) : json{{"result", true}}; }

bool Has(const json& request, const char* key) { return request.contains(key); }
bool HasText(const json& request, const char* key) { return request.contains(key) && request[key].is_string(); }

json WindowAnswer(const Result<WindowFacts>& w) {
  if (!w) return Failure(w.error().message());
  return {{"result",
           {{"visible", w->visible},
            {"minimised", w->minimised},
            {"title", w->title},
            {"width", w->width},
            {"height", w->height},
            {"decorated", w->decorated},
            {"resizable", w->resizable}}}};
}

json DialogsAnswer(const std::vector<Dialog>& dialogs) {
  json list = json::array();
  for (const auto& d : dialogs)
    list.push_back({{"title", d.title}, {"message", d.message}, {"buttons", d.buttons}, {"defaultButton", d.defaultButton}});
  return {{"result", list}};
}

json StartsAnswer(const std::vector<HandedStart>& starts) {
  json list = json::array();
  for (const auto& s : starts) list.push_back({{"arguments", s.arguments}, {"directory", s.workingDirectory}});
  return {{"result", list}};
}

}  // namespace

Result<bool> AutomationSession::holds(const std::string& condition) {
  if (condition == "domReady") return target_.domReady();
  if (condition == "dialog") return !target_.dialogs().empty();
  if (condition == "refused") return !target_.refused().empty();
  if (condition.rfind("refused:", 0) == 0) {
    std::size_t count = 0;
    const char* first = condition.data() + 8;
    const char* last = condition.data() + condition.size();
    auto [end, ec] = std::from_chars(first, last, count);
    if (ec != std::errc() || end != last || first == last) return Fail("unknown condition " + condition);
    return target_.refused().size() >= count;
  }
  if (condition == "visible" || condition == "minimised" || condition == "unminimised") {
    auto w = target_.window();
    if (!w) return false;
    if (condition == "visible") return w->visible;
    if (condition == "minimised") return w->minimised;
    return w->visible && !w->minimised;
  }
  return Fail("unknown condition " + condition);
}

void AutomationSession::handle(std::string_view text, AutomationReply reply) {
  json request = json::parse(text, nullptr, false);
  if (!target_.alive()) return reply(Failure("the shell has ended"));
  if (!request.is_object()) return reply(Failure("a request is a JSON object"));
  if (HasText(request, "eval")) {
    target_.eval(request["eval"].get<std::string>(), std::move(reply));
  } else if (HasText(request, "snapshot")) {
    target_.snapshot(request["snapshot"].get<std::string>(), std::move(reply));
  } else if (HasText(request, "wait")) {
    std::string condition = request["wait"];
    auto now = holds(condition);
    if (!now) return reply(Failure(now.error().message()));
    if (*now) return reply({{"result", true}});
    waits_.push_back({condition, std::move(reply)});
  } else if (HasText(request, "load")) {
    // Answered at the new page's DOM ready; a refused address never answers.
    target_.load(request["load"].get<std::string>());
    waits_.push_back({"domReady", std::move(reply)});
  } else if (Has(request, "window")) {
    reply(WindowAnswer(target_.window()));
  } else if (Has(request, "dialogs")) {
    reply(DialogsAnswer(target_.dialogs()));
  } else if (HasText(request, "answer")) {
    reply(Done(target_.press(request["answer"].get<std::string>())));
  } else if (Has(request, "escape")) {
    reply(Done(target_.escape()));
  } else if (Has(request, "close")) {
    target_.close();
    reply({{"result", true}});
  } else if (Has(request, "refused")) {
    reply({{"result", target_.refused()}});
  } else if (Has(request, "starts")) {
    reply(StartsAnswer(target_.starts()));
  } else if (Has(request, "domReady")) {
    reply({{"result", target_.domReady()}});
  } else if (Has(request, "uri")) {
    reply({{"result", target_.uri()}});
  } else {
    reply(Failure("unknown request"));
  }
}

void AutomationSession::changed() {
  std::vector<Wait> met;
  std::erase_if(waits_, [&](Wait& w) {
    if (!holds(w.condition).value_or(true)) return false;
    met.push_back(std::move(w));
    return true;
  });
  for (auto& w : met) w.reply({{"result", true}});
}

SecondInstanceFunc KeepingStarts(std::shared_ptr<HandedStarts> starts, SecondInstanceFunc next) {
  return [starts = std::move(starts), next = std::move(next)](const std::vector<std::string>& arguments,
                                                              const std::string& workingDirectory) {
    starts->add({arguments, workingDirectory});
    if (next) next(arguments, workingDirectory);
  };
}

}  // namespace vimo::shell
