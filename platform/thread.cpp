#include "platform/thread.h"

#include <system_error>

#include "platform/event.h"

struct CThread::State {
  CManualResetEvent ended;
};

bool CThread::Start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  auto state = std::make_shared<State>();
  try {
    thread_ = std::thread([state, body = std::move(body)] {
      if (body) body();
      state->ended.Set();
    });
  } catch (const std::system_error&) {
    // No thread could be made: report it rather than let the error escape.
    return false;
  }
  state_ = std::move(state);
  return true;
}

bool CThread::IsRunning() const {
  return thread_.joinable() && state_ && !state_->ended.IsSet();
}

bool CThread::WaitForEnd(uint32_t nominalMs) {
  if (!thread_.joinable()) return true;
  if (state_->ended.Wait(nominalMs) != WaitResult::Signalled) return false;
  thread_.join();
  return true;
}

void CThread::Join() {
  if (thread_.joinable()) thread_.join();
}
