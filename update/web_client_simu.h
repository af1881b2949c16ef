#pragma once

#include <cstdint>

#include "update/device_stream_socket.h"

// Drives the web interface of one device the way a browser does: fixed GET
// requests, one short connection each, and a few marker strings looked for in
// the single chunk that each reply receive delivers. Used by the update
// worker only; no locks. Its pauses go through the pause set with SetPause,
// so a stop cuts them short: the operation under way then fails.
class CWebClientSimu : public CxDeviceStreamSocket {
 public:
  CWebClientSimu();
  ~CWebClientSimu() override;

  // The administrator password of the devices (setting DeviceAdminPassword).
  // Kept only in memory and sent only in the login request. False when it is
  // too long for the login request; the previous one is kept then.
  bool SetAdminPassword(const char* password);

  void SetDevice(uint32_t address);
  bool ConnectDevice(uint32_t address);
  bool IsReachable(uint32_t address);
  bool OpenSession();
  bool Login();
  bool IsLoggedIn() const { return loggedIn_; }
  bool WaitForMeasurementState(bool running);
  bool SetMeasurement(bool running);
  bool StopMeasurement() { return SetMeasurement(false); }
  bool StartMeasurement() { return SetMeasurement(true); }
  bool Logout();
  // True when the last SetMeasurement had its toggle accepted: the device's
  // measurement may have been switched, even when the call then failed.
  bool ToggleAccepted() const { return toggleAccepted_; }
  // On: a state check ends at the first read that shows the control, either
  // way. A device answers each data-set request once, so further reads on the
  // connection only wait out their time-outs; a restore with a time bound
  // cannot afford them.
  void SetQuickStateCheck(bool on) { quickStateCheck_ = on; }
  // Sets errorText from a <QNError> element of the reply (empty without one).
  void ExtractError(const SocketBuffer& reply);
  // Copies a non-empty error text into out (kErrorTextSize characters) and
  // returns its length; returns 0 and leaves out alone when there is none.
  int32_t GetErrorText(char* out) const;

  enum class Request { Session, ConfigPage, DataSet, AdminLogin, MeasurementToggle, Logout };
  // Writes the request text into buffer (length without a NUL); false when it
  // does not fit.
  bool BuildRequest(Request request, SocketBuffer& buffer) const;

  uint32_t DeviceAddress() const { return deviceAddress_; }
  const char* SessionId() const { return sessionId_; }

  static constexpr const char* kDefaultAdminPassword = "31608+2049517";
  // Devices hand out at most 5 characters; a longer identifier is refused
  // and the session goes on without one.
  static constexpr int kSessionIdSize = 6;
  static constexpr int kErrorTextSize = 400;
  static constexpr uint16_t kWebPort = 80;

 private:
  enum class ExchangeResult { SendFailed, NoReply, Reply };
  // Sends the request on the open connection and reads one reply chunk.
  ExchangeResult Exchange(Request request, SocketBuffer& reply);
  void TakeSessionId(const SocketBuffer& reply);
  void SetErrorText(const char* text);
  bool ToggleMeasurement();

  uint32_t deviceAddress_ = 0;
  bool loggedIn_ = false;
  bool toggleAccepted_ = false;
  bool quickStateCheck_ = false;
  char sessionId_[kSessionIdSize] = {};
  char errorText_[kErrorTextSize] = {};
  // Percent-encoded form, so the clear text is not kept after the setter.
  char encodedPassword_[kSocketBufferSize] = {};
};
