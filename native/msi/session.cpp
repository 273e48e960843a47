#include "msi/session.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "msi/text.h"

namespace vimo::msi {

namespace {

// At most one session per process: logging, UI level and the handler are process-wide.
std::mutex sessionLock;
// The running session, read by the handler; none outside runMSI.
std::atomic<std::shared_ptr<msiSession>> currentSession;

std::string codeMessage(const char* format, std::uint32_t code) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(code));
  return buf;
}

// Sends the session's current value when it differs enough from the last one sent.
void publish(msiSession& s) {
  OperationProgress now{s.counter.percent(), s.counter.known(), s.counter.action};
  SteadyTime t = s.now();
  if (!s.emit) return;
  bool send = now.Action != s.last.Action || now.Known != s.last.Known ||
              (now.Percent != s.last.Percent && t - s.lastEmit >= kEmitInterval);
  if (!send) return;
  s.emit(now);
  s.last = std::move(now);
  s.lastEmit = t;
}

}  // namespace

std::string recordText(Layer& layer, Handle record, unsigned field) {
  std::string value;
  if (layer.RecordGetString(record, field, value) != kSuccess) return "";
  return value;
}

int msiRecordHandler(void*, std::uint32_t message, Handle record) {
  std::shared_ptr<msiSession> s = currentSession.load();
  if (!s) return 0;
  std::lock_guard lock(s->mu);
  switch (message & kMessageTypeMask) {
    case kMessageFatalExit:
    case kMessageError: {
      std::string text;
      if (s->layer.FormatRecord(record, text) == kSuccess) s->errorText = std::move(text);
      return 1;
    }
    case kMessageActionStart:
      s->counter.action = recordText(s->layer, record, 1);
      s->counter.actionTicks = 0;
      break;
    case kMessageActionData:
      if (s->counter.reset) s->counter.advance(s->counter.actionTicks);
      break;
    case kMessageProgress: {
      auto field = [&](unsigned n) { return static_cast<std::int64_t>(s->layer.RecordGetInteger(record, n)); };
      s->counter.message(field(1), field(2), field(3), field(4));
      break;
    }
    default:
      return 0;
  }
  publish(*s);
  return 1;
}

Result<bool> runMSI(Layer& layer, const std::string& logPath, OperationProgressFunc progress,
                    const std::function<std::uint32_t()>& action, SteadyClock now) {
  std::lock_guard session(sessionLock);
  if (auto err = CheckText(logPath)) return Fail(err);

  if (auto rc = layer.EnableLog(kLogMode, logPath, kLogFlushEachLine); rc != kSuccess)
    return Fail(codeMessage("Windows Installer log error %u", rc));
  struct LogOff {
    Layer& layer;
    ~LogOff() { layer.EnableLog(0, "", 0); }
  } logOff{layer};

  struct UILevel {
    Layer& layer;
    int previous;
    ~UILevel() { layer.SetInternalUI(previous); }
  } uiLevel{layer, layer.SetInternalUI(kUILevelNone)};

  RecordHandler previous = nullptr;
  if (auto rc = layer.SetExternalUIRecord(msiRecordHandler, kHandlerFilter, nullptr, &previous); rc != kSuccess)
    return Fail(codeMessage("Windows Installer progress handler error %u", rc));
  struct Handler {
    Layer& layer;
    RecordHandler previous;
    ~Handler() { layer.SetExternalUIRecord(previous, 0, nullptr, nullptr); }
  } handler{layer, previous};

  auto s = std::make_shared<msiSession>(layer, std::move(progress), std::move(now));
  currentSession.store(s);
  struct Current {
    ~Current() { currentSession.store(nullptr); }
  } current;

  std::uint32_t rc = action();
  switch (rc) {
    case kSuccess:
      return false;
    case kRebootInitiated:
    case kRebootRequired:
      return true;
    case kInstallAlreadyRunning:
      return Fail("another Windows installation is running");
    default:
      break;
  }
  std::string text;
  {
    std::lock_guard lock(s->mu);
    text = s->errorText;
  }
  if (text.empty()) return Fail(codeMessage("Windows Installer error %u; see installation log", rc));
  return Fail(codeMessage("Windows Installer error %u: ", rc) + text);
}

}  // namespace vimo::msi
