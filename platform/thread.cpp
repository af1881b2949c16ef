#include "platform/thread.h"

#include <limits.h>

#include <utility>

#include "platform/event.h"

struct CThread::State {
  std::function<void()> body;
  CManualResetEvent ended;
};

void* CThread::RunBody(void* argument) {
  // The thread holds its own reference, so the state outlives a CThread
  // that is destroyed without a join.
  auto* held = static_cast<std::shared_ptr<CThread::State>*>(argument);
  std::shared_ptr<CThread::State> state = std::move(*held);
  delete held;
  if (state->body) state->body();
  state->body = nullptr;
  state->ended.Set();
  return nullptr;
}

bool CThread::Start(std::function<void()> body, size_t stackBytes) {
  if (joinable_) return false;
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ready = true;
  if (stackBytes > 0) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' frames are several times larger than the product's.
    stackBytes *= 4;
#endif
    if (stackBytes < static_cast<size_t>(PTHREAD_STACK_MIN))
      stackBytes = static_cast<size_t>(PTHREAD_STACK_MIN);
    ready = pthread_attr_setstacksize(&attributes, stackBytes) == 0;
  }
  auto* handed = new std::shared_ptr<State>(state);
  const bool started = ready && pthread_create(&thread_, &attributes, RunBody, handed) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    // No thread could be made: report it.
    delete handed;
    return false;
  }
  joinable_ = true;
  state_ = std::move(state);
  return true;
}

bool CThread::IsRunning() const {
  return joinable_ && state_ && !state_->ended.IsSet();
}

bool CThread::WaitForEnd(uint32_t nominalMs) {
  if (!joinable_) return true;
  if (state_->ended.Wait(nominalMs) != WaitResult::Signalled) return false;
  Join();
  return true;
}

void CThread::Join() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}
