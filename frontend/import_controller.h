#pragma once

#include <cstdint>
#include <functional>

class CAddressImport;
class CWindowLink;

// What a front end shows of a running import.
class CImportSink {
 public:
  virtual ~CImportSink() = default;
  // The bar's position, 0 to 100.
  virtual void OnImportProgress(int position) = 0;
  // The worker has ended by itself; the import has its results.
  virtual void OnImportEnded() = 0;
};

// The front ends' side of an address import, written once for the import
// dialog and qmt: the worker's start, its step and end messages, and the
// stop.
class CImportController {
 public:
  CImportController(CAddressImport& import, CImportSink& sink) : import_(import), sink_(sink) {}

  // Starts the worker, which posts to link; shows the first position.
  bool Start(CWindowLink* link);
  // One message of the worker; false when it is none of the import's.
  bool Dispatch(uint32_t message);
  // Stops the worker and waits for it; dispatchWaiting hands out what is
  // already queued for the front end meanwhile.
  void Stop(const std::function<void()>& dispatchWaiting);
  int Position() const { return position_; }

 private:
  CAddressImport& import_;
  CImportSink& sink_;
  int position_ = 0;
};
