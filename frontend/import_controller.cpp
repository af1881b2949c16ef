/*
 * Relays an import worker's step and end messages to a front end's sink, keeping the bar's
 * position between steps.
 */
#include "frontend/import_controller.h"

#include "frontend/address_import.h"
#include "platform/window_messages.h"

bool CImportController::Start(CWindowLink* link) {
  // Set and shown before the worker starts, so its first step moves on from here.
  position_ = CAddressImport::kFirstProgress;
  sink_.OnImportProgress(position_);
  return import_.StartWorker(link);
}

bool CImportController::Dispatch(uint32_t message) {
  if (message == WM_APP_IMPORT_STEP) {
    position_ = CAddressImport::NextProgress(position_, import_.ProgressStep());
    sink_.OnImportProgress(position_);
    return true;
  }
  if (message == WM_APP_CLOSE) {
    sink_.OnImportEnded();
    return true;
  }
  return false;
}

void CImportController::Stop(const std::function<void()>& dispatchWaiting) {
  import_.StopImportWorker(dispatchWaiting);
}
