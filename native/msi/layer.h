// The thin Windows Installer layer: one function per msi.dll call the installer makes.
// Windows forwards to msi.dll; Linux runs our own stand-in over libmsi and libgcab.
#pragma once

#include <cstdint>
#include <string>

namespace vimo::msi {

// A Windows Installer handle (MSIHANDLE); 0 is no handle.
using Handle = std::uint32_t;

// The external record handler's form (INSTALLUI_HANDLER_RECORD): answers 1 when it handled
// the message, 0 when it did not.
using RecordHandler = int (*)(void* context, std::uint32_t message, Handle record);

// Result codes the installer tells apart.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kInstallUserExit = 1602;
inline constexpr std::uint32_t kInstallFailure = 1603;
inline constexpr std::uint32_t kUnknownProduct = 1605;
inline constexpr std::uint32_t kUnknownProperty = 1608;
inline constexpr std::uint32_t kInstallAlreadyRunning = 1618;
inline constexpr std::uint32_t kRebootInitiated = 1641;
inline constexpr std::uint32_t kRebootRequired = 3010;

// Component states (INSTALLSTATE).
inline constexpr int kStateInvalidArg = -2;
inline constexpr int kStateUnknown = -1;
inline constexpr int kStateAbsent = 2;
inline constexpr int kStateLocal = 3;

// Message types, the top byte of a handler's message argument (INSTALLMESSAGE_*).
inline constexpr std::uint32_t kMessageTypeMask = 0xFF000000;
inline constexpr std::uint32_t kMessageFatalExit = 0x00000000;
inline constexpr std::uint32_t kMessageError = 0x01000000;
inline constexpr std::uint32_t kMessageInfo = 0x04000000;
inline constexpr std::uint32_t kMessageActionStart = 0x08000000;
inline constexpr std::uint32_t kMessageActionData = 0x09000000;
inline constexpr std::uint32_t kMessageProgress = 0x0A000000;
// The bit of a message type in a handler's filter and a log mode (INSTALLLOGMODE_*).
constexpr std::uint32_t MessageBit(std::uint32_t type) { return 1u << (type >> 24); }

// Progress message kinds, field 1 of a progress message: a reset sets the total (field 2),
// the direction (field 3 is 1 backwards) and whether the script is being written (field 4 is 1);
// action info sets the ticks each action-data message moves (when field 3 is 1); a report
// moves the position; an addition raises the total.
inline constexpr int kProgressReset = 0;
inline constexpr int kProgressActionInfo = 1;
inline constexpr int kProgressReport = 2;
inline constexpr int kProgressAddition = 3;

// What MsiRecordGetInteger gives for a null or non-numeric field.
inline constexpr int kNullInteger = static_cast<int>(0x80000000u);

// The calls, named after their msi.dll functions. Strings are UTF-8 here; the Windows layer
// converts them and reads every string into a buffer of 32768 units (39 for product codes).
class Layer {
 public:
  virtual ~Layer() = default;

  // MsiEnumRelatedProductsW(upgradeCode, 0, index, productCode).
  virtual std::uint32_t EnumRelatedProducts(const std::string& upgradeCode, std::uint32_t index,
                                            std::string& productCode) = 0;
  // MsiGetProductInfoW.
  virtual std::uint32_t GetProductInfo(const std::string& productCode, const std::string& property,
                                       std::string& value) = 0;
  // MsiOpenDatabaseW(path, MSIDBOPEN_READONLY).
  virtual std::uint32_t OpenDatabase(const std::string& path, Handle& database) = 0;
  // MsiDatabaseOpenViewW.
  virtual std::uint32_t DatabaseOpenView(Handle database, const std::string& query, Handle& view) = 0;
  // MsiViewExecute without a parameter record.
  virtual std::uint32_t ViewExecute(Handle view) = 0;
  // MsiViewFetch; kNoMoreItems after the last row.
  virtual std::uint32_t ViewFetch(Handle view, Handle& record) = 0;
  // MsiRecordGetStringW.
  virtual std::uint32_t RecordGetString(Handle record, unsigned field, std::string& value) = 0;
  // MsiRecordGetInteger: kNullInteger for a null field.
  virtual int RecordGetInteger(Handle record, unsigned field) = 0;
  // MsiFormatRecordW without an install handle.
  virtual std::uint32_t FormatRecord(Handle record, std::string& text) = 0;
  // MsiCloseHandle.
  virtual std::uint32_t CloseHandle(Handle handle) = 0;
  // MsiGetComponentPathW: the state, and the key path when installed.
  virtual int GetComponentPath(const std::string& productCode, const std::string& componentId,
                               std::string& path) = 0;
  // MsiEnableLogW; mode 0 with an empty path switches logging off.
  virtual std::uint32_t EnableLog(std::uint32_t mode, const std::string& path, std::uint32_t attributes) = 0;
  // MsiSetInternalUI without a window; returns the previous level.
  virtual int SetInternalUI(int level) = 0;
  // MsiSetExternalUIRecord; `previous` may be null.
  virtual std::uint32_t SetExternalUIRecord(RecordHandler handler, std::uint32_t filter, void* context,
                                            RecordHandler* previous) = 0;
  // MsiInstallProductW.
  virtual std::uint32_t InstallProduct(const std::string& packagePath, const std::string& properties) = 0;
  // MsiConfigureProductExW.
  virtual std::uint32_t ConfigureProduct(const std::string& productCode, int installLevel, int installState,
                                         const std::string& properties) = 0;
};

}  // namespace vimo::msi
